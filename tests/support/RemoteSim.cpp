/*
 * Starts the simulator script as a child process and talks to it over its JSON lines. A command
 * goes out with a number of its own, and its reply is picked from the kept output by that number.
 * What the clients wrote arrives in the same output, so received messages and client events are
 * searches over one growing list of lines.
 */
#include "tests/support/RemoteSim.h"

#include <stdexcept>

namespace vxtest {

TNodeTool::TPredicate IsReceived(std::string action) {
  return [action = std::move(action)](const vx::TvxJSONValue& line) {
    if (MemberText(line, "event") != "received") return false;
    const vx::TvxJSONValue* message = line.Find("message");
    return message && message->IsObject() &&
           (action.empty() || MemberText(*message, "action") == action);
  };
}

TRemoteSim::TRemoteSim(std::string host, std::vector<std::string> args) : FHost(std::move(host)) {
  // Port 0 lets the system pick a free port; the real one comes back in the "listening" event.
  args.insert(args.begin(), {"--port", "0", "--host", FHost});
  FTool = std::make_unique<TNodeTool>("tools/remote-sim/main.mjs", args);
  const auto listening = FTool->WaitFor(IsEvent("listening"));
  if (!listening) throw std::runtime_error("remote-sim did not start listening");
  FPort = std::stoi(MemberText(*listening, "port"));
}

std::optional<vx::TvxJSONValue> TRemoteSim::Command(vx::TvxJSONValue command) {
  const int id = FNextId++;
  command.AddPair("id", id);
  FTool->Send(command);
  // The wait searches from the first line, so only a fresh id keeps older replies out; a "done"
  // event with the same id is passed over.
  return FTool->WaitFor([id](const vx::TvxJSONValue& line) {
    const vx::TvxJSONValue* reply = line.Find("id");
    return reply && reply->Text() == std::to_string(id) && MemberText(line, "event") != "done";
  });
}

bool TRemoteSim::Do(vx::TvxJSONValue command) {
  const auto reply = Command(std::move(command));
  return reply && MemberText(*reply, "event") == "ok";
}

std::optional<vx::TvxJSONValue> TRemoteSim::NextReceived(const std::string& action,
                                                         std::chrono::milliseconds deadline) {
  // Lines passed over are not offered again: when "a" and then "b" have arrived, asking for "b"
  // leaves "a" behind.
  const auto line = FTool->WaitForFrom(FReceivedCursor, IsReceived(action), deadline);
  if (!line) return std::nullopt;
  return *line->Find("message");
}

std::vector<vx::TvxJSONValue> TRemoteSim::Received() const {
  std::vector<vx::TvxJSONValue> messages;
  for (const vx::TvxJSONValue& line : FTool->Lines()) {
    if (IsReceived("")(line)) messages.push_back(*line.Find("message"));
  }
  return messages;
}

void TRemoteSim::SkipReceived() {
  // The cursor counts all output lines, not just the received messages.
  FReceivedCursor = FTool->Lines().size();
}

std::optional<vx::TvxJSONValue> TRemoteSim::WaitForClient(const std::string& state, int n,
                                                          std::chrono::milliseconds deadline) {
  // Counts across the predicate's calls, so it relies on one wait showing it each line just once.
  int seen = 0;
  return FTool->WaitFor(
      [&](const vx::TvxJSONValue& line) {
        if (MemberText(line, "event") == "client" && MemberText(line, "state") == state) {
          if (++seen == n) return true;
        }
        return false;
      },
      deadline);
}

int TRemoteSim::ClientEvents(const std::string& state) const {
  int count = 0;
  for (const vx::TvxJSONValue& line : FTool->Lines()) {
    if (MemberText(line, "event") == "client" && MemberText(line, "state") == state) ++count;
  }
  return count;
}

}  // namespace vxtest
