// A one-shot timer with a thread of its own, for the link's reconnection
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

}  // namespace vx
