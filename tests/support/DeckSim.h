// A simulated Stream Deck host (tools/deck-sim) for tests: it listens on a
// free port of 127.0.0.1, optionally starts the plug-in with the host's four
// options, and reports every frame the plug-in sends.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/NodeTool.h"

namespace vxtest {

struct TDeckSimOptions {
  bool Launch = false;                   // start Executable with the four options
  std::string Executable{};              // the plug-in executable
  std::vector<std::string> ExtraArgs{};  // put before the four options
  std::string Cwd{};                     // the plug-in's working folder; default its own
  std::string PluginUUID{};              // default: a fresh one
  std::string Info{};                    // the whole "-info" document; default a host's on Linux
  bool AutoReply = true;                 // answer getSettings and getGlobalSettings as a host does
  std::vector<std::string> Env{};        // "NAME=value" for the simulator and the plug-in
  // The plug-in's standard error: "read" (its lines come as "log" events), "unread" (a pipe
  // nobody reads) or "closed" (a pipe whose reading end is closed at once).
  std::string PluginStderr = "read";
};

class TDeckSim {
 public:
  // Starts the simulator and waits until it listens; raises std::runtime_error
  // when it does not.
  explicit TDeckSim(TDeckSimOptions options = {});

  int Port() const { return FPort; }
  const std::string& PluginUUID() const { return FPluginUUID; }
  const std::string& RegisterEvent() const { return FRegisterEvent; }
  const std::string& InfoText() const { return FInfoText; }
  const vx::TvxJSONValue& Info() const { return FInfo; }
  // The four options as the simulator passes them: -port N -pluginUUID ... -info ...
  const std::vector<std::string>& Args() const { return FArgs; }

  // Commands; each returns once the simulator has carried it out, false when it
  // could not (no open link, no running plug-in).
  bool Send(const vx::TvxJSONValue& message);
  bool SendRaw(const std::string& text);
  // An event in the shape a host sends it, e.g. {"event":"keyDown","context":"C1"};
  // the simulator fills action, device, coordinates and stored settings.
  bool SendEvent(const vx::TvxJSONValue& spec);
  bool Ping(const std::string& data);
  bool Close(int code = 1000, const std::string& reason = "");
  bool Terminate();  // drops the TCP connection without a close frame
  bool Kill(const std::string& signal = "SIGTERM");

  // The first event line named `name` ("registered", "closed", "exit", ...).
  std::optional<vx::TvxJSONValue> WaitForEvent(const std::string& name,
                                               std::chrono::milliseconds deadline = kWaitDeadline);
  // The next frame the plug-in sent, in order: the "message" event line with
  // "raw" (the text as received) and "message" (parsed, or null).
  std::optional<vx::TvxJSONValue> NextMessage(std::chrono::milliseconds deadline = kWaitDeadline);
  // The first frame whose parsed message matches, whenever it came.
  std::optional<vx::TvxJSONValue> WaitForMessage(
      const TNodeTool::TPredicate& predicate, std::chrono::milliseconds deadline = kWaitDeadline);

  TNodeTool& Tool() { return *FTool; }

 private:
  bool Call(vx::TvxJSONValue command);

  std::unique_ptr<TNodeTool> FTool;
  int FPort = 0;
  std::string FPluginUUID;
  std::string FRegisterEvent;
  std::string FInfoText;
  vx::TvxJSONValue FInfo;
  std::vector<std::string> FArgs;
  std::size_t FMessageCursor = 0;
  int FNextId = 1;
};

// Predicate over a frame's parsed message: its "event" is `name`.
TNodeTool::TPredicate IsMessageEvent(std::string name);

}  // namespace vxtest
