// Runs a Node.js script of the source tree as a child process that tests drive
// over JSON lines: commands go to its standard input, and every line of its
// standard output is kept (parsed as JSON) for the test to wait on. Both streams are
// loopback sockets; a thread of its own reads the output.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/TestSystem.h"
#include "uses/VX.JSON.h"

namespace vxtest {

// Generous: tests run on a loaded two-core machine, also under sanitizers.
inline constexpr std::chrono::milliseconds kWaitDeadline{30000};

// The source tree's root folder (tools/, data/, ...).
std::string SourceRoot();

// The build's folder of executables (where the test binaries live).
std::string BinaryDir();

// The command line that starts one of the build's executables: in a cross build,
// through the emulator that also runs the tests.
std::vector<std::string> LaunchCommand(const std::string& executable);

class TNodeTool {
 public:
  using TPredicate = std::function<bool(const vx::TvxJSONValue& line)>;

  // Starts `node <SourceRoot>/<script> <args...>`. `env` entries ("NAME=value")
  // are added to the test's environment, replacing equal names. Node is found
  // on the PATH, or taken from $VX_NODE. Raises std::runtime_error when the
  // process cannot be started.
  TNodeTool(const std::string& script, const std::vector<std::string>& args,
            const std::vector<std::string>& env = {});
  // Closes the script's standard input (scripts end on that) and waits for it;
  // kills it when it does not end in time.
  ~TNodeTool();
  TNodeTool(const TNodeTool&) = delete;
  TNodeTool& operator=(const TNodeTool&) = delete;

  // Writes one line to the script's standard input.
  void Send(const vx::TvxJSONValue& command);
  void SendLine(std::string_view line);

  // The first line received so far or within `deadline` that matches; empty
  // on time-out. Searches from the first line every time.
  std::optional<vx::TvxJSONValue> WaitFor(const TPredicate& predicate,
                                          std::chrono::milliseconds deadline = kWaitDeadline);
  // Like WaitFor, but searches only after the line that the previous WaitForNext
  // returned, so that a test can walk through lines in order.
  std::optional<vx::TvxJSONValue> WaitForNext(const TPredicate& predicate,
                                              std::chrono::milliseconds deadline = kWaitDeadline);

  // Searches from line index `from` on and leaves `from` just after the match
  // (or at the end), for callers that keep their own place.
  std::optional<vx::TvxJSONValue> WaitForFrom(std::size_t& from, const TPredicate& predicate,
                                              std::chrono::milliseconds deadline = kWaitDeadline);

  // Every line received so far; lines that are not JSON come as JSON strings.
  std::vector<vx::TvxJSONValue> Lines() const;

  // Waits until the script has ended; its exit status as the system reports it. Where
  // the system keeps none (Wine starting a Unix program), the end of its output stands
  // for its end, with status 0.
  std::optional<int> WaitForExit(std::chrono::milliseconds deadline = kWaitDeadline);

 private:
  using TSocket = boost::asio::ip::tcp::socket;

  void ReadLines();
  // Whether a read that waits should give up: the script has ended (whoever else
  // holds its output), or the tool is being abandoned.
  bool StopReading();

  boost::asio::io_context FIo;  // the reader's
  TSocket FInput{FIo};          // our end of the script's standard input
  TSocket FOutput{FIo};         // our end of its standard output: the reader's only
  TProgramId FProgram = 0;
  std::thread FReader;

  mutable std::mutex FLock;  // guards the fields below
  std::condition_variable FChanged;
  std::vector<vx::TvxJSONValue> FLines;
  bool FEnded = false;  // standard output reached its end
  bool FAbandoned = false;
  std::size_t FCursor = 0;
  std::optional<int> FExitStatus;
  std::mutex FWriteLock;  // guards FInput
};

// Predicate: a line that is an object whose "event" is `name`.
TNodeTool::TPredicate IsEvent(std::string name);

// The text of a line's member, empty when absent.
std::string MemberText(const vx::TvxJSONValue& line, std::string_view name);

}  // namespace vxtest
