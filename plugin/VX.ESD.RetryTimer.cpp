/*
 * Runs one callback on a worker thread that sleeps until the due time; Schedule, Cancel and the
 * destructor change the shared flags under the lock and then wake it.
 */
#include "plugin/VX.ESD.RetryTimer.h"

#include <utility>

namespace vx {

TvxRetryTimer::TvxRetryTimer(std::function<void()> OnFire) : FOnFire(std::move(OnFire)) {}

TvxRetryTimer::~TvxRetryTimer() {
  {
    std::lock_guard guard(FLock);
    FStopping = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TvxRetryTimer::Schedule(std::chrono::milliseconds Delay) {
  {
    std::lock_guard guard(FLock);
    FArmed = true;
    FDue = std::chrono::steady_clock::now() + Delay;
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
  }
  FWake.notify_all();
}

void TvxRetryTimer::Cancel() {
  {
    std::lock_guard guard(FLock);
    FArmed = false;
  }
  FWake.notify_all();
}

void TvxRetryTimer::Run() {
  std::unique_lock lock(FLock);
  while (!FStopping) {
    if (!FArmed) {
      FWake.wait(lock);
      continue;
    }
    // The clock is read again because Schedule may have moved FDue while a timed-out wait was
    // regaining the lock.
    if (FWake.wait_until(lock, FDue) == std::cv_status::timeout && FArmed && !FStopping &&
        std::chrono::steady_clock::now() >= FDue) {
      // Cleared before the callback, so a Schedule made inside it stays armed.
      FArmed = false;
      lock.unlock();
      FOnFire();
      lock.lock();
    }
  }
}

}  // namespace vx
