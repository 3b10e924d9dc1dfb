// UTF-8 and the system's UTF-16 text, for the Windows halves.
#pragma once

#include <string>
#include <string_view>

namespace vx::win {

// Bytes that are not UTF-8 become U+FFFD.
std::wstring WideFromUTF8(std::string_view text);
std::string UTF8FromWide(std::wstring_view text);

}  // namespace vx::win
