// The fixture of the named-mutex tests, shared by the neutral tests and those of the
// system's own half: each test keeps its mutexes in a namespace of its own where the
// system allows one.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "tests/support/TestSystem.h"
#include "uses/VX.Mutex.h"

class MutexTest : public testing::Test {
 protected:
  // Probed from a thread of its own: a Windows mutex is recursive per thread
  // across all of its handles.
  static bool LockedElsewhere(const std::string& name) {
    return std::async(std::launch::async,
                      [&name] {
                        vx::TvxRef<vx::TvxMutex> probe = vx::TvxMutex::Create(name);
                        return probe && !probe->Lock(0);
                      })
        .get();
  }

  vxtest::TMutexNamespace FNamespace;
  // The folder of the lock files; empty where there are none.
  const std::string& FDir = FNamespace.Folder();
};
