#include "uses/VX.Streams.h"

#include <errno.h>
#include <iconv.h>

#include <stdexcept>
#include <string>

namespace vx::sys {
namespace {

class TConverter {
 public:
  TConverter(const char* to, const char* from) : FHandle(::iconv_open(to, from)) {
    if (FHandle == reinterpret_cast<iconv_t>(-1))
      throw std::runtime_error(std::string("no converter from ") + from + " to " + to);
  }
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;
  ~TConverter() { ::iconv_close(FHandle); }

  // Converts as much of `in` as it can, appending to `out`; advances `in`. Returns 0 when all
  // of it was converted, else the errno that stopped it (EILSEQ or EINVAL).
  int Convert(std::string_view& in, std::string& out) {
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    int error = 0;
    while (srcLeft > 0) {
      const size_t used = out.size();
      out.resize(used + srcLeft * 4 + 16);
      char* dst = out.data() + used;
      size_t dstLeft = out.size() - used;
      const size_t rc = ::iconv(FHandle, &src, &srcLeft, &dst, &dstLeft);
      out.resize(out.size() - dstLeft);
      if (rc != static_cast<size_t>(-1)) break;
      if (errno != E2BIG) {
        error = errno;
        break;
      }
    }
    in.remove_prefix(in.size() - srcLeft);
    return error;
  }

  // Ends the current shift state, writing what closes it.
  void Flush(std::string& out) {
    char buffer[16];
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    ::iconv(FHandle, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, sizeof buffer - dstLeft);
  }

  // Forgets the shift state without writing anything.
  void Reset() { ::iconv(FHandle, nullptr, nullptr, nullptr, nullptr); }

 private:
  iconv_t FHandle;
};

void AppendLatin1(unsigned char byte, std::string& out) {
  if (byte < 0x80) {
    out += static_cast<char>(byte);
  } else {
    out += static_cast<char>(0xC0 | (byte >> 6));
    out += static_cast<char>(0x80 | (byte & 0x3F));
  }
}

}  // namespace

std::string EncodeUTF7(std::string_view utf8) {
  TConverter converter("UTF-7", "UTF-8");
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 2);
  while (!utf8.empty()) {
    if (utf8.front() == '\0') {
      // NUL is a direct character of the stream's text; the C library would shift for it.
      converter.Flush(out);
      out += '\0';
      utf8.remove_prefix(1);
      continue;
    }
    const size_t nul = utf8.find('\0');
    std::string_view part = utf8.substr(0, nul);
    const size_t partSize = part.size();
    if (converter.Convert(part, out) != 0) {
      std::string_view replacement = "\xEF\xBF\xBD";
      converter.Convert(replacement, out);
      part.remove_prefix(1);
    }
    utf8.remove_prefix(partSize - part.size());
  }
  converter.Flush(out);
  return out;
}

std::string DecodeUTF7(std::string_view utf7) {
  TConverter converter("UTF-8", "UTF-7");
  std::string out;
  out.reserve(utf7.size());
  while (!utf7.empty()) {
    if (converter.Convert(utf7, out) == 0 || utf7.empty()) break;
    AppendLatin1(static_cast<unsigned char>(utf7.front()), out);
    utf7.remove_prefix(1);
    converter.Reset();
  }
  return out;
}

}  // namespace vx::sys
