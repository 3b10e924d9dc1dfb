/*
 * Tests the path itself, not its target; a failed lookup gives false.
 */
#include <system_error>

#include "uses/VX.Paths.h"

namespace vx::sys {

bool IsLinkOrJunction(const std::filesystem::path& Path) {
  std::error_code error;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(Path, error));
}

}  // namespace vx::sys
