// Worker threads on Windows: debugger names where the system has them, the
// system's priorities, COM per thread, and the thread's own window messages.
#include <windows.h>

#include <objbase.h>
#include <pthread.h>

#include <cstring>

#include "uses/VX.Thread.h"
#include "uses/win/VX.Unicode.WIN.h"

namespace vx::sys {
namespace {

using TSetThreadDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Windows 10 1607 and later; older systems have no thread names.
TSetThreadDescription FindSetThreadDescription() {
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return nullptr;
  return reinterpret_cast<TSetThreadDescription>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
}

thread_local bool tComInitialised = false;

}  // namespace

void SetThreadName(std::thread::native_handle_type Thread, const std::string& Name) {
  static const TSetThreadDescription setDescription = FindSetThreadDescription();
  if (!setDescription) return;
  if (HANDLE handle = static_cast<HANDLE>(::pthread_gethandle(Thread))) {
    setDescription(handle, win::WideFromUTF8(Name).c_str());
  }
}

bool SetThreadPriority(uint32_t ThreadID, int Priority) {
  static const int kPriorities[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,
                                    THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                                    THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                                    THREAD_PRIORITY_TIME_CRITICAL};
  if (ThreadID == 0 || Priority < 0 || Priority > 6) return false;
  HANDLE thread = ::OpenThread(THREAD_SET_INFORMATION, FALSE, ThreadID);
  if (!thread) return false;
  const bool set = ::SetThreadPriority(thread, kPriorities[Priority]) != 0;
  ::CloseHandle(thread);
  return set;
}

std::string SystemErrorText(int Code) {
  // The codes are the C runtime's (errno values), as on Linux.
  char buffer[256] = {};
  if (::strerror_s(buffer, sizeof buffer, Code) != 0) return "Unknown error";
  return buffer;
}

void EnterThreadApartment(int32_t ConcurrencyModel) {
  tComInitialised = SUCCEEDED(::CoInitializeEx(nullptr, static_cast<DWORD>(ConcurrencyModel)));
}

void LeaveThreadApartment() {
  if (tComInitialised) ::CoUninitialize();
  tComInitialised = false;
}

bool ProcessThreadMessage() {
  MSG message{};
  if (!::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) return false;
  ::TranslateMessage(&message);
  ::DispatchMessageW(&message);
  return true;
}

}  // namespace vx::sys
