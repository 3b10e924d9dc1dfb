/*
 * Builds a re-entrant lock from a plain mutex, an atomic owner id and an entry count: further
 * entries by the owner only raise the count, and the mutex is unlocked when the count falls back
 * to zero.
 */
#include "uses/VX.CriticalSection.h"

#include <memory>

namespace vx {

TvxRef<TvxCriticalSection> TvxCriticalSection::Create() {
  auto lock = std::make_unique<TvxCriticalSection>();
  lock->MarkCountOwned();
  return TvxRef<TvxCriticalSection>(lock.release());
}

void TvxCriticalSection::Acquire() {
  const std::thread::id self = std::this_thread::get_id();
  if (FOwner.load(std::memory_order_relaxed) == self) {
    ++FCount;
    return;
  }
  FMutex.lock();
  FOwner.store(self, std::memory_order_relaxed);
  FCount = 1;
}

bool TvxCriticalSection::TryEnter() {
  const std::thread::id self = std::this_thread::get_id();
  if (FOwner.load(std::memory_order_relaxed) == self) {
    ++FCount;
    return true;
  }
  if (!FMutex.try_lock()) return false;
  FOwner.store(self, std::memory_order_relaxed);
  FCount = 1;
  return true;
}

void TvxCriticalSection::Release() {
  if (FOwner.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
    throw EvxSyncError("TvxCriticalSection: the calling thread does not hold the lock");
  }
  if (--FCount == 0) {
    // The owner is cleared before the unlock; the other way round, this store could wipe out the
    // id of the next owner.
    FOwner.store(std::thread::id(), std::memory_order_relaxed);
    FMutex.unlock();
  }
}

}  // namespace vx
