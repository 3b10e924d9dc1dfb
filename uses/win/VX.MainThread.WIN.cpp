// A console's Ctrl+C, Ctrl+Break or close ends the application loop, so that the
// normal teardown runs.
#include <windows.h>

#include <mutex>

#include "uses/VX.MainThread.h"

namespace vx::sys {
namespace {

std::mutex gHandlerLock;
std::function<void()> gOnSignal;

BOOL WINAPI ConsoleEvent(DWORD event) {
  std::function<void()> onSignal;
  {
    std::lock_guard guard(gHandlerLock);
    onSignal = gOnSignal;
  }
  if (!onSignal) return FALSE;
  onSignal();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // Close, log-off, shut-down: the system ends the process once this returns,
  // so hold it here while the main thread tears down; its exit ends this thread.
  ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void StartTerminationWatcher(std::function<void()> onSignal) {
  {
    std::lock_guard guard(gHandlerLock);
    gOnSignal = std::move(onSignal);
  }
  ::SetConsoleCtrlHandler(ConsoleEvent, TRUE);
}

}  // namespace vx::sys
