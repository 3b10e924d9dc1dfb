#include "uses/VX.HighResTickCount.h"

#include <atomic>

#include "uses/posix/VX.HighResTickCount.POSIX.h"

namespace vx {
namespace {

std::atomic<int64_t> gOffsetUS{0};

int64_t NowUS() { return posix::MonotonicMicroseconds() + gOffsetUS.load(std::memory_order_relaxed); }

}  // namespace

uint32_t GetHighResTickCount() { return static_cast<uint32_t>(NowUS() / 1000); }

int64_t GetHighResTickCountUS() { return NowUS(); }

void SetTickCountOffsetUS(int64_t offsetUS) { gOffsetUS.store(offsetUS); }

}  // namespace vx
