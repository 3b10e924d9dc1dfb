#pragma once

#include <cstdint>

namespace vx::posix {

// The kernel's id of the calling thread.
uint32_t CurrentThreadID();

}  // namespace vx::posix
