/*
 * Converts between UTF-16 and a code page's bytes, measuring first and then filling a string of
 * that size.
 */
#include "uses/win/VX.Unicode.WIN.h"

#include <windows.h>

namespace vx::win {

std::wstring WideFromBytes(std::string_view text, uint32_t codePage) {
  // The system call fails on a source length of zero, so empty text returns here.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // The size is explicit, so no terminator is counted: the two UTF-8 bytes of U+00E9 give length
  // 1.
  const int length = ::MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string BytesFromWide(std::wstring_view text, uint32_t codePage) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // The two trailing nulls are required for CP_UTF7 and CP_UTF8.
  const int length =
      ::WideCharToMultiByte(codePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string bytes(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(codePage, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

std::wstring WideFromUTF8(std::string_view text) {
  return WideFromBytes(text, CP_UTF8);
}

std::string UTF8FromWide(std::wstring_view text) {
  return BytesFromWide(text, CP_UTF8);
}

}  // namespace vx::win
