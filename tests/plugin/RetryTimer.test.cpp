/*
 * Checks a one-shot timer that runs its callback on another thread. Each test hands the timer a
 * lambda that records into a TFirings, then reads the record from the test thread. The recorder is
 * declared before the timer, so it outlives it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "plugin/VX.ESD.RetryTimer.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Counts the firings and the time of the last one.
struct TFirings {
  std::atomic<int> Count{0};
  std::atomic<TClock::time_point> Last{};
  std::atomic<std::thread::id> Thread{};

  // Count is raised last: once WaitFor sees the new count, Last and Thread already belong to that
  // firing.
  void Fire() {
    Last = TClock::now();
    Thread = std::this_thread::get_id();
    ++Count;
  }
  bool WaitFor(int count) const {
    const auto until = TClock::now() + 30s;
    while (Count.load() < count) {
      if (TClock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

TEST(RetryTimer, FiresOnceOnItsOwnThreadAndALaterScheduleReplacesTheFirst) {
  TFirings firings;
  vx::TvxRetryTimer timer([&] { firings.Fire(); });
  const auto start = TClock::now();
  timer.Schedule(20ms);
  timer.Schedule(150ms);
  ASSERT_TRUE(firings.WaitFor(1));
  // Had the 20ms schedule survived, the first firing would come about 130ms too early and fail
  // here.
  EXPECT_GE(firings.Last.load() - start, 150ms);
  EXPECT_NE(firings.Thread.load(), std::this_thread::get_id());
  // Leaves time for a wrongly repeated firing to show up in the count.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(firings.Count.load(), 1);

  // Armed again after it fired.
  timer.Schedule(10ms);
  EXPECT_TRUE(firings.WaitFor(2));
}

TEST(RetryTimer, CancelledNeverFires) {
  TFirings firings;
  vx::TvxRetryTimer timer([&] { firings.Fire(); });
  timer.Schedule(50ms);
  timer.Cancel();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(firings.Count.load(), 0);
}

TEST(RetryTimer, DestroyedAtOnceWhetherNeverScheduledOrStillArmed) {
  TFirings firings;
  const auto start = TClock::now();
  {
    vx::TvxRetryTimer idle([&] { firings.Fire(); });
    idle.Cancel();
  }
  {
    vx::TvxRetryTimer armed([&] { firings.Fire(); });
    armed.Schedule(10s);
  }
  // The limit lies well below the armed 10s, so a destructor that waited out the delay would fail.
  EXPECT_LT(TClock::now() - start, 5s);
  EXPECT_EQ(firings.Count.load(), 0);
}

}  // namespace
