// Waiting in tests: poll a condition with a generous deadline instead of
// asserting on how long something took.
#pragma once

#include <chrono>
#include <thread>

namespace vxtest {

constexpr std::chrono::milliseconds kGenerous{20000};

// True as soon as Condition holds; false when Timeout passes first.
template <class Condition>
bool PollUntil(Condition&& condition, std::chrono::milliseconds timeout = kGenerous) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vxtest
