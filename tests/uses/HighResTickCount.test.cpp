/*
 * Checks the wrapping 32-bit millisecond counter against the 64-bit microsecond counter, using the
 * shared offset to bring the wrap near.
 */
#include <gtest/gtest.h>

#include "support/PollUntil.h"
#include "uses/VX.HighResTickCount.h"

using namespace vx;

namespace {

// Places the millisecond counter `msBeforeWrap` ms before its 32-bit wrap.
void MoveBeforeWrap(int64_t msBeforeWrap) {
  // With the offset cleared, the next reading is the raw count, and target minus raw count is the
  // offset needed.
  SetTickCountOffsetUS(0);
  const int64_t now = GetHighResTickCountUS();
  SetTickCountOffsetUS((int64_t{1} << 32) * 1000 - msBeforeWrap * 1000 - now);
}

struct TickOffsetReset {
  ~TickOffsetReset() { SetTickCountOffsetUS(0); }
};

}  // namespace

TEST(HighResTickCount, MillisecondsWrapAndDifferencesStayRight) {
  TickOffsetReset reset;
  MoveBeforeWrap(30);
  const uint32_t before = GetHighResTickCount();
  EXPECT_GT(before, 0xFFFFFFFFu - 1000);
  ASSERT_TRUE(vxtest::PollUntil([] { return GetHighResTickCount() < 1000; }));
  const uint32_t after = GetHighResTickCount();
  // Unsigned subtraction works modulo 2^32: from 4294967266 to 5 it gives 35.
  const uint32_t elapsed = after - before;
  EXPECT_GE(elapsed, 1u);
  EXPECT_LT(elapsed, 100000u);
  // The microsecond counter does not wrap.
  EXPECT_GT(GetHighResTickCountUS(), (int64_t{1} << 32) * 1000 - 30000);
}

TEST(HighResTickCount, MicrosecondsFollowMilliseconds) {
  const int64_t us1 = GetHighResTickCountUS();
  const uint32_t ms = GetHighResTickCount();
  const int64_t us2 = GetHighResTickCountUS();
  EXPECT_LE(us1, us2);
  // The cast keeps the low 32 bits, as the millisecond counter does.
  EXPECT_LE(static_cast<uint32_t>(us1 / 1000), ms);
  EXPECT_LE(ms, static_cast<uint32_t>(us2 / 1000));
}
