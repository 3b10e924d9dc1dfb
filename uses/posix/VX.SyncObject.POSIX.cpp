#include "uses/VX.SyncObject.h"

#include <unistd.h>

namespace vx::sys {

// Not cached: a cached id would be wrong in the child of a fork.
uint32_t CurrentThreadID() {
  return static_cast<uint32_t>(::gettid());
}

}  // namespace vx::sys
