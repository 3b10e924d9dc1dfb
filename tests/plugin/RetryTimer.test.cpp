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
  EXPECT_GE(firings.Last.load() - start, 150ms);
  EXPECT_NE(firings.Thread.load(), std::this_thread::get_id());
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
  EXPECT_LT(TClock::now() - start, 5s);
  EXPECT_EQ(firings.Count.load(), 0);
}

}  // namespace

namespace {

// A back-off on a clock that the test moves.
struct TBackOffOnClock {
  TClock::time_point Now{};
  vx::TvxRetryBackOff BackOff{1000ms, 10000ms, 30000ms, [this] { return Now; }};
};

TEST(RetryBackOff, WaitsStartOverOnlyAfterASessionStayedPaired) {
  struct Step {
    const char* What;
    std::chrono::milliseconds Paired;  // how long the session stayed paired; <0: never paired
    std::chrono::milliseconds Wait;    // the wait before the next attempt
  };
  constexpr auto never = -1ms;
  const Step steps[] = {
      {"a refused attempt", never, 1000ms},     {"another", never, 2000ms},
      {"paired, dropped at once", 0ms, 4000ms}, {"paired for a moment", 5000ms, 8000ms},
      {"at the last wait", 0ms, 10000ms},       {"paired just under the time", 29999ms, 10000ms},
      {"paired for the time", 30000ms, 1000ms}, {"failing again", never, 2000ms},
  };
  TBackOffOnClock clock;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.What);
    if (step.Paired >= 0ms) {
      clock.BackOff.Paired();
      clock.Now += step.Paired;
    }
    EXPECT_EQ(clock.BackOff.Next(), step.Wait);
    clock.Now += step.Wait;
  }
}

TEST(RetryBackOff, ARepeatedPairingKeepsTheFirstTimeAndAResetStartsOver) {
  TBackOffOnClock clock;
  EXPECT_EQ(clock.BackOff.Next(), 1000ms);
  EXPECT_EQ(clock.BackOff.Next(), 2000ms);
  // One session paired twice, 20 s apart, then 10 s more: 30 s in all.
  clock.BackOff.Paired();
  clock.Now += 20s;
  clock.BackOff.Paired();
  clock.Now += 10s;
  EXPECT_EQ(clock.BackOff.Next(), 1000ms);

  // A session replaced by the controller ends as well: its pairing time counts there.
  clock.BackOff.Next();
  clock.BackOff.Paired();
  clock.Now += 40s;
  clock.BackOff.Ended();
  clock.Now += 40s;  // the next session never pairs
  EXPECT_EQ(clock.BackOff.Next(), 1000ms);

  clock.BackOff.Next();
  clock.BackOff.Next();
  clock.BackOff.Reset();
  EXPECT_EQ(clock.BackOff.Next(), 1000ms);
}

}  // namespace
