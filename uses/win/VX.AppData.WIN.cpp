// The per-user roaming application-data folder.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "uses/VX.AppData.h"
#include "uses/win/VX.Unicode.WIN.h"

namespace vx::sys {

std::string UserDataFolder() {
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path))) {
    folder = win::UTF8FromWide(path);
  }
  ::CoTaskMemFree(path);  // also when the call failed
  return folder;
}

}  // namespace vx::sys
