#include "plugin/VX.ESD.Images.h"

#include <fstream>

#include "plugin/VX.ESD.Regex.h"

namespace vx {
namespace {

constexpr std::string_view kUTF8ByteOrderMark = "\xEF\xBB\xBF";

// Both groups are greedy, so the name runs to the last colon.
constexpr std::string_view kLinePattern = R"((?<Name>.*):(?<Image>.*))";

}  // namespace

TvxImageTable ParseBase64Images(std::string_view text) {
  static const TvxRegex pattern(kLinePattern);
  static const int name = pattern.GroupNumber("Name");
  static const int image = pattern.GroupNumber("Image");

  if (text.starts_with(kUTF8ByteOrderMark)) text.remove_prefix(kUTF8ByteOrderMark.size());
  TvxImageTable table;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
      text.remove_prefix(end + (crlf ? 2 : 1));
    }
    try {
      if (const auto match = pattern.Find(line)) {
        table.try_emplace(std::string(match->Group(name)), match->Group(image));
      }
    } catch (const EvxRegexError&) {
      // A line the engine gives up on holds no usable picture.
    }
  }
  return table;
}

TvxImageTable LoadBase64Images(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return {};
  const std::streamoff size = file.tellg();
  if (size < 0) return {};
  std::string content(static_cast<std::size_t>(size), '\0');
  file.seekg(0);
  if (!file.read(content.data(), size)) return {};
  return ParseBase64Images(content);
}

const std::string& GetBase64Image(const std::string& name) {
  static const TvxImageTable table = [] {
    try {
      return LoadBase64Images(kBase64ImagesFile);
    } catch (const std::exception&) {
      return TvxImageTable();
    }
  }();
  static const std::string empty;
  const auto entry = table.find(name);
  return entry == table.end() ? empty : entry->second;
}

}  // namespace vx
