// The key pictures: one process-wide table from picture name to base64 PNG text,
// read once from "Base64Images.txt" in the working directory.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace vx {

using TvxImageTable = std::unordered_map<std::string, std::string>;

inline constexpr const char* kBase64ImagesFile = "Base64Images.txt";

// Splits the file's text into the table: a UTF-8 byte-order mark is skipped, lines end with
// CR, LF or CRLF, the name is what stands before a line's last colon and the picture what
// follows it. Lines without a colon are skipped; of two equal names the first one stays.
TvxImageTable ParseBase64Images(std::string_view text);

// Reads and splits the file at `path` (UTF-8); an empty table when it cannot be read.
TvxImageTable LoadBase64Images(const std::string& path);

// The picture stored under `name`, or an empty text when there is none. The first call loads
// the table from kBase64ImagesFile; a missing or unreadable file leaves it empty. Never raises.
const std::string& GetBase64Image(const std::string& name);

}  // namespace vx
