#pragma once

#include <cstdint>

namespace vx::posix {

// CLOCK_MONOTONIC in microseconds, rounded to the nearest.
int64_t MonotonicMicroseconds();

}  // namespace vx::posix
