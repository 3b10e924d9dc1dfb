/*
 * Runs a Node script as a child process joined to it by two loopback sockets, and turns each line
 * it prints into a JSON value. A reader thread appends the values to FLines and signals FChanged;
 * the waiting methods scan that list by index under FLock and remove nothing, so a line can be
 * found again. Writes have a lock of their own, so a slow write does not hold up the reader.
 */
#include "tests/support/NodeTool.h"

#include <boost/asio/write.hpp>

#include <array>
#include <cstdlib>
#include <stdexcept>

namespace vxtest {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Two connected loopback sockets: `ours` here, `theirs` for the program.
void ConnectedPair(asio::io_context& io, tcp::socket& ours, tcp::socket& theirs) {
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  // One thread can do both ends: the acceptor is already listening, so the system completes the
  // connection before accept is called.
  ours.connect(acceptor.local_endpoint());
  acceptor.accept(theirs);
  // Any local process may connect to the port meanwhile.
  if (theirs.remote_endpoint() != ours.local_endpoint()) {
    throw std::runtime_error("a stranger connected to the tool's socket");
  }
  KeepFromPrograms(ours.native_handle());
  KeepFromPrograms(theirs.native_handle());
}

}  // namespace

std::string SourceRoot() {
  if (const char* root = std::getenv("VX_SOURCE_ROOT")) return root;
  return VX_SOURCE_ROOT_DIR;
}

std::string BinaryDir() {
  return ExecutableFolder();
}

std::vector<std::string> LaunchCommand(const std::string& executable) {
#ifdef VX_TEST_EMULATOR
  return {VX_TEST_EMULATOR, executable};
#else
  return {executable};
#endif
}

TNodeTool::TNodeTool(const std::string& script, const std::vector<std::string>& args,
                     const std::vector<std::string>& env) {
  const char* nodeOverride = std::getenv("VX_NODE");
  std::vector<std::string> argv = {nodeOverride ? nodeOverride : "node",
                                   SourceRoot() + "/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  // The program's ends are locals and close when the constructor returns. If they stayed open
  // here, FOutput would not see end of file when the script ends.
  TSocket input(FIo);
  TSocket output(FIo);
  ConnectedPair(FIo, FInput, input);
  ConnectedPair(FIo, FOutput, output);
  FProgram = StartProgram(argv, env, input.native_handle(), output.native_handle());
  // Started last: the sockets are ready by then, and a throw above leaves no running thread
  // behind.
  FReader = std::thread([this] { ReadLines(); });
}

TNodeTool::~TNodeTool() {
  {
    // Waits for a SendLine in progress, so its line is not cut off.
    std::lock_guard lock(FWriteLock);
    boost::system::error_code ignored;
    FInput.shutdown(TSocket::shutdown_send, ignored);  // reaches the script whoever holds a copy
  }
  if (!WaitForExit(std::chrono::seconds(10))) {
    KillProgram(FProgram);
    WaitForExit(std::chrono::seconds(10));
  }
  {
    std::lock_guard lock(FLock);
    // Lets the reader give up even if no exit status ever came; otherwise join could wait forever
    // on output that another process holds open.
    FAbandoned = true;
  }
  FReader.join();
}

void TNodeTool::Send(const vx::TvxJSONValue& command) {
  SendLine(vx::WriteJSON(command));
}

void TNodeTool::SendLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  // Held for the whole line, so lines from two threads cannot mix.
  std::lock_guard lock(FWriteLock);
  boost::system::error_code error;
  asio::write(FInput, asio::buffer(text), error);
  if (error) throw std::runtime_error("writing to the tool failed: " + error.message());
}

bool TNodeTool::StopReading() {
  std::lock_guard lock(FLock);
  // The reader learns of the exit only through WaitForExit, which sets FExitStatus.
  return FExitStatus || FAbandoned;
}

