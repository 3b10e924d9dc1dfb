#include <gtest/gtest.h>

#include "uses/VX.MainThread.h"

// Every test binary treats its first thread as the main thread.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  vx::SetMainThread();
  return RUN_ALL_TESTS();
}
