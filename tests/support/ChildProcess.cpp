/*
 * Starts the running test binary again with a filter for one test and talks to it over two pipes.
 * ReadLine moves output into FBuffer and takes whole lines from it until its deadline. FPid is
 * above zero only while a started child has not been waited for; Kill, Wait and the destructor go
 * by that.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "tests/support/NodeTool.h"

extern char** environ;

namespace vxtest {

TChildProcess::TChildProcess(const std::string& TestName, const std::vector<std::string>& Env) {
  int input[2], output[2];
  // O_CLOEXEC keeps the original pipe ends out of the child; the dup2 copies lose the flag. A
  // child that inherited input[1] would never see its own input end.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);

  // An emulated test program cannot start itself through /proc/self/exe.
  std::vector<std::string> args =
      LaunchCommand(std::filesystem::read_symlink("/proc/self/exe").string());
  args.insert(args.end(), {"--gtest_also_run_disabled_tests", "--gtest_filter=" + TestName});
  // Pointers into args are taken only once it is complete, since a later insert could move the
  // strings.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Env goes ahead of the inherited entries, so a lookup that stops at the first match finds the
  // caller's value.
  std::vector<std::string> env(Env);
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const int failed =
      ::posix_spawn(&FPid, argv.front(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  FInput = input[1];
  FOutput = output[0];
  if (failed != 0) {
    FPid = -1;
    throw std::runtime_error("posix_spawn failed");
  }
}

TChildProcess::~TChildProcess() {
  CloseInput();
  if (FPid > 0) {
    // Killed first, so that Wait cannot hang on a child that goes on running.
    Kill();
    Wait();
  }
  if (FOutput >= 0) ::close(FOutput);
}

std::optional<std::string> TChildProcess::ReadLine(const std::string& Prefix,
                                                   std::chrono::milliseconds Timeout) {
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    // Lines without the prefix are dropped for good. With "a\nready 7\nx" buffered and the prefix
    // "ready ", this returns "7" and leaves "x".
    for (size_t end; (end = FBuffer.find('\n')) != std::string::npos;) {
      std::string line = FBuffer.substr(0, end);
      FBuffer.erase(0, end + 1);
      if (line.rfind(Prefix, 0) == 0) return line.substr(Prefix.size());
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd watch{FOutput, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the check above decides whether time
    // is up.
    if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[512];
    const ssize_t got = ::read(FOutput, chunk, sizeof(chunk));
    if (got <= 0) return std::nullopt;
    FBuffer.append(chunk, static_cast<size_t>(got));
  }
}

void TChildProcess::CloseInput() {
  if (FInput >= 0) ::close(FInput);
  FInput = -1;
}

void TChildProcess::Kill() {
  if (FPid > 0) ::kill(FPid, SIGKILL);
}

int TChildProcess::Wait() {
  int status = 0;
  if (FPid > 0) {
    while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
  }
  return status;
}

}  // namespace vxtest
