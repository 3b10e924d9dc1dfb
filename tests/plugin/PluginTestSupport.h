// Helpers of the end-to-end tests that run the plug-in with discovery: a
// folder per test for the single-instance lock, the image cache and the
// network of the stand-in DNS-SD library, and reading the host's frames.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "plugin/VX.ESD.Images.h"
#include "tests/support/DeckSim.h"

#ifndef VX_FAKE_NETWORK_DIR
#error "VX_FAKE_NETWORK_DIR names the stand-in DNS-SD library with a network"
#endif

namespace vxtest {

inline std::string PluginExecutable() {
  return BinaryDir() + "/Lyrabell.ESD.Plugin";
}

// The base64 text of a key picture, as the plug-in reads it.
inline std::string Picture(const std::string& name) {
  static const vx::TvxImageTable table =
      vx::LoadBase64Images(BinaryDir() + "/" + vx::kBase64ImagesFile);
  const auto entry = table.find(name);
  return entry == table.end() ? std::string() : entry->second;
}

// The services the plug-in's DNS-SD library sees, kept in a file that the library reads.
class TFakeNetwork {
 public:
  explicit TFakeNetwork(std::string path) : FPath(std::move(path)) { Write(); }

  const std::string& Path() const { return FPath; }

  void Publish(const std::string& name, const std::string& host, int port) {
    FServices[name] = {host, port};
    Write();
  }
  void Withdraw(const std::string& name) {
    FServices.erase(name);
    Write();
  }

 private:
  // Replaced by renaming, so that the library never reads half a file.
  void Write() {
    const std::string next = FPath + ".next";
    {
      std::ofstream file(next, std::ios::trunc);
      for (const auto& [name, where] : FServices) {
        file << name << '\t' << where.first << '\t' << where.second << '\n';
      }
    }
    std::filesystem::rename(next, FPath);
  }

  std::string FPath;
  std::map<std::string, std::pair<std::string, int>> FServices;
};

// A folder of its own for one run of the plug-in.
class TPluginFolder {
 public:
  TPluginFolder() {
    std::string pattern = testing::TempDir() + "plugin-keys-XXXXXX";
    if (::mkdtemp(pattern.data())) FPath = pattern;
  }
  ~TPluginFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TPluginFolder(const TPluginFolder&) = delete;
  TPluginFolder& operator=(const TPluginFolder&) = delete;

  const std::string& Path() const { return FPath; }

  // The plug-in's environment: its own lock folder and image cache, and the stand-in
  // DNS-SD library on the network of `network`.
  std::vector<std::string> Env(const TFakeNetwork& network) const {
    return {"XDG_RUNTIME_DIR=" + FPath, "XDG_DATA_HOME=" + FPath + "/data",
            std::string("LD_LIBRARY_PATH=") + VX_FAKE_NETWORK_DIR,
            "VX_FAKE_DNSSD_NETWORK=" + network.Path()};
  }

 private:
  std::string FPath;
};

// The "data:" value a setImage frame carries for a picture.
inline std::string ImageValue(const std::string& pictureName) {
  const std::string picture = Picture(pictureName);
  return picture.empty() ? std::string() : "data:image/png;base64," + picture;
}

}  // namespace vxtest
