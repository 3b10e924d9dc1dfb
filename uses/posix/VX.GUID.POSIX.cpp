/*
 * Reads the real-time clock once, so that seconds and milliseconds belong to the same instant, and
 * splits it into local calendar fields.
 */
#include "uses/VX.GUID.h"

#include <time.h>

namespace vx::sys {

TvxLocalTime LocalTimeNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  TvxLocalTime time;
  time.Year = local.tm_year + 1900;
  time.Month = local.tm_mon + 1;
  time.Day = local.tm_mday;
  time.Hour = local.tm_hour;
  time.Minute = local.tm_min;
  time.Second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
  // Truncates: 999999999 ns gives 999, never 1000.
  time.Millisecond = static_cast<int>(now.tv_nsec / 1000000);
  return time;
}

}  // namespace vx::sys
