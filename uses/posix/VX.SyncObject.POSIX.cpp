#include "uses/posix/VX.SyncObject.POSIX.h"

#include <unistd.h>

namespace vx::posix {

uint32_t CurrentThreadID() {
  thread_local const uint32_t id = static_cast<uint32_t>(::gettid());
  return id;
}

}  // namespace vx::posix
