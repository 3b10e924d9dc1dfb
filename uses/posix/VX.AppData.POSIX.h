#pragma once

#include <string>

namespace vx::posix {

// $XDG_DATA_HOME when it is an absolute path, else the home folder's ".local/share";
// empty when neither is known.
std::string UserDataFolder();

}  // namespace vx::posix
