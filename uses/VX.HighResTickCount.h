// Tick counters that every time-out and sequence stamp is measured with.
#pragma once

#include <cstdint>

namespace vx {

// Milliseconds, wrapping at 2^32: callers compare differences.
uint32_t GetHighResTickCount();

// Microseconds.
int64_t GetHighResTickCountUS();

// Shifts both counters by `offsetUS` (tests use it to cross the 32-bit wrap).
void SetTickCountOffsetUS(int64_t offsetUS);

}  // namespace vx
