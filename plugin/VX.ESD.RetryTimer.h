// A one-shot timer with a thread of its own, for the controller's reconnection
// back-off and the live keys' throttle. Schedule and Cancel may be called from any
// thread; the callback runs on the timer's thread with none of the timer's locks
// held, so it may take the controller lock. Destroying the timer waits for a
// callback that is running. The thread starts at the first Schedule: most sessions
// never lose their link, and a start should not pay for threads it may not need.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace vx {

class TvxRetryTimer {
 public:
  explicit TvxRetryTimer(std::function<void()> OnFire);
  ~TvxRetryTimer();
  TvxRetryTimer(const TvxRetryTimer&) = delete;
  TvxRetryTimer& operator=(const TvxRetryTimer&) = delete;

  // Fires once after Delay, replacing an earlier schedule.
  void Schedule(std::chrono::milliseconds Delay);
  void Cancel();

 private:
  void Run();

  const std::function<void()> FOnFire;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FArmed = false;
  bool FStopping = false;
  std::chrono::steady_clock::time_point FDue;
  std::thread FThread;  // started by the first Schedule, under FLock
};

// The waits between attempts to get a lost link back: from First, doubling up to Last. A
// server that pairs and drops at once must not be hammered, so the wait starts from First
// again only after a session has stayed paired for Stable. Not thread-safe: the
// controller calls it under its lock.
class TvxRetryBackOff {
 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;

  TvxRetryBackOff(
      std::chrono::milliseconds First, std::chrono::milliseconds Last,
      std::chrono::milliseconds Stable,
      TClock Now = [] { return std::chrono::steady_clock::now(); });

  // The session paired; a later pairing of the same session keeps the first time.
  void Paired();
  // The session ended, whoever ended it.
  void Ended();
  // A link was lost or an attempt failed: the wait before the next attempt.
  std::chrono::milliseconds Next();
  // The user asked anew, or the computer woke: the next wait is the first.
  void Reset();

 private:
  const std::chrono::milliseconds FFirst;
  const std::chrono::milliseconds FLast;
  const std::chrono::milliseconds FStable;
  const TClock FNow;
  std::chrono::milliseconds FDelay;
  std::optional<std::chrono::steady_clock::time_point> FPairedSince;
};

}  // namespace vx
