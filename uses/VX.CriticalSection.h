// A re-entrant lock, usable as a member, through IvxCriticalSection, or with
// std::lock_guard / std::unique_lock. Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "uses/VX.Interfaces.h"
#include "uses/VX.SyncObject.h"

namespace vx {

class IvxCriticalSection : public IvxUnknown {
 public:
  virtual bool TryEnter() = 0;
  virtual void Enter() = 0;
  virtual void Leave() = 0;

 protected:
  ~IvxCriticalSection() = default;
};

// The owning thread may enter again and must leave as often as it entered.
// Leaving a lock that the calling thread does not hold raises EvxSyncError.
class TvxCriticalSection : public TvxSyncObject, public IvxCriticalSection {
 public:
  TvxCriticalSection() = default;
  ~TvxCriticalSection() override = default;

  // A lock owned by the returned reference.
  static TvxRef<TvxCriticalSection> Create();

  int32_t _AddRef() override { return DoAddRef(); }
  int32_t _Release() override { return DoRelease(); }

  void Acquire();
  void Release();
  bool TryEnter() override;
  void Enter() override { Acquire(); }
  void Leave() override { Release(); }

  // BasicLockable / Lockable.
  void lock() { Acquire(); }
  void unlock() { Release(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::mutex FMutex;
  // Written only by the owner (to itself) and cleared by it, so another thread
  // reading it never mistakes itself for the owner.
  std::atomic<std::thread::id> FOwner{};
  uint32_t FCount = 0;  // entries of the owner
};

}  // namespace vx
