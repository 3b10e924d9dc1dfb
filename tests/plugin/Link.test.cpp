// The link's back-off: the schedule of its waits, and when they start over.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>

#include "plugin/VX.ESD.Link.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// The schedule users see in the state line; a change here is a change for them.
TEST(RetrySchedule, WaitsDoubleFromOneSecondToTenAndStartOverAfterThirtyPaired) {
  struct Case {
    std::size_t attempt;
    std::chrono::milliseconds wait;
  };
  const Case cases[] = {{0, 1000ms},  {1, 2000ms},  {2, 4000ms},  {3, 8000ms},
                        {4, 10000ms}, {5, 10000ms}, {50, 10000ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attempt);
    EXPECT_EQ(vx::RetryDelay(c.attempt), c.wait);
  }
  EXPECT_EQ(vx::kStablePairing, 30000ms);
}

}  // namespace

namespace {

// A back-off on a clock that the test moves.
struct TBackOffOnClock {
  TClock::time_point Now{};
  vx::TvxRetryBackOff BackOff{[this] { return Now; }};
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
