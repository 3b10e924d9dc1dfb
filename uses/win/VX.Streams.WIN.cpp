// UTF-7 text of the memory stream, through the system's UTF-7 code page.
#include <windows.h>

#include <string>

#include "uses/VX.Streams.h"
#include "uses/win/VX.Unicode.WIN.h"

namespace vx::sys {
namespace {

std::string WideToUTF7(std::wstring_view wide) {
  return win::BytesFromWide(wide, CP_UTF7);
}

std::wstring UTF7ToWide(std::string_view bytes) {
  return win::WideFromBytes(bytes, CP_UTF7);
}

}  // namespace

std::string EncodeUTF7(std::string_view utf8) {
  // NUL is a direct character of the stream's text: each run between NULs is
  // encoded on its own, so no shifted run spans one.
  std::string out;
  for (;;) {
    const size_t nul = utf8.find('\0');
    out += WideToUTF7(win::WideFromUTF8(utf8.substr(0, nul)));
    if (nul == std::string_view::npos) break;
    out += '\0';
    utf8.remove_prefix(nul + 1);
  }
  return out;
}

std::string DecodeUTF7(std::string_view utf7) {
  // A byte that UTF-7 has no place for (NUL, above 0x7F) ends any base64 run and
  // stands for the character of its own code.
  std::wstring wide;
  while (!utf7.empty()) {
    size_t run = 0;
    while (run < utf7.size() && utf7[run] != '\0' && static_cast<unsigned char>(utf7[run]) < 0x80) {
      ++run;
    }
    wide += UTF7ToWide(utf7.substr(0, run));
    if (run == utf7.size()) break;
    wide += static_cast<wchar_t>(static_cast<unsigned char>(utf7[run]));
    utf7.remove_prefix(run + 1);
  }
  return win::UTF8FromWide(wide);
}

}  // namespace vx::sys
