#include "uses/VX.HighResTickCount.h"

#include <atomic>
#include <chrono>

namespace vx {
namespace {

std::atomic<int64_t> gOffsetUS{0};

// The standard steady clock is the system's monotonic counter on every platform
// (CLOCK_MONOTONIC, the performance counter).
int64_t NowUS() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const auto us = std::chrono::round<std::chrono::microseconds>(now).count();
  return static_cast<int64_t>(us) + gOffsetUS.load(std::memory_order_relaxed);
}

}  // namespace

uint32_t GetHighResTickCount() {
  return static_cast<uint32_t>(NowUS() / 1000);
}

int64_t GetHighResTickCountUS() {
  return NowUS();
}

void SetTickCountOffsetUS(int64_t offsetUS) {
  gOffsetUS.store(offsetUS);
}

}  // namespace vx
