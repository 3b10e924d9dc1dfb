// How the end-to-end tests start the plug-in: this build's executable, or,
// when VX_PLUGIN_WINDOWS_BUILD names the Windows build's folder, its .exe
// under Wine (tests/wine/run in VX_WINEPREFIX), so that the same tests drive
// the Windows program while the simulators run natively.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/DeckSim.h"
#include "tests/support/NodeTool.h"

namespace vxtest {

// The Windows build's folder; empty when the tests drive this build.
inline std::string WindowsBuild() {
  const char* dir = std::getenv("VX_PLUGIN_WINDOWS_BUILD");
  return dir ? dir : "";
}

inline std::string WinePrefix() {
  const char* prefix = std::getenv("VX_WINEPREFIX");
  return prefix ? prefix : WindowsBuild() + "/wine";
}

// A Unix folder as the Windows program sees it (Wine maps Z: to /).
inline std::string WinePath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + path;
}

// A file or folder as the plug-in under test names it.
inline std::string PluginPath(const std::string& path) {
  return WindowsBuild().empty() ? path : WinePath(path);
}

// The folder of the executable and its Base64Images.txt.
inline std::string PluginDir() {
  return WindowsBuild().empty() ? BinaryDir() : WindowsBuild() + "/bin";
}

// The command that starts the plug-in with `args`.
inline std::vector<std::string> PluginCommand(const std::vector<std::string>& args = {}) {
  std::vector<std::string> command;
  if (WindowsBuild().empty()) {
    command = {BinaryDir() + "/Lyrabell.ESD.Plugin"};
  } else {
    command = {SourceRoot() + "/tests/wine/run", WinePrefix(),
               PluginDir() + "/Lyrabell.ESD.Plugin.exe"};
  }
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// The stand-in DNS-SD library `folder` of the build under test, found first.
inline std::string LibraryPathEntry(const std::string& folder) {
  if (WindowsBuild().empty()) return "LD_LIBRARY_PATH=" + folder;
  return "WINEPATH=" +
         WinePath(WindowsBuild() + "/fake-dnssd/" + folder.substr(folder.rfind('/') + 1));
}

// Options of a simulated host that starts the plug-in in its own folder.
inline TDeckSimOptions LaunchingOptions(std::vector<std::string> env) {
  TDeckSimOptions options;
  options.Launch = true;
  std::vector<std::string> command = PluginCommand();
  options.Executable = command.front();
  options.ExtraArgs.assign(command.begin() + 1, command.end());
  options.Cwd = PluginDir();
  options.Env = std::move(env);
  return options;
}

}  // namespace vxtest
