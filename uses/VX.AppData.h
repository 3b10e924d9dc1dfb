// The user's application-data folder, under which programs keep their own files.
#pragma once

#include <string>

namespace vx {

// The folder without a trailing separator; empty when it cannot be determined.
std::string GetApplicationDataFolder();

namespace sys {

// The system half: the user's (roaming) application-data folder; empty when unknown.
std::string UserDataFolder();

}  // namespace sys
}  // namespace vx
