// The real executable against the simulated host: start-up, the single
// instance, registration, keys and their pictures, link errors and signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/VX.ESD.Images.h"
#include "plugin/VX.ESD.Plugin.h"
#include "tests/support/DeckSim.h"
#include "tests/support/PluginLaunch.h"
#include "uses/VX.Log.h"

extern char** environ;

using vx::TvxJSONValue;
using vxtest::MemberText;
using vxtest::TDeckSim;
using vxtest::TDeckSimOptions;

namespace {

const vx::TvxImageTable& Pictures() {
  static const vx::TvxImageTable table =
      vx::LoadBase64Images(vxtest::PluginDir() + "/" + vx::kBase64ImagesFile);
  return table;
}

std::string Picture(const std::string& name) {
  const auto entry = Pictures().find(name);
  return entry == Pictures().end() ? std::string() : entry->second;
}

TvxJSONValue Event(const char* event, const std::string& context, const std::string& action) {
  return TvxJSONValue::Object()
      .AddPair("event", event)
      .AddPair("context", context)
      .AddPair("action", action);
}

std::string GetSettingsFrame(const std::string& context) {
  return R"({"event":"getSettings","context":")" + context + R"("})";
}

std::string SetImageFrame(const std::string& context, const std::string& picture) {
  return R"({"event":"setImage","context":")" + context + R"(","payload":{"target":0,"image":")" +
         (picture.empty() ? "" : "data:image/png;base64," + picture) + R"("}})";
}

std::string SetTitleFrame(const std::string& context, const std::string& title) {
  return R"({"event":"setTitle","context":")" + context + R"(","payload":{"target":0,"title":")" +
         title + R"("}})";
}

// The raw text of the plug-in's next frame; empty on time-out.
std::string NextFrame(TDeckSim& sim) {
  const auto line = sim.NextMessage();
  return line ? MemberText(*line, "raw") : std::string();
}

// Runs the executable with `arguments` and waits for it; its exit code, or -1 when it was
// killed by a signal or did not end within the deadline.
int RunPlugin(const std::vector<std::string>& arguments, const std::string& runtimeDir) {
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtimeDir,
                                  "XDG_DATA_HOME=" + runtimeDir + "/data"};
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view name(*entry);
    if (name.starts_with("XDG_RUNTIME_DIR=") || name.starts_with("XDG_DATA_HOME=")) continue;
    env.emplace_back(*entry);
  }
  const std::vector<std::string> command = vxtest::PluginCommand(arguments);
  std::vector<std::string> argv = vxtest::LaunchCommand(command.front());
  argv.insert(argv.end(), command.begin() + 1, command.end());
  std::vector<char*> argvPointers, envPointers;
  for (std::string& a : argv) argvPointers.push_back(a.data());
  argvPointers.push_back(nullptr);
  for (std::string& e : env) envPointers.push_back(e.data());
  envPointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, vxtest::PluginDir().c_str());
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argvPointers[0], &actions, nullptr, argvPointers.data(),
                                 envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return -1;

  const auto deadline = std::chrono::steady_clock::now() + vxtest::kWaitDeadline;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PluginEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "plugin-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    FRuntimeDir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(FRuntimeDir, ignored);
  }

  // A host that starts the plug-in, each test with its own single-instance lock folder.
  TDeckSimOptions Launching() const {
    // The remote client keeps its image cache under the data folder.
    return vxtest::LaunchingOptions(
        {"XDG_RUNTIME_DIR=" + FRuntimeDir, "XDG_DATA_HOME=" + FRuntimeDir + "/data"});
  }

  TDeckSimOptions Listening() const {
    TDeckSimOptions options;
    options.Env = {"XDG_RUNTIME_DIR=" + FRuntimeDir};
    return options;
  }

  // Starts the plug-in and waits for its registration, which it takes off the frame list.
  void StartRegistered(TDeckSim& sim) {
    const auto registered = sim.WaitForEvent("registered");
    ASSERT_TRUE(registered);
    ASSERT_EQ(NextFrame(sim), MemberText(*registered, "raw"));
  }

  std::string FRuntimeDir;
};

TEST_F(PluginEndToEnd, RegistersWithTheExactFrame) {
  TDeckSim sim(Launching());
  const auto registered = sim.WaitForEvent("registered");
  ASSERT_TRUE(registered);
  const std::string expected = R"({"event":"registerPlugin","uuid":")" + sim.PluginUUID() + R"("})";
  EXPECT_EQ(MemberText(*registered, "raw"), expected);
  EXPECT_EQ(NextFrame(sim), expected);  // the first frame on the link
  const TvxJSONValue* ok = registered->Find("ok");
  EXPECT_TRUE(ok && ok->AsBoolean());
}

