// Named inter-process mutex with per-thread recursion. The thread that locked it
// may lock it again and must unlock it as often (or once with All); unlocks by
// other threads change nothing. Create reports through AlreadyExisted whether
// another object, in this process or another one of the same user, had the name
// open at that moment (the single-instance guard relies on it).
//
// On Linux the mutex is a file lock (see VX.Mutex.POSIX.h), on Windows a named
// system mutex of the logon's own namespace. Either is freed when its holder ends,
// also by a crash, and the next Lock then succeeds.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "uses/VX.CriticalSection.h"
#include "uses/VX.Interfaces.h"

namespace vx {

class IvxMutex : public IvxUnknown {
 public:
  virtual bool AlreadyExisted() = 0;
  virtual void SetAlreadyExisted(bool Value) = 0;
  // True once the calling thread holds the mutex; false on time-out or failure.
  virtual bool Lock(uint32_t WaitTime) = 0;
  virtual void UnLock(bool All) = 0;

 protected:
  ~IvxMutex() = default;
};

class TvxMutex : public TvxInterfacedObject, public IvxMutex {
 public:
  VX_IMPLEMENT_REFCOUNT

  // Creates or opens the named mutex; none when the system refuses the name.
  static TvxRef<TvxMutex> Create(const std::string& MutexName);
  // Opens a mutex that some object holds open; none otherwise.
  static TvxRef<TvxMutex> Open(const std::string& MutexName);
  // Creates the mutex and locks it within WaitTime; none when either fails.
  static TvxRef<TvxMutex> Lock(const std::string& MutexName, uint32_t WaitTime);
  // Nil-tolerant: false, or nothing, for none.
  static bool Lock(const TvxRef<IvxMutex>& Mutex, uint32_t WaitTime);
  static void UnLock(const TvxRef<IvxMutex>& Mutex);

  bool AlreadyExisted() override { return FAlreadyExisted; }
  void SetAlreadyExisted(bool Value) override { FAlreadyExisted = Value; }
  // WaitTime in milliseconds, kInfinite without limit, 0 to try once.
  bool Lock(uint32_t WaitTime) override;
  void UnLock(bool All = false) override;

 protected:
  TvxMutex() = default;
  // System halves call Close from their destructor: it unlocks (when the calling
  // thread owns the mutex) and closes, while their slots still exist.
  void Close();

  virtual bool DoClose() = 0;
  virtual bool DoIsOpen() = 0;
  virtual bool DoLock(uint32_t WaitTime) = 0;
  virtual void DoUnLock() = 0;

 private:
  TvxCriticalSection FLock;  // guards the next two, never held while DoLock waits
  uint32_t FOwnerID = 0;
  int32_t FLockCount = 0;
  std::atomic<bool> FAlreadyExisted{false};
};

namespace sys {

// The system half: the named mutex of the platform, created or opened.
TvxRef<TvxMutex> CreateNamedMutex(const std::string& MutexName);
TvxRef<TvxMutex> OpenNamedMutex(const std::string& MutexName);

}  // namespace sys
}  // namespace vx