void TNodeTool::ReadLines() {
  std::string pending;
  std::array<char, 65536> buffer;
  for (;;) {
    bool completed = false;
    boost::system::error_code error;
    std::size_t count = 0;
    // The handler writes to locals of this pass, so the loop below must not be left before it has
    // run, not even after cancel, which completes the read with an error.
    FOutput.async_read_some(asio::buffer(buffer),
                            [&](const boost::system::error_code& result, std::size_t size) {
                              completed = true;
                              error = result;
                              count = size;
                            });
    // The context stops when it runs out of work after a read; without restart the next
    // run_one_for would return at once.
    FIo.restart();
    while (!completed) {
      FIo.run_one_for(std::chrono::milliseconds(200));
      // Something the script started may still hold its output: what it wrote is all
      // there is.
      if (!completed && StopReading()) FOutput.cancel();
    }
    // End of file and cancel both arrive here as errors. A last line without its newline is not
    // reported.
    if (error) break;
    pending.append(buffer.data(), count);
    std::vector<vx::TvxJSONValue> parsed;
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string_view line(pending.data() + start, end - start);
      try {
        parsed.push_back(vx::ParseJSON(line, 512));
      } catch (const std::exception&) {
        // Output that is not JSON is kept as a string value, so Lines still shows it.
        parsed.emplace_back(std::string(line));
      }
    }
    // Keeps the unfinished tail for the next read: after {"a":1}, a newline and {"b", start is 8
    // and {"b" remains.
    pending.erase(0, start);
    if (!parsed.empty()) {
      std::lock_guard lock(FLock);
      for (auto& line : parsed) FLines.push_back(std::move(line));
      FChanged.notify_all();
    }
  }
  std::lock_guard lock(FLock);
  // Set after the last lines are stored, so a waiter that has scanned them all and sees it knows
  // that no more will come.
  FEnded = true;
  FChanged.notify_all();
}

std::optional<vx::TvxJSONValue> TNodeTool::WaitForFrom(std::size_t& from,
                                                       const TPredicate& predicate,
                                                       std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  std::unique_lock lock(FLock);
  for (;;) {
    for (; from < FLines.size(); ++from) {
      // The predicate runs with FLock held, so it must not call methods that take that lock. On a
      // match, from ends up just past the line returned.
      if (predicate(FLines[from])) return FLines[from++];
    }
    if (FEnded) return std::nullopt;
    // A timeout counts only if no line came in meanwhile; otherwise the new ones are scanned
    // first.
    if (FChanged.wait_until(lock, until) == std::cv_status::timeout && from == FLines.size()) {
      return std::nullopt;
    }
  }
}

std::optional<vx::TvxJSONValue> TNodeTool::WaitFor(const TPredicate& predicate,
                                                   std::chrono::milliseconds deadline) {
  // Starts at the first line on each call, so it also finds one that came before the call.
  std::size_t from = 0;
  return WaitForFrom(from, predicate, deadline);
}

std::optional<vx::TvxJSONValue> TNodeTool::WaitForNext(const TPredicate& predicate,
                                                       std::chrono::milliseconds deadline) {
  std::size_t from;
  {
    std::lock_guard lock(FLock);
    from = FCursor;
  }
  auto result = WaitForFrom(from, predicate, deadline);
  // The cursor moves only on a match: after a timeout the next call looks at the same lines again,
  // perhaps with another predicate.
  if (result) {
    std::lock_guard lock(FLock);
    FCursor = from;
  }
  return result;
}

std::vector<vx::TvxJSONValue> TNodeTool::Lines() const {
  std::lock_guard lock(FLock);
  return FLines;
}

std::optional<int> TNodeTool::WaitForExit(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    {
      std::lock_guard lock(FLock);
      if (FExitStatus) return FExitStatus;
      // With no program to ask, the end of its output counts as an exit with status 0.
      if (!FProgram && FEnded) return FExitStatus = 0;
    }
    if (const std::optional<int> status = ProgramExitStatus(FProgram)) {
      std::lock_guard lock(FLock);
      FExitStatus = status;
      return status;
    }
    // Checked after the status, so even a deadline of zero asks once.
    if (Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TNodeTool::TPredicate IsEvent(std::string name) {
  return [name = std::move(name)](const vx::TvxJSONValue& line) {
    const vx::TvxJSONValue* event = line.Find("event");
    return event && event->IsString() && event->Text() == name;
  };
}

std::string MemberText(const vx::TvxJSONValue& line, std::string_view name) {
  const vx::TvxJSONValue* member = line.Find(name);
  // A missing member and an empty one give the same result.
  return member ? member->Text() : std::string();
}

}  // namespace vxtest