TEST_F(PluginEndToEnd, SecondCopyEndsAtOnceAndLeavesTheFirstRunning) {
  TDeckSim first(Launching());
  ASSERT_NO_FATAL_FAILURE(StartRegistered(first));

  TDeckSim second(Launching());
  const auto exit = second.WaitForEvent("exit");
  ASSERT_TRUE(exit);
  EXPECT_EQ(MemberText(*exit, "code"), "0");
  for (const TvxJSONValue& line : second.Tool().Lines()) {
    EXPECT_NE(MemberText(line, "event"), "connected") << "the second copy contacted its host";
  }

  ASSERT_TRUE(first.SendEvent(Event("willAppear", "K1", vx::kActionNextSlide)));
  EXPECT_EQ(NextFrame(first), GetSettingsFrame("K1"));
}

TEST_F(PluginEndToEnd, StartFailuresEndWithTheirExitCodes) {
  TDeckSim sim(Listening());
  const std::string port = std::to_string(sim.Port());
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int exitCode;
  };
  const Case cases[] = {
      {"no -info", {"-port", port, "-pluginUUID", "U", "-registerEvent", "registerPlugin"}, 0},
      {"port 0", {"-port", "0", "-pluginUUID", "U", "-registerEvent", "r", "-info", "{}"}, 0},
      {"port not a number",
       {"-port", "x1", "-pluginUUID", "U", "-registerEvent", "r", "-info", "{}"},
       0},
      {"an option twice",
       {"-port", port, "-pluginUUID", "U", "-registerEvent", "r", "-info", "{}", "-PORT", port},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunPlugin(c.arguments, FRuntimeDir), c.exitCode);
  }
  // A round trip through the simulator lets any pending connection show up first.
  sim.Tool().Send(TvxJSONValue::Object().AddPair("cmd", "messages").AddPair("id", 999));
  ASSERT_TRUE(sim.Tool().WaitFor([](const TvxJSONValue& line) {
    return MemberText(line, "event") == "done" && MemberText(line, "id") == "999";
  }));
  for (const TvxJSONValue& line : sim.Tool().Lines()) {
    EXPECT_NE(MemberText(line, "event"), "connected") << "a refused start contacted the host";
  }
}

TEST_F(PluginEndToEnd, NoHostListeningEndsWithZero) {
  int port = 0;
  {
    TDeckSim gone(Listening());
    port = gone.Port();
  }
  EXPECT_EQ(RunPlugin({"-port", std::to_string(port), "-pluginUUID", "U", "-registerEvent",
                       "registerPlugin", "-info", "{}"},
                      FRuntimeDir),
            0);
}

TEST_F(PluginEndToEnd, VisibleKeyAsksForSettingsAndShowsItsOfflinePicture) {
  TDeckSim sim(Launching());
  ASSERT_NO_FATAL_FAILURE(StartRegistered(sim));
  ASSERT_FALSE(Picture("nextslide_offline").empty());

  ASSERT_TRUE(sim.SendEvent(Event("willAppear", "K1", vx::kActionNextSlide)));
  EXPECT_EQ(NextFrame(sim), GetSettingsFrame("K1"));
  EXPECT_EQ(NextFrame(sim), SetImageFrame("K1", Picture("nextslide_offline")));

  // A refresh sends only what changed: the key that appears, the screen keys their offline
  // look too, and nothing again to the key already drawn.
  ASSERT_TRUE(sim.SendEvent(Event("willAppear", "K2", vx::kActionLogo)));
  EXPECT_EQ(NextFrame(sim), GetSettingsFrame("K2"));
  EXPECT_EQ(NextFrame(sim), SetImageFrame("K2", Picture("logo_offline")));

  // A key that disappears is no longer drawn.
  ASSERT_TRUE(sim.SendEvent(Event("willDisappear", "K2", vx::kActionLogo)));
  ASSERT_TRUE(sim.SendEvent(Event("willAppear", "K3", vx::kActionLivePreview)));
  EXPECT_EQ(NextFrame(sim), GetSettingsFrame("K3"));
  EXPECT_EQ(NextFrame(sim), SetImageFrame("K3", Picture("live_offline")));
}

