// Each line goes to the debugger output from the caller's thread, and to standard
// error when the process has one (a console, a pipe, or a host that captures it),
// as on Linux, from the log's writer thread.
#include <windows.h>

#include <string>

#include "uses/VX.Log.h"
#include "uses/win/VX.Unicode.WIN.h"

namespace vx::sys {

void WriteDebuggerLine(std::string_view line) {
  std::wstring wide = win::WideFromUTF8(line);
  wide += L'\n';
  ::OutputDebugStringW(wide.c_str());
}

bool WriteErrorLine(std::string_view line) {
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return true;
  DWORD written = 0;
  DWORD mode = 0;
  if (::GetConsoleMode(error, &mode)) {
    // A console shows UTF-16 whatever its code page.
    std::wstring wide = win::WideFromUTF8(line);
    wide += L'\n';
    return ::WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &written,
                           nullptr) != 0;
  }
  // One write per line keeps lines whole when several processes share the pipe.
  std::string bytes(line);
  bytes += '\n';
  return ::WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) !=
             0 &&
         written == bytes.size();
}

}  // namespace vx::sys
