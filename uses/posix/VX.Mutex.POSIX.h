// The named mutex as a file lock. The file is named after the mutex (sanitised:
// the name never acts as a path) in $XDG_RUNTIME_DIR, else in the temp folder
// with the user id in its name. It uses open-file-description record locks,
// which behave like flock (owned by the open file, freed when it closes or the
// process ends) but convert atomically between shared and exclusive:
// - byte 0: every open object holds a shared lock on it. Create first tries an
//   exclusive lock without waiting; when that fails another object has the name
//   open and AlreadyExisted is true. Either way it then keeps a shared lock.
// - byte 1: the mutex itself, locked exclusively by its owner.
// Within the process a second gate keeps two threads of one object apart, since
// the file lock alone knows open files, not threads. Two objects of the same name
// exclude each other, also on one thread. The files stay in place.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "uses/VX.Mutex.h"

namespace vx {

class TvxMutexPosix : public TvxMutex {
 public:
  static TvxRef<TvxMutex> Create(const std::string& MutexName);
  static TvxRef<TvxMutex> Open(const std::string& MutexName);
  ~TvxMutexPosix() override;

 protected:
  bool DoClose() override;
  bool DoIsOpen() override { return FHandle >= 0; }
  bool DoLock(uint32_t WaitTime) override;
  void DoUnLock() override;

 private:
  TvxMutexPosix() = default;
  static TvxRef<TvxMutex> OpenFile(const std::string& MutexName, bool CreateIt);

  int FHandle = -1;  // set before the object is shared, cleared only on destruction
  std::mutex FGateLock;
  std::condition_variable FGateChanged;
  bool FGateHeld = false;  // a thread of this process holds the mutex through this object
};

namespace posix {

// The lock file of a mutex name; empty for an empty or overlong name.
std::string MutexFilePath(const std::string& MutexName);

}  // namespace posix
}  // namespace vx
