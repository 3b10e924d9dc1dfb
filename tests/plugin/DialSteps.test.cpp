// The dial's step count: what a run of turns sends, and when.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "plugin/VX.ESD.DialSteps.h"

namespace {

using namespace std::chrono_literals;
using vx::TvxDialSteps;

// One event of a run: at `at` ms, the turn's steps arrive (0 for none), then the steps
// due at that moment are taken.
struct TEvent {
  int at;
  int32_t steps;
};

struct TCase {
  const char* what;
  std::vector<TEvent> events;
  std::string sent;  // "+" or "-" per step sent, in order, once the count has drained
};

// Runs the events, then lets the pending steps go out one interval after another.
std::string Sent(const std::vector<TEvent>& events) {
  TvxDialSteps dial(50ms, 6);
  const auto start = TvxDialSteps::TClock::time_point{} + 1h;
  std::string sent;
  const auto take = [&](TvxDialSteps::TClock::time_point now) {
    while (const int32_t step = dial.Take(now)) sent += step > 0 ? '+' : '-';
  };
  auto now = start;
  for (const TEvent& event : events) {
    now = start + std::chrono::milliseconds(event.at);
    dial.Add(event.steps);
    take(now);
  }
  for (int guard = 0; guard < 1000; ++guard) {
    const auto due = dial.NextDue(now);
    if (!due) break;
    now += *due;
    take(now);
  }
  return sent;
}

TEST(DialSteps, RunsOfTurnsSendTheirNetStepsAtTheirPace) {
  const TCase kCases[] = {
      {"nothing", {{0, 0}}, ""},
      {"one tick", {{0, 1}}, "+"},
      {"a turn of three goes out one step an interval", {{0, 3}}, "+++"},
      {"back", {{0, -2}}, "--"},
      {"turns that cancel before they go send nothing", {{0, 1}, {1, 4}, {2, -4}}, "+"},
      {"a burst in one interval is one count", {{0, 1}, {10, 1}, {20, 1}, {30, 1}}, "++++"},
      {"turning back takes back what is still pending", {{0, 5}, {60, -3}}, "++"},
      {"the count saturates", {{0, 1}, {1, 100}, {2, 100}}, "+++++++"},
      {"saturated the other way", {{0, -1}, {1, -100}}, "-------"},
      {"hostile values neither overflow nor wrap",
       {{0, 1}, {1, INT32_MAX}, {2, INT32_MAX}, {3, INT32_MIN}, {4, INT32_MIN}},
       "+------"},
      {"after saturating, turning back counts at once", {{0, 1}, {1, 100}, {2, -2}}, "+++++"},
      {"alternating turns net to zero", {{0, 1}, {1, 5}, {2, -5}, {3, 5}, {4, -5}}, "+"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Sent(c.events), c.sent);
  }
}

TEST(DialSteps, AtMostOneStepPerIntervalAndTheFirstAtOnce) {
  TvxDialSteps dial(50ms, 60);
  const auto start = TvxDialSteps::TClock::time_point{} + 1h;
  EXPECT_FALSE(dial.NextDue(start));
  dial.Add(3);
  EXPECT_EQ(dial.NextDue(start), 0ms);
  EXPECT_EQ(dial.Take(start), 1);
  EXPECT_EQ(dial.Take(start + 49ms), 0);
  EXPECT_EQ(dial.NextDue(start + 20ms), 30ms);
  EXPECT_EQ(dial.Take(start + 50ms), 1);
  // A step given back (it could not be sent) waits for the next interval.
  dial.Add(1);
  EXPECT_EQ(dial.Pending(), 2);
  EXPECT_EQ(dial.Take(start + 60ms), 0);
  EXPECT_EQ(dial.Take(start + 100ms), 1);
  dial.Clear();
  EXPECT_FALSE(dial.NextDue(start + 100ms));
  EXPECT_EQ(dial.Take(start + 200ms), 0);
}

}  // namespace
