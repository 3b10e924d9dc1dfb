/*
 * Each update stores the wanted look and flushes all keys: the due ones are sent, and the timer is
 * set to flush again for the earliest held one.
 */
#include "plugin/VX.ESD.KeyThrottle.h"

#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace vx {

TvxKeyThrottle::TvxKeyThrottle(std::chrono::milliseconds Interval, TSend Send)
    : FInterval(Interval), FSend(std::move(Send)) {}

TvxKeyThrottle::~TvxKeyThrottle() = default;

void TvxKeyThrottle::Update(const std::string& Context, TvxKeyLook Look) {
  {
    std::lock_guard guard(FLock);
    FKeys[Context].Wanted = std::move(Look);
  }
  Flush();
}

void TvxKeyThrottle::Forget(const std::string& Context) {
  // Waits for a running flush, so a look it has already gathered cannot go out after this returns.
  std::lock_guard send(FSendLock);
  std::lock_guard guard(FLock);
  FKeys.erase(Context);
}

void TvxKeyThrottle::Flush() {
  using TClock = std::chrono::steady_clock;
  std::lock_guard send(FSendLock);
  std::vector<std::tuple<std::string, TvxKeyLook, TvxKeyLook, bool>> due;
  {
    std::lock_guard guard(FLock);
    const TClock::time_point now = TClock::now();
    std::optional<TClock::time_point> next;
    for (auto& [context, key] : FKeys) {
      if (key.HasSent && key.Wanted == key.Sent) continue;
      if (!key.HasSent || now - key.LastSend >= FInterval) {
        // Copies, because Sent is overwritten next and the sends run once FLock is free.
        due.emplace_back(context, key.Wanted, key.Sent, !key.HasSent);
        key.Sent = key.Wanted;
        key.HasSent = true;
        key.LastSend = now;
      } else if (const TClock::time_point at = key.LastSend + FInterval; !next || at < *next) {
        next = at;
      }
    }
    if (next) {
      // Rounded up: with 40.3 ms left it waits 41 ms, as a wake after 40 would find the key not
      // yet due.
      FTimer.Schedule(std::chrono::ceil<std::chrono::milliseconds>(*next - now));
    }
  }
  for (const auto& [context, look, sent, first] : due) FSend(context, look, sent, first);
}

}  // namespace vx
