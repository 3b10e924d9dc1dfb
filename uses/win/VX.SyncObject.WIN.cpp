/*
 * Gives the system's ID of the calling thread, reusable once it ends.
 */
#include <windows.h>

#include "uses/VX.SyncObject.h"

namespace vx::sys {

uint32_t CurrentThreadID() {
  return ::GetCurrentThreadId();
}

}  // namespace vx::sys
