#include "uses/posix/VX.SyncObject.POSIX.h"

#include <unistd.h>

namespace vx::posix {

// Not cached: a cached id would be wrong in the child of a fork.
uint32_t CurrentThreadID() {
  return static_cast<uint32_t>(::gettid());
}

}  // namespace vx::posix
