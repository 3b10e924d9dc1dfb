#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "uses/VX.BonjourApi.h"

namespace {

using vx::TvxBonjourRoutine;

enum TExit { kNotLoaded = 10, kLoaded = 11, kAssertion = 12 };

// Loads the library in a fresh process whose library search starts at
// `variant`, and ends that process with what happened.
[[noreturn]] void LoadAndExit() {
  try {
    vx::LoadBonjourApi();
  } catch (const vx::EvxAssertionFailed& error) {
    fprintf(stderr, "%s\n", error.what());
    std::_Exit(kAssertion);
  }
  if (!vx::BonjourApiLoaded()) std::_Exit(kNotLoaded);
  for (int i = 0; i < vx::kBonjourRoutineCount; ++i) {
    const auto routine = static_cast<TvxBonjourRoutine>(i);
    const bool bound = vx::BonjourRoutine(routine) != nullptr;
    fprintf(stderr, "%s=%s\n", vx::BonjourRoutineName(routine), bound ? "bound" : "null");
  }
  std::_Exit(kLoaded);
}

struct TLoadCase {
  const char* variant;
  int exitCode;
  const char* output;  // a regular expression over the child's standard error
};

const TLoadCase kLoadCases[] = {
    // The library refuses to load: discovery is silently unavailable.
    {"unloadable", kNotLoaded, "^$"},
    // Avahi lacks DNSServiceGetProperty, which is never called.
    {"avahi", kLoaded,
     "DNSServiceGetProperty=null\nDNSServiceRefSockFD=bound\n(.|\n)*"
     "TXTRecordGetItemAtIndex=bound"},
    {"full", kLoaded, "DNSServiceGetProperty=bound\n"},
    {"no-browse", kAssertion,
     "^Bonjour library routine DNSServiceBrowse not found in libdns_sd.so.1 "
     "\\(VX.BonjourApi.cpp, line [0-9]+\\)"},
};

}  // namespace

TEST(BonjourApiDeathTest, LoadsEachLibraryVariant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const TLoadCase& c : kLoadCases) {
    SCOPED_TRACE(c.variant);
    // The child process is started afresh, so the dynamic linker reads this.
    setenv("LD_LIBRARY_PATH", (std::string(VX_FAKE_DNSSD_DIR "/") + c.variant).c_str(), 1);
    EXPECT_EXIT(LoadAndExit(), testing::ExitedWithCode(c.exitCode), c.output);
  }
}

TEST(BonjourApi, LoadsOnceForEveryThread) {
  std::vector<std::thread> threads;
  std::vector<void*> browse(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 100; ++n) ASSERT_TRUE(vx::BonjourApiLoaded());
      browse[i] = vx::BonjourRoutine(TvxBonjourRoutine::Browse);
    });
  }
  for (auto& thread : threads) thread.join();
  for (void* routine : browse) {
    EXPECT_NE(routine, nullptr);
    EXPECT_EQ(routine, browse[0]);
  }
  EXPECT_TRUE(vx::BonjourRoutineRequired(TvxBonjourRoutine::ProcessResult));
  EXPECT_FALSE(vx::BonjourRoutineRequired(TvxBonjourRoutine::GetProperty));
}
