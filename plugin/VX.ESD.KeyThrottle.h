// Sends each live key's look at most once per interval, however often it changes: a
// burst of slide changes leaves the link and the host free for the keys' own frames,
// and the latest look always goes out last. Update and Forget may be called from any
// thread; a due look is sent on the calling thread, a held one on the throttle's timer
// thread. Sends are serialised, so an older look never overtakes a newer one.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "plugin/VX.ESD.RetryTimer.h"
#include "uses/VX.JSON.h"

namespace vx {

// What one live key shows: a key's title and picture (base64 PNG), or a dial's strip.
struct TvxKeyLook {
  std::string Title;
  std::string Picture;
  TvxJSONValue Feedback;  // null for a key

  bool operator==(const TvxKeyLook&) const = default;
};

class TvxKeyThrottle {
 public:
  // Sends `Look` to the key `Context`; `Sent` is the look it showed before (empty the
  // first time, with `First` set), so only what changed need go out.
  using TSend = std::function<void(const std::string& Context, const TvxKeyLook& Look,
                                   const TvxKeyLook& Sent, bool First)>;

  TvxKeyThrottle(std::chrono::milliseconds Interval, TSend Send);
  // Waits for a send that is running on the timer thread.
  ~TvxKeyThrottle();
  TvxKeyThrottle(const TvxKeyThrottle&) = delete;
  TvxKeyThrottle& operator=(const TvxKeyThrottle&) = delete;

  // The key's latest look: sent now when the key's last send is an interval old, else
  // held until then (replacing any look held before).
  void Update(const std::string& Context, TvxKeyLook Look);
  // The key is gone: nothing more is sent to it.
  void Forget(const std::string& Context);

 private:
  struct TKey {
    TvxKeyLook Wanted;
    TvxKeyLook Sent;
    bool HasSent = false;
    std::chrono::steady_clock::time_point LastSend{};
  };

  void Flush();

  const std::chrono::milliseconds FInterval;
  const TSend FSend;
  std::mutex FSendLock;  // taken before FLock, held across the sends of one flush
  std::mutex FLock;
  std::unordered_map<std::string, TKey> FKeys;
  TvxRetryTimer FTimer{[this] { Flush(); }};  // last: its thread calls Flush
};

}  // namespace vx
