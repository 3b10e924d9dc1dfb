// UTF-7 text of the memory stream, through the C library's converter.
#pragma once

#include <string>
#include <string_view>

namespace vx::posix {

// UTF-8 to UTF-7 without a byte-order mark. NUL passes through as a direct byte; bytes that
// are not UTF-8 are written as U+FFFD.
std::string EncodeUTF7(std::string_view utf8);

// UTF-7 to UTF-8. Lenient as a byte-oriented decoder is: a byte that does not fit (NUL, a
// byte above 0x7F, a character UTF-7 keeps out of the direct set) ends any base64 run and
// stands for the character of its own code.
std::string DecodeUTF7(std::string_view utf7);

}  // namespace vx::posix