TEST_F(PluginEndToEnd, GotoKeysShowTheirStoredNumberInTheTitle) {
  TDeckSim sim(Launching());
  ASSERT_NO_FATAL_FAILURE(StartRegistered(sim));

  // Without a stored number the title is "Goto"; the host then answers getSettings with the
  // stored document, and the key shows its number.
  TvxJSONValue appear = Event("willAppear", "G1", vx::kActionGotoSlide);
  appear.AddPair("payload",
                 TvxJSONValue::Object().AddPair("settings", TvxJSONValue::Object()
                                                                .AddPair("command", "slide")
                                                                .AddPair("value", "12")
                                                                .AddPair("context", "G1")));
  ASSERT_TRUE(sim.SendEvent(appear));
  EXPECT_EQ(NextFrame(sim), GetSettingsFrame("G1"));
  // When the answer comes before the first title has left, the newer one takes its place;
  // otherwise both titles arrive. The unchanged picture is not sent again.
  EXPECT_EQ(NextFrame(sim), SetImageFrame("G1", Picture("gotoslide_offline")));
  const std::string title = NextFrame(sim);
  if (title == SetTitleFrame("G1", "Goto")) {
    EXPECT_EQ(NextFrame(sim), SetTitleFrame("G1", "Goto 12"));
  } else {
    EXPECT_EQ(title, SetTitleFrame("G1", "Goto 12"));
  }

  // The goto-schedule key uses the shorter picture stem.
  ASSERT_TRUE(sim.SendEvent(Event("willDisappear", "G1", vx::kActionGotoSlide)));
  ASSERT_TRUE(sim.SendEvent(Event("willAppear", "S1", vx::kActionGotoSchedule)));
  // A picture of G1 that had already left may still be followed by its newer one.
  const auto nextOfS1 = [&sim] {
    std::string frame;
    do {
      frame = NextFrame(sim);
    } while (frame.find(R"("context":"G1")") != std::string::npos);
    return frame;
  };
  EXPECT_EQ(nextOfS1(), GetSettingsFrame("S1"));
  EXPECT_EQ(nextOfS1(), SetImageFrame("S1", Picture("gotosched_offline")));
  EXPECT_EQ(nextOfS1(), SetTitleFrame("S1", "Goto"));
}

TEST_F(PluginEndToEnd, UnknownActionGetsItsSettingsRequestedAndNothingElse) {
  TDeckSim sim(Launching());
  ASSERT_NO_FATAL_FAILURE(StartRegistered(sim));

  ASSERT_TRUE(sim.SendEvent(Event("willAppear", "U1", "com.example.other.action")));
  ASSERT_TRUE(sim.SendEvent(Event("KeyDown", "U1", "com.example.other.action")));
  ASSERT_TRUE(sim.SendEvent(Event("willAppear", "K1", vx::kActionPlay)));
  EXPECT_EQ(NextFrame(sim), GetSettingsFrame("U1"));
  EXPECT_EQ(NextFrame(sim), GetSettingsFrame("K1"));
  EXPECT_EQ(NextFrame(sim), SetImageFrame("K1", Picture("play_offline")));
  EXPECT_TRUE(sim.Tool().WaitFor([](const TvxJSONValue& line) {
    return MemberText(line, "event") == "log" && MemberText(line, "line") == "Event KeyDown";
  }));
}

