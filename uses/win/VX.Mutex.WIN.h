// The named mutex as a system mutex in the logon's own namespace: a name without
// "Global\" is one per logon session. The system frees it when its holder ends.
#pragma once

#include <string>

#include "uses/VX.Mutex.h"

namespace vx {

class TvxMutexWin : public TvxMutex {
 public:
  static TvxRef<TvxMutex> Create(const std::string& MutexName);
  static TvxRef<TvxMutex> Open(const std::string& MutexName);
  ~TvxMutexWin() override;

 protected:
  bool DoClose() override;
  bool DoIsOpen() override { return FHandle != nullptr; }
  bool DoLock(uint32_t WaitTime) override;
  void DoUnLock() override;

 private:
  TvxMutexWin() = default;

  void* FHandle = nullptr;  // set before the object is shared, cleared only on destruction
};

}  // namespace vx
