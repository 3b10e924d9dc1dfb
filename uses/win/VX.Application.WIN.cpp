// Process set-up on Windows: no error dialog of the system or the runtime, and no
// visible console window (the executable is a GUI program, so the system makes
// none; one inherited from a starter stays the starter's); the command line split
// as Windows programs split it; the multimedia timer period; the computer's name.
#include <windows.h>

#include <mmsystem.h>
#include <shellapi.h>
#include <stdlib.h>

#include "uses/VX.Application.h"
#include "uses/win/VX.Unicode.WIN.h"

namespace vx::sys {

void PrepareProcess() {
  // Errors go to the log; the system must not ask the user about them.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ::_set_error_mode(_OUT_TO_STDERR);
}

std::vector<std::string> ProgramArguments(int, char**) {
  // The runtime's argv is in the ANSI code page; the wide command line keeps every character.
  int count = 0;
  LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> result;
  if (!arguments) return result;
  for (int i = 1; i < count; ++i) result.push_back(win::UTF8FromWide(arguments[i]));
  ::LocalFree(arguments);
  return result;
}

void HideApplicationWindow() {
  HWND console = ::GetConsoleWindow();
  if (!console) return;
  // Only a console of our own: started from a command prompt, the window is the user's.
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) > 1) return;
  ::ShowWindow(console, SW_HIDE);
}

uint32_t BeginTimerPeriod() {
  TIMECAPS caps{};
  if (::timeGetDevCaps(&caps, sizeof caps) != MMSYSERR_NOERROR) return 0;
  UINT period = caps.wPeriodMin > 1 ? caps.wPeriodMin : 1;
  if (period > caps.wPeriodMax) period = caps.wPeriodMax;
  if (period == 0 || ::timeBeginPeriod(period) != TIMERR_NOERROR) return 0;
  return period;
}

void EndTimerPeriod(uint32_t period) {
  ::timeEndPeriod(period);
}

std::string ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &size)) return {};
  return win::UTF8FromWide(std::wstring_view(name, size));
}

}  // namespace vx::sys
