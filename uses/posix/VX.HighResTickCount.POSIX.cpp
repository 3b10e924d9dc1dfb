/*
 * Turns the monotonic clock's seconds and nanoseconds into one microsecond count; 1,500 ns gives
 * 2.
 */
#include "uses/posix/VX.HighResTickCount.POSIX.h"

#include <time.h>

namespace vx::posix {

int64_t MonotonicMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + (now.tv_nsec + 500) / 1000;
}

}  // namespace vx::posix
