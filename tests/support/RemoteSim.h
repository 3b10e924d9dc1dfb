// A simulated remote-control server of the presentation product
// (tools/remote-sim) for tests: it listens on a free port of the given loopback
// address, runs commands and reports every line its clients write.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/NodeTool.h"

namespace vxtest {

class TRemoteSim {
 public:
  // Starts the simulator and waits until it listens; raises std::runtime_error when it
  // does not. `args` are further command-line options ("--no-pair", ...).
  explicit TRemoteSim(std::string host = "127.0.0.1", std::vector<std::string> args = {});

  const std::string& Host() const { return FHost; }
  int Port() const { return FPort; }

  // Runs one command ({"cmd":...}) and returns its reply event; empty on time-out.
  std::optional<vx::TvxJSONValue> Command(vx::TvxJSONValue command);
  // Runs a command and tells whether it was answered with "ok".
  bool Do(vx::TvxJSONValue command);

  // The next line a client wrote whose "action" is `action` (any action when empty),
  // searching after the line that the previous call returned: the "message" object.
  std::optional<vx::TvxJSONValue> NextReceived(const std::string& action,
                                               std::chrono::milliseconds deadline = kWaitDeadline);
  // Every message the clients wrote so far, in order.
  std::vector<vx::TvxJSONValue> Received() const;
  // Moves the place of NextReceived to the end of what has arrived.
  void SkipReceived();

  // The n-th (1-based) "client" event with `state` ("connected" or "closed").
  std::optional<vx::TvxJSONValue> WaitForClient(const std::string& state, int n = 1,
                                                std::chrono::milliseconds deadline = kWaitDeadline);
  int ClientEvents(const std::string& state) const;

  TNodeTool& Tool() { return *FTool; }

 private:
  std::unique_ptr<TNodeTool> FTool;
  std::string FHost;
  int FPort = 0;
  int FNextId = 1;
  std::size_t FReceivedCursor = 0;
};

// Predicate: a "received" line whose message has this action.
TNodeTool::TPredicate IsReceived(std::string action);

}  // namespace vxtest
