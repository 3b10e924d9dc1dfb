/*
 * Fills the local date and time from a single GetLocalTime call, so that all fields belong to the
 * same moment.
 */
#include <windows.h>

#include "uses/VX.GUID.h"

namespace vx::sys {

TvxLocalTime LocalTimeNow() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  TvxLocalTime time;
  time.Year = now.wYear;
  time.Month = now.wMonth;
  time.Day = now.wDay;
  time.Hour = now.wHour;
  time.Minute = now.wMinute;
  time.Second = now.wSecond;
  time.Millisecond = now.wMilliseconds;
  return time;
}

}  // namespace vx::sys
