// File and folder names. Inside the program a name is UTF-8 text; a
// std::filesystem::path holds it in the system's own form. A path made from a
// narrow std::string, or a file opened by one, is read in the ANSI code page on
// Windows, so every name passes through these two functions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vx {

// The path named by UTF-8 text. Raises std::filesystem::filesystem_error where the
// system must convert and the text is not UTF-8.
std::filesystem::path PathFromUTF8(std::string_view Text);
// The UTF-8 text of a path.
std::string UTF8FromPath(const std::filesystem::path& Path);

namespace sys {

// The system half: whether the name is itself a link to somewhere else (a symbolic
// link, or on Windows any reparse point, junctions included), without following it.
// False when nothing has that name. The path names the entry: no separator at the end.
bool IsLinkOrJunction(const std::filesystem::path& Path);

}  // namespace sys
}  // namespace vx
