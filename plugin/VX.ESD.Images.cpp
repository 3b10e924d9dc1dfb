/*
 * Turns the picture file's text into a table and serves lookups from one shared copy. The first
 * GetBase64Image call fills that copy through LoadBase64Images, which passes the whole file to
 * ParseBase64Images. Nothing changes the table afterwards, so the references handed out stay
 * valid.
 */
#include "plugin/VX.ESD.Images.h"

#include <fstream>

#include "uses/VX.Paths.h"

namespace vx {
namespace {

constexpr std::string_view kUTF8ByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

TvxImageTable ParseBase64Images(std::string_view text) {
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
    // A picture holds no colon, so the name runs to the last one.
    const std::size_t colon = line.rfind(':');
    // A line "a:b:XYZ" stores "XYZ" under "a:b".
    if (colon != std::string_view::npos) {
      table.try_emplace(std::string(line.substr(0, colon)), line.substr(colon + 1));
    }
  }
  return table;
}

TvxImageTable LoadBase64Images(const std::string& path) {
  // Opened at its end so that tellg gives the size, and in binary so that this size matches the
  // bytes read.
  std::ifstream file(PathFromUTF8(path), std::ios::binary | std::ios::ate);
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
      // An exception leaving the initialiser would make the next call load again; caught here, a
      // failed load is final.
      return TvxImageTable();
    }
  }();
  static const std::string empty;
  const auto entry = table.find(name);
  return entry == table.end() ? empty : entry->second;
}

}  // namespace vx
