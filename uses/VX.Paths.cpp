/*
 * Converts names between UTF-8 text and paths through char8_t, which std::filesystem reads as
 * UTF-8 on every platform.
 */
#include "uses/VX.Paths.h"

namespace vx {

std::filesystem::path PathFromUTF8(std::string_view Text) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(Text.data()), Text.size()));
}

std::string UTF8FromPath(const std::filesystem::path& Path) {
  const std::u8string text = Path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace vx
