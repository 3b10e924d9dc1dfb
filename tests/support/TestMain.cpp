#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "uses/VX.MainThread.h"

namespace {

// Death tests in the "threadsafe" style start this binary again. Under
// user-mode emulation the system cannot run it directly, so the new process
// starts through the emulator as the first one did.
void RestartDeathTestsThroughEmulator([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef VX_TEST_EMULATOR
  std::vector<std::string> args = {VX_TEST_EMULATOR,
                                   std::filesystem::read_symlink("/proc/self/exe").string()};
  args.insert(args.end(), argv + 1, argv + argc);
  testing::internal::SetInjectableArgvs(args);
#endif
}

}  // namespace

// Every test binary treats its first thread as the main thread.
int main(int argc, char** argv) {
  RestartDeathTestsThroughEmulator(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  vx::SetMainThread();
  return RUN_ALL_TESTS();
}
