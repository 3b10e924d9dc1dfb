#include "uses/VX.SyncObject.h"

#include <chrono>
#include <cstdlib>

#include "uses/VX.Log.h"

namespace vx {

uint32_t GetCurrentThreadID() {
  return sys::CurrentThreadID();
}

TvxSyncObject::~TvxSyncObject() {
  if (RefCount() != 0) {
    // References would dangle: stop here rather than let them reach freed memory.
    DebugLogLine("TvxEventObj.Destroy RefCount not zero.");
    FlushDebugLog(std::chrono::milliseconds(1000));  // the line is the one account of it
    std::abort();
  }
}

int32_t TvxSyncObject::DoRelease() {
  const int32_t count = --FRefCount;
  if (count == 0 && FCountOwned) {
    int32_t expected = 0;
    // Bit 31 marks the object as being destroyed; a reference taken meanwhile keeps it.
    while (!FRefCount.compare_exchange_weak(expected, INT32_MIN)) {
      if ((expected & 0x7FFFFFFF) != 0) return expected;
    }
    delete this;
  }
  return count;
}

}  // namespace vx
