#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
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

namespace {

// A write that waits at its gate until the test opens it, as a pipe nobody reads does.
class TGatedWrite {
 public:
  bool Write(std::string_view line) {
    std::unique_lock guard(FLock);
    ++FWaiting;
    FChanged.notify_all();
    FChanged.wait(guard, [this] { return FOpen; });
    --FWaiting;
    FLines.emplace_back(line);
    return !line.starts_with("fail");
  }
  // True once a write waits at the gate.
  bool WaitForWriter() {
    std::unique_lock guard(FLock);
    return FChanged.wait_for(guard, std::chrono::seconds(20), [this] { return FWaiting > 0; });
  }
  void Open() {
    std::lock_guard guard(FLock);
    FOpen = true;
    FChanged.notify_all();
  }
  std::vector<std::string> Lines() {
    std::lock_guard guard(FLock);
    return FLines;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FWaiting = 0;
  bool FOpen = false;
  std::vector<std::string> FLines;
};

}  // namespace

// A reader that does not keep up never stops the callers: what does not fit is dropped and
// counted, and the count is written once the reader takes lines again.
TEST(DebugLog, AStuckReaderNeverStopsTheCallers) {
  TGatedWrite gate;
  constexpr size_t kLimit = 64 * 10;  // ten lines of 64 bytes
  vx::TvxLogWriter writer([&](std::string_view line) { return gate.Write(line); }, kLimit);
  writer.Add("first");
  ASSERT_TRUE(gate.WaitForWriter());  // the writer waits on the first line

  constexpr int kThreads = 4, kLinesEach = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&writer, t] {
      for (int i = 0; i < kLinesEach; ++i) {
        std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i);
        line.resize(64, '.');
        writer.Add(std::move(line));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();  // every caller returned
  EXPECT_FALSE(writer.Flush(std::chrono::milliseconds(50)));

  gate.Open();
  ASSERT_TRUE(writer.Flush(std::chrono::seconds(20)));
  const std::vector<std::string> lines = gate.Lines();
  // The first line, the ten that fitted, then the note of the others.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines.front(), "first");
  EXPECT_EQ(lines.back(), std::to_string(kThreads * kLinesEach - 10) + " log lines dropped");

  // Afterwards lines flow again, in order.
  writer.Add("after");
  ASSERT_TRUE(writer.Flush(std::chrono::seconds(20)));
  EXPECT_EQ(gate.Lines().back(), "after");
}

// A write that fails loses its line only; the lines after it are written.
TEST(DebugLog, AFailedWriteDropsItsLineOnly) {
  TGatedWrite gate;
  gate.Open();
  {
    vx::TvxLogWriter writer([&](std::string_view line) { return gate.Write(line); }, 1024);
    for (const char* line : {"one", "fail two", "three"}) writer.Add(line);
    ASSERT_TRUE(writer.Flush(std::chrono::seconds(20)));
    writer.Add("four");  // written before the writer ends
  }
  EXPECT_EQ(gate.Lines(), (std::vector<std::string>{"one", "fail two", "three", "four"}));
}

TEST(DebugLog, ExcerptsCutAtACharacterBoundary) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::string text;
    size_t limit;
    std::string expected;
  } const cases[] = {
      {"short", 5, "short"},
      {"abcdef", 3, "abc\xE2\x80\xA6 (6 bytes)"},
      {"ab" + euro + "cd", 2, "ab\xE2\x80\xA6 (7 bytes)"},
      {"ab" + euro + "cd", 3, "ab\xE2\x80\xA6 (7 bytes)"},
      {"ab" + euro + "cd", 4, "ab\xE2\x80\xA6 (7 bytes)"},
      {"ab" + euro + "cd", 5, "ab" + euro + "\xE2\x80\xA6 (7 bytes)"},
      // No UTF-8: cut where the limit falls.
      {std::string("a\x80\x80\x80\x80\x80", 6), 4,
       std::string("a\x80\x80\x80") + "\xE2\x80\xA6 (6 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(vx::LogExcerpt(c.text, c.limit), c.expected);
  }
}

TEST(DebugLog, ALongLineIsCut) {
  std::vector<std::string> lines;
  vx::SetDebugLogSink([&](std::string_view line) { lines.emplace_back(line); });
  vx::DebugLogLine(std::string(1 << 20, 'x'));
  vx::SetDebugLogSink({});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LE(lines[0].size(), vx::kLogLineLimit);
  EXPECT_TRUE(lines[0].ends_with(" (1048576 bytes)")) << lines[0].substr(lines[0].size() - 40);
}