// A plug-in lives as long as its host link. Whichever way the link ends, the process ends
// normally and frees the single-instance lock for the copy that a new host starts.
TEST_F(PluginEndToEnd, TheEndOfTheHostLinkEndsTheProcess) {
  const struct {
    const char* what;
    std::function<bool(TDeckSim&)> end;
    const char* closeCode;  // what the host saw; empty: not checked
  } kCases[] = {
      {"the host closes the link", [](TDeckSim& sim) { return sim.Close(1001, "restart"); },
       "1001"},
      {"the host vanishes", [](TDeckSim& sim) { return sim.Terminate(); }, ""},
      {"the plug-in closes it after a bad frame",
       [](TDeckSim& sim) { return sim.SendRaw("this is not JSON"); }, "1008"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TDeckSim sim(Launching());
    ASSERT_NO_FATAL_FAILURE(StartRegistered(sim));
    ASSERT_TRUE(sim.SendEvent(Event("willAppear", "K1", vx::kActionNextSlide)));
    EXPECT_EQ(NextFrame(sim), GetSettingsFrame("K1"));

    ASSERT_TRUE(c.end(sim));
    const auto exit = sim.WaitForEvent("exit");
    ASSERT_TRUE(exit);
    EXPECT_EQ(MemberText(*exit, "code"), "0");
    const TvxJSONValue* killedBy = exit->Find("signal");
    EXPECT_TRUE(killedBy && killedBy->IsNull());
    if (*c.closeCode) {
      const auto closed = sim.WaitForEvent("closed");
      ASSERT_TRUE(closed);
      EXPECT_EQ(MemberText(*closed, "code"), c.closeCode);
    }

    TDeckSim next(Launching());
    ASSERT_NO_FATAL_FAILURE(StartRegistered(next));
    // Windows has no termination signal: its host ends the process outright.
    if (!vxtest::WindowsBuild().empty()) continue;
    ASSERT_TRUE(next.Kill("SIGTERM"));
    ASSERT_TRUE(next.WaitForEvent("exit"));
  }
}

// The log never holds the plug-in up. With its standard error a pipe that nobody reads,
// a flood of events fills the pipe many times over, and the plug-in still answers the
// host, and still ends cleanly with its link.
TEST_F(PluginEndToEnd, AStandardErrorNobodyReadsNeverStopsThePlugin) {
  TDeckSimOptions options = Launching();
  options.PluginStderr = "unread";
  TDeckSim sim(options);
  ASSERT_NO_FATAL_FAILURE(StartRegistered(sim));
  // Every frame is logged: about 1 KB each.
  const std::string note(900, 'n');
  for (int i = 0; i < 600; ++i) {
    ASSERT_TRUE(
        sim.SendEvent(Event("sendToPlugin", "K" + std::to_string(i), vx::kActionLB)
                          .AddPair("payload", TvxJSONValue::Object().AddPair("note", note))));
  }
  ASSERT_TRUE(sim.Ping("still there"));
  EXPECT_TRUE(sim.WaitForEvent("pong"));
  ASSERT_TRUE(sim.SendEvent(Event("willAppear", "LAST", vx::kActionNextSlide)));
  EXPECT_TRUE(sim.WaitForMessage([](const TvxJSONValue& message) {
    return MemberText(message, "event") == "getSettings" &&
           MemberText(message, "context") == "LAST";
  }));

  ASSERT_TRUE(sim.Close(1001, "restart"));
  const auto exit = sim.WaitForEvent("exit");
  ASSERT_TRUE(exit);
  EXPECT_EQ(MemberText(*exit, "code"), "0");
}

// The host's end of the standard-error pipe may close before its socket: the failed log
// writes are dropped, and the end of the link still ends the process cleanly.
TEST_F(PluginEndToEnd, AClosedStandardErrorNeitherEndsNorStopsThePlugin) {
  TDeckSimOptions options = Launching();
  options.PluginStderr = "closed";
  TDeckSim sim(options);
  ASSERT_NO_FATAL_FAILURE(StartRegistered(sim));
  ASSERT_TRUE(sim.SendEvent(Event("willAppear", "K1", vx::kActionNextSlide)));
  EXPECT_EQ(NextFrame(sim), GetSettingsFrame("K1"));

  ASSERT_TRUE(sim.Close(1001, "restart"));
  const auto exit = sim.WaitForEvent("exit");
  ASSERT_TRUE(exit);
  EXPECT_EQ(MemberText(*exit, "code"), "0");
  const TvxJSONValue* killedBy = exit->Find("signal");
  EXPECT_TRUE(killedBy && killedBy->IsNull()) << vx::WriteJSON(*exit);
}

// A large frame from the host (an inspector's payload) is logged cut, with its size.
TEST_F(PluginEndToEnd, ALargeFrameIsLoggedCut) {
  TDeckSim sim(Launching());
  ASSERT_NO_FATAL_FAILURE(StartRegistered(sim));
  std::string note;
  while (note.size() < (1u << 20)) note += "\xE2\x82\xAC";  // "€", three bytes each
  ASSERT_TRUE(sim.SendEvent(Event("sendToPlugin", "K1", vx::kActionLB)
                                .AddPair("payload", TvxJSONValue::Object().AddPair("note", note))));
  const auto line = sim.Tool().WaitFor([](const TvxJSONValue& line) {
    const std::string text = MemberText(line, "line");
    return MemberText(line, "event") == "log" && text.starts_with("{") &&
           text.find("sendToPlugin") != std::string::npos;
  });
  ASSERT_TRUE(line);
  const std::string text = MemberText(*line, "line");
  EXPECT_LE(text.size(), vx::kLogValueLimit + 32) << text.substr(0, 100);
  EXPECT_TRUE(text.ends_with(" bytes)")) << text;
  // Cut between characters: nothing the reader had to replace.
  EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << text;
}

TEST_F(PluginEndToEnd, TerminationSignalsEndWithZero) {
  for (const char* signal : {"SIGTERM", "SIGINT"}) {
    SCOPED_TRACE(signal);
    TDeckSim sim(Launching());
    ASSERT_NO_FATAL_FAILURE(StartRegistered(sim));
    ASSERT_TRUE(sim.SendEvent(Event("willAppear", "K1", vx::kActionLB)));
    EXPECT_EQ(NextFrame(sim), GetSettingsFrame("K1"));
    ASSERT_TRUE(sim.Kill(signal));
    const auto exit = sim.WaitForEvent("exit");
    ASSERT_TRUE(exit);
    EXPECT_EQ(MemberText(*exit, "code"), "0");
    const TvxJSONValue* killedBy = exit->Find("signal");
    EXPECT_TRUE(killedBy && killedBy->IsNull());
  }
}

}  // namespace
