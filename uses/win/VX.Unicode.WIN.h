// The system's UTF-16 text and byte encodings (UTF-8, UTF-7), for the Windows halves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vx::win {

// Bytes that are not UTF-8 become U+FFFD.
std::wstring WideFromUTF8(std::string_view text);
std::string UTF8FromWide(std::wstring_view text);

// The same for any code page of the system (CP_UTF7 for the streams' text).
std::wstring WideFromBytes(std::string_view text, uint32_t codePage);
std::string BytesFromWide(std::wstring_view text, uint32_t codePage);

}  // namespace vx::win
