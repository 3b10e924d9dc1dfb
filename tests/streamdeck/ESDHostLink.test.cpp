// The WebSocket transport alone, against a host on a real loopback socket that reads
// nothing until resumed: what waits in the outbox, and what its bound does.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "streamdeck/ESDHostLink.h"
#include "tests/support/PollUntil.h"
#include "tests/support/StalledHost.h"

namespace {

using vxtest::TStalledHost;

// More than the sockets hold: a frame after it waits in the outbox, and it stays the
// frame being written until the host reads.
const std::string kBlocker(6 * 1024 * 1024, 'b');

// The frames as a failure shows them: the blocker by name.
std::vector<std::string> Shown(std::vector<std::string> frames) {
  for (std::string& frame : frames) {
    if (frame == kBlocker) frame = "<blocker>";
  }
  return frames;
}

// What the link reported, from whichever thread.
struct TReports {
  std::mutex Lock;
  std::vector<std::string> Errors;  // "type : message - text"
  std::atomic<int> Disconnections{0};

  TESDHostLink::THandlers Handlers() {
    TESDHostLink::THandlers handlers;
    handlers.OnHandshakeLine = [](const std::string&) {};
    handlers.OnHandshakeDone = [] {};
    handlers.OnUpgrade = [] {};
    handlers.OnMessage = [](const std::string&) {};
    handlers.OnPing = [](std::string_view) {};
    handlers.OnError = [this](const std::string& type, const std::string& message,
                              const std::string& text) {
      std::lock_guard lock(Lock);
      Errors.push_back(type + " : " + message + " - " + text);
    };
    handlers.OnDisconnected = [this] { ++Disconnections; };
    return handlers;
  }
};

// A keyed frame replaces the unsent frame of its key where that one waits; frames
// without a key are never replaced.
TEST(ESDHostLink, AKeyedFrameReplacesTheUnsentOneWhereItWaits) {
  TStalledHost host;
  TReports reports;
  TESDHostLink link(reports.Handlers(), 64 * 1024 * 1024);
  link.Connect("127.0.0.1", static_cast<uint16_t>(host.Port()), "/");
  ASSERT_TRUE(link.Connected());

  link.WriteText(kBlocker);
  const struct {
    const char* text;
    const char* key;
  } kWrites[] = {
      {"a1", "A"}, {"u1", ""},  {"b1", "B"}, {"a2", "A"}, {"u1", ""},
      {"b2", "B"}, {"c1", "C"}, {"a3", "A"}, {"u2", ""},
  };
  for (const auto& write : kWrites) link.WriteText(write.text, write.key);
  host.Resume();

  const std::vector<std::string> expected = {"<blocker>", "a3", "u1", "b2", "u1", "c1", "u2"};
  EXPECT_EQ(Shown(host.WaitForFrames(expected.size())), expected);

  // Once sent, a key's next frame is a frame of its own.
  link.WriteText("a4", "A");
  const std::vector<std::string> frames = host.WaitForFrames(expected.size() + 1);
  ASSERT_EQ(frames.size(), expected.size() + 1);
  EXPECT_EQ(frames.back(), "a4");
  EXPECT_EQ(reports.Disconnections, 0);
}

// The bound counts the frame being written and every frame that waits; a replacement
// counts only what it adds. A frame past the bound ends the link once.
TEST(ESDHostLink, AFramePastTheOutboxBoundEndsTheLink) {
  TStalledHost host;
  TReports reports;
  const std::size_t limit = kBlocker.size() + 1000;
  TESDHostLink link(reports.Handlers(), limit);
  link.Connect("127.0.0.1", static_cast<uint16_t>(host.Port()), "/");
  ASSERT_TRUE(link.Connected());

  link.WriteText(kBlocker);
  link.WriteText(std::string(600, 'k'), "K");
  link.WriteText(std::string(900, 'k'), "K");  // replaces: the outbox grows by 300
  EXPECT_TRUE(link.Connected());
  EXPECT_THROW(link.WriteText(std::string(200, 'x'), "X"), EESDConnectionError);

  EXPECT_FALSE(link.Connected());
  EXPECT_TRUE(vxtest::PollUntil([&] { return reports.Disconnections == 1; }));
  {
    std::lock_guard lock(reports.Lock);
    ASSERT_EQ(reports.Errors.size(), 1u);
    EXPECT_NE(reports.Errors[0].find(std::to_string(limit)), std::string::npos)
        << reports.Errors[0];
  }
  EXPECT_THROW(link.WriteText("late"), EESDConnectionError);
  host.Resume();
  EXPECT_TRUE(host.WaitForEnd());
  EXPECT_EQ(reports.Disconnections, 1);
}

}  // namespace
