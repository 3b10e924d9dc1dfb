/*
 * Drives the simulator through FTool, with JSON commands going out and JSON event lines coming
 * back. The constructor builds the command line and blocks until the "listening" line, which
 * supplies the port and the plug-in's options. Every command goes through Call, which waits for
 * the "done" line with its id. The waiting methods search the lines FTool has kept.
 */
#include "tests/support/DeckSim.h"

#include <stdexcept>

namespace vxtest {

TDeckSim::TDeckSim(TDeckSimOptions options) {
  std::vector<std::string> args;
  if (!options.Launch) args.push_back("--no-launch");
  if (!options.AutoReply) args.push_back("--no-auto-reply");
  if (!options.PluginUUID.empty()) args.insert(args.end(), {"--uuid", options.PluginUUID});
  if (!options.Cwd.empty()) args.insert(args.end(), {"--cwd", options.Cwd});
  if (!options.Info.empty()) args.insert(args.end(), {"--info", options.Info});
  if (options.PluginStderr != "read") {
    args.insert(args.end(), {"--plugin-stderr", options.PluginStderr});
  }
  if (options.Launch) {
    // Parts the simulator's own options from the command that starts the plug-in. LaunchCommand
    // may put an emulator ahead of the executable.
    args.push_back("--");
    for (const std::string& word : LaunchCommand(options.Executable)) args.push_back(word);
    args.insert(args.end(), options.ExtraArgs.begin(), options.ExtraArgs.end());
  }
  FTool = std::make_unique<TNodeTool>("tools/deck-sim/deck-sim.mjs", args, options.Env);

  const auto listening = FTool->WaitFor(IsEvent("listening"));
  // FTool is already built here, so the throw destroys it and thereby ends the program.
  if (!listening) throw std::runtime_error("deck-sim did not start listening");
  FPort = std::stoi(MemberText(*listening, "port"));
  FPluginUUID = MemberText(*listening, "pluginUUID");
  FRegisterEvent = MemberText(*listening, "registerEvent");
  if (const vx::TvxJSONValue* info = listening->Find("info")) FInfo = *info;
  if (const vx::TvxJSONValue* list = listening->Find("args")) {
    for (const vx::TvxJSONValue& arg : list->Items()) FArgs.push_back(arg.Text());
  }
  // The document exactly as the simulator passes it on the command line.
  if (!FArgs.empty()) FInfoText = FArgs.back();
}

bool TDeckSim::Call(vx::TvxJSONValue command) {
  // Earlier "done" lines are kept and WaitFor searches from the first line, so the id is what ties
  // an answer to its command: the third command passes over the answers to 1 and 2.
  const int id = FNextId++;
  command.AddPair("id", id);
  FTool->Send(command);
  const auto done = FTool->WaitFor([id](const vx::TvxJSONValue& line) {
    return IsEvent("done")(line) && MemberText(line, "id") == std::to_string(id);
  });
  // No answer at all raises; an answer whose "ok" is missing or false returns false.
  if (!done) throw std::runtime_error("deck-sim did not answer a command");
  const vx::TvxJSONValue* ok = done->Find("ok");
  return ok && ok->AsBoolean();
}

bool TDeckSim::Send(const vx::TvxJSONValue& message) {
  return Call(vx::TvxJSONValue::Object().AddPair("cmd", "send").AddPair("message", message));
}

bool TDeckSim::SendRaw(const std::string& text) {
  return Call(vx::TvxJSONValue::Object().AddPair("cmd", "sendRaw").AddPair("text", text));
}

bool TDeckSim::SendEvent(const vx::TvxJSONValue& spec) {
  vx::TvxJSONValue command = vx::TvxJSONValue::Object().AddPair("cmd", "event");
  // The members go beside "cmd": {"event":"keyDown"} becomes {"cmd":"event","event":"keyDown"},
  // and Call adds the id. A spec must therefore not use those two names itself.
  for (const auto& [name, value] : spec.Members()) command.AddPair(name, value);
  return Call(std::move(command));
}

bool TDeckSim::Ping(const std::string& data) {
  return Call(vx::TvxJSONValue::Object().AddPair("cmd", "ping").AddPair("data", data));
}

bool TDeckSim::Close(int code, const std::string& reason) {
  return Call(vx::TvxJSONValue::Object()
                  .AddPair("cmd", "close")
                  .AddPair("code", code)
                  .AddPair("reason", reason));
}

bool TDeckSim::Terminate() {
  return Call(vx::TvxJSONValue::Object().AddPair("cmd", "terminate"));
}

bool TDeckSim::Kill(const std::string& signal) {
  return Call(vx::TvxJSONValue::Object().AddPair("cmd", "kill").AddPair("signal", signal));
}

std::optional<vx::TvxJSONValue> TDeckSim::WaitForEvent(const std::string& name,
                                                       std::chrono::milliseconds deadline) {
  return FTool->WaitFor(IsEvent(name), deadline);
}

std::optional<vx::TvxJSONValue> TDeckSim::NextMessage(std::chrono::milliseconds deadline) {
  // The cursor is passed by reference and moves past each line looked at, other events included,
  // so every frame is returned once. WaitForEvent and WaitForMessage neither use nor move it.
  return FTool->WaitForFrom(FMessageCursor, IsEvent("message"), deadline);
}

std::optional<vx::TvxJSONValue> TDeckSim::WaitForMessage(const TNodeTool::TPredicate& predicate,
                                                         std::chrono::milliseconds deadline) {
  return FTool->WaitFor(
      [&predicate](const vx::TvxJSONValue& line) {
        // The caller's predicate sees the frame's parsed message, not the event line around it.
        if (!IsEvent("message")(line)) return false;
        const vx::TvxJSONValue* message = line.Find("message");
        return message && predicate(*message);
      },
      deadline);
}

TNodeTool::TPredicate IsMessageEvent(std::string name) {
  // The predicate owns its copy of the name and can outlive the call.
  return [name = std::move(name)](const vx::TvxJSONValue& message) {
    return MemberText(message, "event") == name;
  };
}

}  // namespace vxtest
