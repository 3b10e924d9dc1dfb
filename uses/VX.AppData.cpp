#include "uses/VX.AppData.h"

#include "uses/posix/VX.AppData.POSIX.h"

namespace vx {

std::string GetApplicationDataFolder() {
  std::string folder = posix::UserDataFolder();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace vx
