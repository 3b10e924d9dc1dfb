// The user's application-data folder, under which programs keep their own files.
#pragma once

#include <string>

namespace vx {

// The folder without a trailing separator; empty when it cannot be determined.
std::string GetApplicationDataFolder();

}  // namespace vx
