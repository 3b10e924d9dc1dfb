/*
 * Makes increasing numbers and strings by adding the ticks elapsed since the last calibration to a
 * wall-clock base. Calibrate reads the clock and both tick counters; the getters call it again
 * when the elapsed time is negative or over a minute, then raise the stamp above the last one
 * handed out. The lock is recursive because they already hold it when they call Calibrate.
 */
#include "uses/VX.GUID.h"

#include <chrono>
#include <cstdio>

#include "uses/VX.HighResTickCount.h"

namespace vx {
namespace {

constexpr int64_t kMillisecondsPerDay = 86400000;
constexpr int64_t kDayOf1970 = 719163;  // day number of 1 January 1970
// Leaves room for the 16 bits of run count and user ID below the stamp in a 64-bit number.
constexpr int64_t kLow48Bits = (int64_t{1} << 48) - 1;
constexpr int64_t kCalibrationML = 60000;
constexpr int64_t kCalibrationUS = 60000000;

std::string Hex16(int64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llX",
                static_cast<unsigned long long>(static_cast<uint64_t>(value)));
  return text;
}

}  // namespace

int64_t WallClockMilliseconds(const TvxLocalTime& time) {
  using namespace std::chrono;
  const sys_days date = year_month_day{year{time.Year}, month{static_cast<unsigned>(time.Month)},
                                       day{static_cast<unsigned>(time.Day)}};
  // 1 January 1970 is zero days from the epoch and gives 719163; 30 December 1899 is 25569 days
  // earlier and gives 693594.
  const int64_t dayNumber = date.time_since_epoch().count() + kDayOf1970;
  const int64_t sinceMidnight =
      ((time.Hour * int64_t{60} + time.Minute) * 60 + time.Second) * 1000 + time.Millisecond;
  return dayNumber * kMillisecondsPerDay + sinceMidnight;
}

int64_t LocalWallClock() {
  return WallClockMilliseconds(sys::LocalTimeNow());
}

TvxGUID::TvxGUID(TvxWallClock wallClock)
    : FWallClock(wallClock ? std::move(wallClock) : TvxWallClock(LocalWallClock)),
      FRandom(std::random_device{}()) {
  Calibrate();
}

void TvxGUID::Calibrate() {
  std::lock_guard lock(FLock);
  FBaseTimeStamp = FWallClock() * 1000;
  FBaseTimeStampML = (FBaseTimeStamp / 1000) & kLow48Bits;
  FBaseTickCount = GetHighResTickCountUS();
  FBaseTickCountML = GetHighResTickCount();
}

int64_t TvxGUID::GetSeq64Int() {
  std::lock_guard lock(FLock);
  const int64_t now = GetHighResTickCount();
  // The 32-bit tick was widened before this subtraction, so a wrap shows as a negative difference
  // instead of a small positive one.
  int64_t elapsed = now - FBaseTickCountML;
  // A counter that went back has wrapped; after a minute the wall clock may have moved.
  if (elapsed < 0 || elapsed > kCalibrationML) {
    Calibrate();
    elapsed = 0;
  }
  int64_t v = FBaseTimeStampML + elapsed;
  // Covers calls within one millisecond and a clock set back: after 1000, a computed 998 becomes
  // 1001, and stamps go up by one until the clock catches up.
  if (v <= FLastTimeML) v = FLastTimeML + 1;
  FLastTimeML = v;
  // Masks rather than remainders, so that negative settings cannot reach the stamp bits.
  return (v << 16) | ((FRunCount & 63) << 10) | (FUserID & 1023);
}

std::string TvxGUID::GetSeq64UID() {
  return Hex16(GetSeq64Int());
}

std::string TvxGUID::GetSeqUID() {
  int64_t v = 0;
  unsigned bytes[8];
  {
    std::lock_guard lock(FLock);
    const int64_t now = GetHighResTickCountUS();
    int64_t elapsed = now - FBaseTickCount;
    if (elapsed < 0 || elapsed > kCalibrationUS) {
      Calibrate();
      elapsed = 0;
    }
    v = FBaseTimeStamp + elapsed;
    if (v <= FLastTime) v = FLastTime + 1;
    FLastTime = v;
    std::uniform_int_distribution<unsigned> byte(0, 254);
    for (unsigned& b : bytes) b = byte(FRandom);
  }
  const std::string hex = Hex16(v);
  char text[64];
  // The precisions cut the 16 digits into groups, so 0123456789ABCDEF becomes 01234567-89AB-CDEF.
  // The whole text has 38 characters.
  std::snprintf(text, sizeof text, "3-%.8s-%.4s-%.4s-%02X%02X-%02X%02X%02X%02X%02X%02X",
                hex.c_str(), hex.c_str() + 8, hex.c_str() + 12, bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
  return text;
}

int64_t TvxGUID::RunCount() const {
  std::lock_guard lock(FLock);
  return FRunCount;
}

void TvxGUID::SetRunCount(int64_t value) {
  std::lock_guard lock(FLock);
  FRunCount = value;
}

int32_t TvxGUID::UserID() const {
  std::lock_guard lock(FLock);
  return FUserID;
}

void TvxGUID::SetUserID(int32_t value) {
  std::lock_guard lock(FLock);
  FUserID = value;
}

TvxGUID* SharedGUID() {
  // Made on first use; a function-local static is also safe when threads race to it.
  static TvxGUID shared;
  return &shared;
}

}  // namespace vx
