#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSystem.h"
#include "uses/VX.BonjourApi.h"

namespace {

// Puts the stand-in library's `variant` first in the library search of the
// processes started from now on.
void SearchLibraryIn(const std::string& variant) {
  vxtest::SearchLibrariesIn(std::string(VX_FAKE_DNSSD_DIR "/") + variant);
}

// The child's standard error searched with std::regex: the test framework's own
// expressions are a small subset on Windows.
testing::Matcher<const std::string&> Finds(const std::string& pattern) {
  return testing::Truly(
      [pattern](const std::string& text) { return std::regex_search(text, std::regex(pattern)); });
}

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
  std::string output;  // a regular expression over the child's standard error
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
     "^Bonjour library routine DNSServiceBrowse not found in " +
         std::string(vx::sys::BonjourLibraryName()) + " \\(VX.BonjourApi.cpp, line [0-9]+\\)"},
};

}  // namespace

TEST(BonjourApiDeathTest, LoadsEachLibraryVariant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const TLoadCase& c : kLoadCases) {
    SCOPED_TRACE(c.variant);
    // The child process is started afresh, so its library search sees this.
    SearchLibraryIn(c.variant);
    EXPECT_EXIT(LoadAndExit(), testing::ExitedWithCode(c.exitCode), Finds(c.output));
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
