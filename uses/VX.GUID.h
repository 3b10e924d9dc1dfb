// Strictly increasing, time-based 64-bit sequence numbers and identifier strings, following
// the local wall clock in milliseconds (microseconds for the strings). Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>

namespace vx {

// A local date and time, broken down.
struct TvxLocalTime {
  int Year = 1, Month = 1, Day = 1;  // proleptic Gregorian
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// Day number × 86,400,000 + milliseconds since midnight, where 1 January of the year 1 is
// day 1 (30 December 1899 is day 693594).
int64_t WallClockMilliseconds(const TvxLocalTime& time);

// Reads a wall clock in the count above.
using TvxWallClock = std::function<int64_t()>;

// The local date and time now.
int64_t LocalWallClock();

class TvxGUID {
 public:
  // `wallClock` is read at each calibration; tests give their own.
  explicit TvxGUID(TvxWallClock wallClock = LocalWallClock);
  TvxGUID(const TvxGUID&) = delete;
  TvxGUID& operator=(const TvxGUID&) = delete;

  // Millisecond stamp << 16 | (RunCount mod 64) << 10 | UserID mod 1024. Every call answers
  // more than the one before, by at least 65536.
  int64_t GetSeq64Int();
  // GetSeq64Int as 16 upper-case hexadecimal digits.
  std::string GetSeq64UID();
  // "3-" and groups of 8, 4, 4, 4 and 12 upper-case hexadecimal digits: a strictly increasing
  // microsecond stamp in the first three, pseudo-random bytes (never FF) in the last two.
  std::string GetSeqUID();

  int64_t RunCount() const;
  void SetRunCount(int64_t value);
  int32_t UserID() const;
  void SetUserID(int32_t value);

 private:
  void Calibrate();

  int64_t FBaseTickCount = 0;    // microsecond tick at the last calibration
  int64_t FBaseTickCountML = 0;  // millisecond tick at the last calibration
  int64_t FBaseTimeStamp = 0;    // wall clock at the last calibration, microseconds
  int64_t FBaseTimeStampML = 0;  // the same in milliseconds, low 48 bits
  int64_t FLastTime = 0;         // last microsecond stamp handed out
  int64_t FLastTimeML = 0;       // last millisecond stamp handed out
  int64_t FRunCount = 0;
  int32_t FUserID = 0;
  TvxWallClock FWallClock;
  std::minstd_rand FRandom;
  mutable std::recursive_mutex FLock;
};

// The process-wide generator, made on first use; never null.
TvxGUID* SharedGUID();

namespace sys {

// The system half: the real-time clock in the local time zone.
TvxLocalTime LocalTimeNow();

}  // namespace sys
}  // namespace vx
