// Helpers of the discovery tests: the stand-in DNS-SD library's controls, the
// polling threads of the process, and waiting on the main thread's queue.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "tests/bonjour/fake/FakeDnsSd.h"
#include "uses/VX.BonjourApi.h"
#include "uses/VX.MainThread.h"

namespace vx::test {

// The controls of the stand-in library that the DNS-SD binding loaded.
struct TFakeDnsSd {
  TFakeDnsSdBrowseReply BrowseReply = nullptr;
  TFakeDnsSdResolveReply ResolveReply = nullptr;
  TFakeDnsSdSetParts SetParts = nullptr;
  TFakeDnsSdFailNext FailNext = nullptr;
  TFakeDnsSdStat Stat = nullptr;
  TFakeDnsSdResolveInterface ResolveInterface = nullptr;
  TFakeDnsSdMisuse Misuse = nullptr;

  // False unless the binding loaded the stand-in (LD_LIBRARY_PATH set by ctest).
  bool Load() {
    if (!BonjourApiLoaded()) return false;
    void* library = dlopen("libdns_sd.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!library) return false;
    BrowseReply = reinterpret_cast<TFakeDnsSdBrowseReply>(dlsym(library, "FakeDnsSdBrowseReply"));
    ResolveReply =
        reinterpret_cast<TFakeDnsSdResolveReply>(dlsym(library, "FakeDnsSdResolveReply"));
    SetParts = reinterpret_cast<TFakeDnsSdSetParts>(dlsym(library, "FakeDnsSdSetParts"));
    FailNext = reinterpret_cast<TFakeDnsSdFailNext>(dlsym(library, "FakeDnsSdFailNext"));
    Stat = reinterpret_cast<TFakeDnsSdStat>(dlsym(library, "FakeDnsSdStat"));
    ResolveInterface =
        reinterpret_cast<TFakeDnsSdResolveInterface>(dlsym(library, "FakeDnsSdResolveInterface"));
    Misuse = reinterpret_cast<TFakeDnsSdMisuse>(dlsym(library, "FakeDnsSdMisuse"));
    dlclose(library);  // the binding keeps it loaded
    return BrowseReply && ResolveReply && SetParts && FailNext && Stat && ResolveInterface &&
           Misuse;
  }
};

// Threads of this process named `name`.
inline int ThreadsNamed(const std::string& name) {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  closedir(tasks);
  return count;
}

inline int PollingThreads() {
  return ThreadsNamed("vxBojourThread");
}

// Runs the main thread's queue until `done` holds or `seconds` have passed.
inline bool PumpUntil(const std::function<bool()>& done, int seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    CheckSynchronize(10);
  }
  return true;
}

}  // namespace vx::test
