/*
 * Adds per-thread recursion on top of a system mutex: a thread's first Lock goes to DoLock, its
 * repeats only count, and the UnLock that brings the count to zero calls DoUnLock.
 */
#include "uses/VX.Mutex.h"

#include <mutex>

namespace vx {

TvxRef<TvxMutex> TvxMutex::Create(const std::string& MutexName) {
  return sys::CreateNamedMutex(MutexName);
}

TvxRef<TvxMutex> TvxMutex::Open(const std::string& MutexName) {
  return sys::OpenNamedMutex(MutexName);
}

TvxRef<TvxMutex> TvxMutex::Lock(const std::string& MutexName, uint32_t WaitTime) {
  TvxRef<TvxMutex> mutex = Create(MutexName);
  if (mutex && mutex->Lock(WaitTime)) return mutex;
  return nullptr;
}

bool TvxMutex::Lock(const TvxRef<IvxMutex>& Mutex, uint32_t WaitTime) {
  return Mutex ? Mutex->Lock(WaitTime) : false;
}

void TvxMutex::UnLock(const TvxRef<IvxMutex>& Mutex) {
  if (Mutex) Mutex->UnLock(false);
}

bool TvxMutex::Lock(uint32_t WaitTime) {
  const uint32_t self = GetCurrentThreadID();
  {
    std::lock_guard guard(FLock);
    if (!DoIsOpen()) return false;
    if (FOwnerID == self) {
      ++FLockCount;
      return true;
    }
  }
  // Waits outside FLock, since the owner needs FLock in UnLock to give the mutex up.
  if (!DoLock(WaitTime)) return false;
  std::lock_guard guard(FLock);
  FOwnerID = self;
  FLockCount = 1;
  return true;
}

void TvxMutex::UnLock(bool All) {
  std::lock_guard guard(FLock);
  if (!DoIsOpen() || FOwnerID != GetCurrentThreadID() || FLockCount == 0) return;
  // With three locks held, All sets the count to 1 and the next line brings it to 0.
  if (All) FLockCount = 1;
  if (--FLockCount <= 0) {
    FOwnerID = 0;
    DoUnLock();
  }
}

void TvxMutex::Close() {
  UnLock(true);
  DoClose();
}

}  // namespace vx
