#include "uses/win/VX.Mutex.WIN.h"

#include <windows.h>

#include <memory>

#include "uses/VX.EventObj.h"
#include "uses/win/VX.Unicode.WIN.h"

namespace vx {
namespace {

// A backslash would name another namespace ("Global\"): the mutex stays per logon.
bool UsableName(const std::string& MutexName) {
  return !MutexName.empty() && MutexName.find('\\') == std::string::npos;
}

}  // namespace

TvxRef<TvxMutex> sys::CreateNamedMutex(const std::string& MutexName) {
  return TvxMutexWin::Create(MutexName);
}

TvxRef<TvxMutex> sys::OpenNamedMutex(const std::string& MutexName) {
  return TvxMutexWin::Open(MutexName);
}

TvxRef<TvxMutex> TvxMutexWin::Create(const std::string& MutexName) {
  if (!UsableName(MutexName)) return nullptr;
  std::unique_ptr<TvxMutexWin> mutex(new TvxMutexWin());
  mutex->FHandle = ::CreateMutexW(nullptr, FALSE, win::WideFromUTF8(MutexName).c_str());
  if (!mutex->FHandle) return nullptr;
  mutex->SetAlreadyExisted(::GetLastError() == ERROR_ALREADY_EXISTS);
  return TvxRef<TvxMutex>(mutex.release());
}

TvxRef<TvxMutex> TvxMutexWin::Open(const std::string& MutexName) {
  if (!UsableName(MutexName)) return nullptr;
  std::unique_ptr<TvxMutexWin> mutex(new TvxMutexWin());
  mutex->FHandle = ::OpenMutexW(MUTEX_ALL_ACCESS, FALSE, win::WideFromUTF8(MutexName).c_str());
  if (!mutex->FHandle) return nullptr;
  return TvxRef<TvxMutex>(mutex.release());
}

TvxMutexWin::~TvxMutexWin() {
  Close();
}

bool TvxMutexWin::DoClose() {
  if (!FHandle) return false;
  const bool closed = ::CloseHandle(FHandle) != 0;
  FHandle = nullptr;
  return closed;
}

bool TvxMutexWin::DoLock(uint32_t WaitTime) {
  const DWORD wait = WaitTime == kInfinite ? INFINITE : WaitTime;
  switch (::WaitForSingleObject(FHandle, wait)) {
    case WAIT_OBJECT_0:
      return true;
    case WAIT_ABANDONED:
      // The previous holder ended without unlocking; the system made this thread
      // the owner, as a file lock freed by a crash would on Linux.
      return true;
    default:
      return false;
  }
}

void TvxMutexWin::DoUnLock() {
  if (FHandle) ::ReleaseMutex(FHandle);
}

}  // namespace vx
