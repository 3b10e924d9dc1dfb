// Helpers of the discovery tests: the stand-in DNS-SD library's controls, the
// polling threads of the process, and waiting on the main thread's queue.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "tests/bonjour/fake/FakeDnsSd.h"
#include "tests/support/TestSystem.h"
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

  // False unless the binding loaded the stand-in (its folder put first in the
  // library search by ctest). Opening the library again finds the loaded one.
  bool Load() {
    if (!BonjourApiLoaded()) return false;
    void* library = sys::OpenBonjourLibrary();
    if (!library) return false;
    const auto find = [library]<typename T>(T& routine, const char* name) {
      routine = reinterpret_cast<T>(sys::FindBonjourSymbol(library, name));
    };
    find(BrowseReply, "FakeDnsSdBrowseReply");
    find(ResolveReply, "FakeDnsSdResolveReply");
    find(SetParts, "FakeDnsSdSetParts");
    find(FailNext, "FakeDnsSdFailNext");
    find(Stat, "FakeDnsSdStat");
    find(ResolveInterface, "FakeDnsSdResolveInterface");
    find(Misuse, "FakeDnsSdMisuse");
    sys::CloseBonjourLibrary(library);  // the binding keeps it loaded
    return BrowseReply && ResolveReply && SetParts && FailNext && Stat && ResolveInterface &&
           Misuse;
  }
};

// The DNS-SD polling threads of this process.
inline int PollingThreads() {
  return vxtest::ThreadsNamed("vxBojourThread");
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
