#include "tests/support/NodeTool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

extern char** environ;

namespace vxtest {
namespace {

using Clock = std::chrono::steady_clock;

// A dead script must fail the test, not kill it with SIGPIPE.
void IgnoreBrokenPipes() {
  static const bool done = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> entries;
  std::vector<std::string> order;
  auto put = [&](const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('='));
    if (!entries.contains(name)) order.push_back(name);
    entries[name] = entry;
  };
  for (char** item = environ; *item; ++item) put(*item);
  for (const std::string& entry : extra) put(entry);
  std::vector<std::string> result;
  for (const std::string& name : order) result.push_back(entries[name]);
  return result;
}

}  // namespace

std::string SourceRoot() {
  if (const char* root = std::getenv("VX_SOURCE_ROOT")) return root;
  return VX_SOURCE_ROOT_DIR;
}

std::string BinaryDir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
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
  IgnoreBrokenPipes();
  const char* nodeOverride = std::getenv("VX_NODE");
  const std::string node = nodeOverride ? nodeOverride : "node";

  std::vector<std::string> argv = {node, SourceRoot() + "/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argvPointers;
  for (std::string& arg : argv) argvPointers.push_back(arg.data());
  argvPointers.push_back(nullptr);
  std::vector<std::string> envp = MergedEnvironment(env);
  std::vector<char*> envPointers;
  for (std::string& entry : envp) envPointers.push_back(entry.data());
  envPointers.push_back(nullptr);

  // Close-on-exec everywhere, so that tools started in parallel never hold
  // each other's pipes open; dup2 below clears the flag on 0 and 1.
  int toChild[2];
  int fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    throw std::runtime_error("pipe2 failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  const int error = ::posix_spawnp(&FPid, node.c_str(), &actions, nullptr, argvPointers.data(),
                                   envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (error != 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    throw std::runtime_error("cannot start " + node + ": " + std::strerror(error));
  }
  FStdin = toChild[1];
  FStdout = fromChild[0];
  FReader = std::thread([this] { ReadLines(); });
}

TNodeTool::~TNodeTool() {
  {
    std::lock_guard lock(FWriteLock);
    ::close(FStdin);
    FStdin = -1;
  }
  if (!WaitForExit(std::chrono::seconds(10))) {
    ::kill(FPid, SIGKILL);
    WaitForExit(std::chrono::seconds(10));
  }
  FReader.join();
  ::close(FStdout);
}

void TNodeTool::Send(const vx::TvxJSONValue& command) {
  SendLine(vx::WriteJSON(command));
}

void TNodeTool::SendLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::lock_guard lock(FWriteLock);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(FStdin, text.data() + done, text.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("writing to the tool failed: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(written);
  }
}

void TNodeTool::ReadLines() {
  std::string pending;
  char buffer[65536];
  for (;;) {
    pollfd entry{FStdout, POLLIN, 0};
    const int ready = ::poll(&entry, 1, 200);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) {
      // The script has ended but someone (a process it started) still holds
      // the pipe: what it wrote is all there is.
      std::lock_guard lock(FLock);
      if (FExitStatus) break;
      continue;
    }
    const ssize_t count = ::read(FStdout, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(count));
    std::vector<vx::TvxJSONValue> parsed;
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string_view line(pending.data() + start, end - start);
      try {
        parsed.push_back(vx::ParseJSON(line, 512));
      } catch (const std::exception&) {
        parsed.emplace_back(std::string(line));
      }
    }
    pending.erase(0, start);
    if (!parsed.empty()) {
      std::lock_guard lock(FLock);
      for (auto& line : parsed) FLines.push_back(std::move(line));
      FChanged.notify_all();
    }
  }
  std::lock_guard lock(FLock);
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
      if (predicate(FLines[from])) return FLines[from++];
    }
    if (FEnded) return std::nullopt;
    if (FChanged.wait_until(lock, until) == std::cv_status::timeout && from == FLines.size()) {
      return std::nullopt;
    }
  }
}

std::optional<vx::TvxJSONValue> TNodeTool::WaitFor(const TPredicate& predicate,
                                                   std::chrono::milliseconds deadline) {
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
    }
    int status = 0;
    const pid_t result = ::waitpid(FPid, &status, WNOHANG);
    if (result == FPid) {
      std::lock_guard lock(FLock);
      FExitStatus = status;
      return status;
    }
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
  return member ? member->Text() : std::string();
}

}  // namespace vxtest
