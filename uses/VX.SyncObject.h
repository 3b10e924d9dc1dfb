// Errors of the synchronisation objects and threads, the reference count that
// events and critical sections share, and the calling thread's system id.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>

namespace vx {

// A general error of the synchronisation objects and threads ("Invalid use of Suspend").
class EvxSyncError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A broken contract of a caller, such as a none entry given to a multi-wait.
class EvxAssertionFailed : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The system id of the calling thread (never 0).
uint32_t GetCurrentThreadID();

// The count of events and critical sections. An object made through its class's
// Create is owned by its references and freed with the last one. An object built
// directly (a member, a local) is owned by its holder; references to it only
// borrow it, and destroying it while one remains is fatal: the process stops
// with "TvxEventObj.Destroy RefCount not zero." (a destructor cannot raise).
class TvxSyncObject {
 public:
  TvxSyncObject(const TvxSyncObject&) = delete;
  TvxSyncObject& operator=(const TvxSyncObject&) = delete;

  // The number of interface references.
  int32_t RefCount() const { return FRefCount.load() & 0x7FFFFFFF; }

 protected:
  TvxSyncObject() = default;
  virtual ~TvxSyncObject();

  int32_t DoAddRef() { return ++FRefCount; }
  int32_t DoRelease();
  // Called by Create before the first reference: the references own the object.
  void MarkCountOwned() { FCountOwned = true; }

 private:
  std::atomic<int32_t> FRefCount{0};
  bool FCountOwned = false;
};

namespace sys {

// The system half: the system's id of the calling thread.
uint32_t CurrentThreadID();

}  // namespace sys
}  // namespace vx
