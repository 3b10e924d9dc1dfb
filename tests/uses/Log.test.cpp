#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uses/VX.Log.h"

TEST(DebugLog, FormatsOneLinePerCall) {
  std::vector<std::string> lines;
  vx::SetDebugLogSink([&](std::string_view line) { lines.emplace_back(line); });
  vx::DebugLog("Event %s", "keyDown");
  vx::DebugLog("%d keys", 32);
  vx::SetDebugLogSink({});
  EXPECT_EQ(lines, (std::vector<std::string>{"Event keyDown", "32 keys"}));
}
