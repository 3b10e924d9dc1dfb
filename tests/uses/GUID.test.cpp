/*
 * Checks the numbers and strings TvxGUID makes and the wall-clock count behind them. A 64-bit
 * number is a millisecond stamp above 16 bits of run count and user ID; a GetSeqUID string is a
 * microsecond stamp followed by random bytes. The tests pass in a clock they control and shift the
 * process-wide tick counters, so that a calibration or the 32-bit wrap comes within moments. The
 * rule under test is that a later call gives a greater stamp, even when the clock goes back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "uses/VX.GUID.h"
#include "uses/VX.HighResTickCount.h"

using vx::TvxGUID;
using vx::TvxLocalTime;

namespace {

constexpr int64_t kDay = 86400000;
// 15 March 2024, 10:20:30.400 in the wall-clock count.
constexpr int64_t kSomeTime = 738960 * kDay + 37230400;

// A wall clock the test sets.
struct FakeClock {
  // The function from Read keeps a pointer to this object, so the clock must outlive the generator
  // that holds it. Declared first in a test, it is destroyed last.
  std::atomic<int64_t> Now{kSomeTime};
  vx::TvxWallClock Read() {
    return [this] { return Now.load(); };
  }
};

// Moves the tick counters for one test and puts them back afterwards.
class TickOffset {
 public:
  explicit TickOffset(int64_t offsetUS) { vx::SetTickCountOffsetUS(offsetUS); }
  // Goes back to zero, not to the offset before, so two of these must not overlap.
  ~TickOffset() { vx::SetTickCountOffsetUS(0); }
};

int64_t ParseHex(const std::string& text) {
  return static_cast<int64_t>(std::strtoull(text.c_str(), nullptr, 16));
}

}  // namespace

TEST(GUID, WallClockCount) {
  struct Case {
    TvxLocalTime time;
    int64_t ms;
  };
  // The count is days times kDay plus the time of day, and 1 January of year 1 is day 1. Half a
  // second past noon adds 43200000 + 500. The two rows of 2000 are neighbouring days, so 29
  // February must be counted.
  static const Case kCases[] = {
      {{1, 1, 1, 0, 0, 0, 0}, 1 * kDay},
      {{1899, 12, 30, 0, 0, 0, 0}, 693594 * kDay},
      {{1970, 1, 1, 12, 0, 0, 500}, 719163 * kDay + 43200500},
      {{2000, 2, 29, 0, 0, 1, 0}, 730179 * kDay + 1000},
      {{2000, 3, 1, 0, 0, 0, 0}, 730180 * kDay},
      {{2024, 3, 15, 10, 20, 30, 400}, kSomeTime},
      {{2024, 12, 31, 23, 59, 59, 999}, 739251 * kDay + kDay - 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.time.Year << "-" << c.time.Month << "-" << c.time.Day);
    EXPECT_EQ(vx::WallClockMilliseconds(c.time), c.ms);
  }
  // The local clock agrees with the C library's local time to within a second.
  const std::time_t now = std::time(nullptr);
  const std::tm local = *std::localtime(&now);  // the only thread reading it
  const int64_t expected =
      vx::WallClockMilliseconds({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                 local.tm_hour, local.tm_min, local.tm_sec, 0});
  EXPECT_NEAR(static_cast<double>(vx::LocalWallClock()), static_cast<double>(expected), 2000.0);
}

TEST(GUID, Seq64IntFollowsTheClockAndStepsBy65536) {
  FakeClock clock;
  TvxGUID guid(clock.Read());
  std::vector<int64_t> values;
  for (int i = 0; i < 2000; ++i) values.push_back(guid.GetSeq64Int());
  EXPECT_GE(values.front() >> 16, kSomeTime);
  EXPECT_LE(values.front() >> 16, kSomeTime + 60000);
  bool sameMillisecond = false;
  for (size_t i = 1; i < values.size(); ++i) {
    const int64_t step = values[i] - values[i - 1];
    ASSERT_GE(step, 65536);
    ASSERT_EQ(step % 65536, 0);
    ASSERT_EQ(values[i] & 0xFFFF, 0);
    // 65536 is 1 << 16, so this step raises the stamp by exactly one.
    sameMillisecond |= step == 65536;
  }
  EXPECT_TRUE(sameMillisecond);
}

TEST(GUID, Seq64IntMixesRunCountAndUserID) {
  TvxGUID guid;
  EXPECT_EQ(guid.RunCount(), 0);
  EXPECT_EQ(guid.UserID(), 0);
  struct Case {
    int64_t runCount;
    int32_t userID;
    int64_t low16;
  };
  // The low 16 bits are the run count modulo 64, times 1024, plus the user ID modulo 1024: 63 and
  // 1023 give 64512 + 1023 = 0xFFFF, while 64 and 1024 both fold to 0.
  static const Case kCases[] = {
      {1, 1, 1024 + 1},     {63, 1023, 0xFFFF}, {64, 1024, 0},
      {65, 1025, 1024 + 1}, {-1, -1, 0xFFFF},  // meant to be non-negative; never spills into the
                                               // stamp
  };
  int64_t last = guid.GetSeq64Int();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.runCount);
    guid.SetRunCount(c.runCount);
    guid.SetUserID(c.userID);
    EXPECT_EQ(guid.RunCount(), c.runCount);
    EXPECT_EQ(guid.UserID(), c.userID);
    const int64_t v = guid.GetSeq64Int();
    EXPECT_EQ(v & 0xFFFF, c.low16);
    EXPECT_GT(v >> 16, last >> 16);
    last = v;
  }
}

// Calibration happens when the millisecond tick wraps or a minute has passed; a wall clock
// set back then must not make the numbers go back.
TEST(GUID, StaysIncreasingAcrossClockSetBackAndTickWrap) {
  FakeClock clock;
  TvxGUID guid(clock.Read());
  const int64_t before = guid.GetSeq64Int();
  const std::string uidBefore = guid.GetSeqUID();

  clock.Now = kSomeTime - kDay;
  {
    TickOffset minuteLater(61 * 1000000LL);  // forces a calibration against the clock
    const int64_t after = guid.GetSeq64Int();
    // With the clock a day behind, the stamp moves on from the last one by one. The GetSeqUID call
    // in between has used up no 64-bit number.
    EXPECT_EQ(after, before + 65536);
    EXPECT_GT(guid.GetSeqUID(), uidBefore);
  }

  // Put the millisecond tick 30 ms before its wrap, then call until it has wrapped.
  const int64_t toWrap =
      ((int64_t{1} << 32) - 30) * 1000 - (vx::GetHighResTickCountUS() / 1000) * 1000;
  // The millisecond tick now starts at 4294967266. A count of 5000250 us, for example, is cut to
  // 5000000, so the shifted count begins at (2^32 - 30) * 1000 + 250.
  TickOffset nearWrap(toWrap);
  ASSERT_GT(vx::GetHighResTickCount(), 0xFFFFFFFFu - 1000);
  int64_t last = guid.GetSeq64Int();
  std::string lastUID = guid.GetSeqUID();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool wrapped = false;
  while (!wrapped && std::chrono::steady_clock::now() < deadline) {
    // Read before the two calls, so the round that sees the wrap still makes a number and a string
    // after it.
    wrapped = vx::GetHighResTickCount() < 1000;
    const int64_t v = guid.GetSeq64Int();
    const std::string uid = guid.GetSeqUID();
    ASSERT_GT(v, last);
    // The first 20 characters are the prefix and the stamp. Fixed-width upper-case hex sorts as
    // text in number order; the random rest would spoil the comparison.
    ASSERT_GT(uid.substr(0, 20), lastUID.substr(0, 20));
    last = v;
    lastUID = uid;
  }
  EXPECT_TRUE(wrapped);
  // After the wrap the stamps follow the (earlier) wall clock only once it passes them.
  EXPECT_GT(guid.GetSeq64Int(), last);
}

TEST(GUID, IdentifierStrings) {
  FakeClock clock;
  TvxGUID guid(clock.Read());
  const std::regex seqUID("3-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  const std::regex seq64UID("[0-9A-F]{16}");
  std::string lastUID;
  int64_t lastStamp = 0;
  for (int i = 0; i < 500; ++i) {
    const int64_t before = guid.GetSeq64Int();
    const std::string uid64 = guid.GetSeq64UID();
    const int64_t after = guid.GetSeq64Int();
    ASSERT_TRUE(std::regex_match(uid64, seq64UID)) << uid64;
    // Lying strictly between its neighbours shows that the string draws on the same series as
    // GetSeq64Int.
    EXPECT_GT(ParseHex(uid64), before);
    EXPECT_LT(ParseHex(uid64), after);

    const std::string uid = guid.GetSeqUID();
    ASSERT_EQ(uid.size(), 38u);
    ASSERT_TRUE(std::regex_match(uid, seqUID)) << uid;
    const int64_t stamp = ParseHex(uid.substr(2, 8) + uid.substr(11, 4) + uid.substr(16, 4));
    if (i == 0) {
      EXPECT_GE(stamp, kSomeTime * 1000);
      EXPECT_LE(stamp, (kSomeTime + 60000) * 1000);
    }
    EXPECT_GT(stamp, lastStamp);
    lastStamp = stamp;
    // The random bytes are drawn from 0 to 254.
    for (size_t p : {21u, 23u, 26u, 28u, 30u, 32u, 34u, 36u})
      ASSERT_NE(uid.substr(p, 2), "FF") << uid;
    // From character 21 on come the eight random bytes and their dash. In the first round there is
    // no earlier tail to compare with.
    EXPECT_NE(uid.substr(21), lastUID.size() == 38 ? lastUID.substr(21) : "");
    lastUID = uid;
  }
}

TEST(GUID, SharedFromManyThreads) {
  EXPECT_EQ(vx::SharedGUID(), vx::SharedGUID());
  vx::SharedGUID()->GetSeq64Int();  // made before the threads ask
  constexpr int kThreads = 4;
  constexpr int kCalls = 2000;
  // Sized before the threads start, so the outer vector never moves and each thread writes to its
  // own element.
  std::vector<std::vector<int64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < kCalls; ++i) {
        seen[t].push_back(vx::SharedGUID()->GetSeq64Int());
        if (i % 100 == 0) vx::SharedGUID()->GetSeqUID();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<int64_t> all;
  for (const auto& values : seen) {
    for (size_t i = 1; i < values.size(); ++i) ASSERT_GT(values[i], values[i - 1]);
    all.insert(values.begin(), values.end());
  }
  // A set drops duplicates, so 8000 entries mean that no number was given out twice.
  EXPECT_EQ(all.size(), size_t{kThreads * kCalls});
}
