/*
 * Strips trailing slashes from the system's folder but keeps a lone "/".
 */
#include "uses/VX.AppData.h"

namespace vx {

std::string GetApplicationDataFolder() {
  std::string folder = sys::UserDataFolder();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace vx
