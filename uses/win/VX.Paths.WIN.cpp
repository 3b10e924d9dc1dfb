// The standard library of this tool chain knows no links on Windows (is_symlink is
// always false); the file's own attributes do, for symbolic links and junctions alike.
#include <windows.h>

#include "uses/VX.Paths.h"

namespace vx::sys {

bool IsLinkOrJunction(const std::filesystem::path& Path) {
  const DWORD attributes = ::GetFileAttributesW(Path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace vx::sys
