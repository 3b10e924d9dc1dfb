// Runs avahi-publish as a child process to announce a service through the real
// avahi-daemon, for the discovery integration test and benchmark.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace vx::test {

// Runs a command through the shell; returns its exit code and sets `output`
// to what it wrote.
inline int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[512];
  while (size_t got = fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, got);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TAvahiPublisher {
 public:
  // Announces `name` under `type` (such as "_lybremote._tcp") on `port`.
  TAvahiPublisher(const std::string& name, const std::string& type, int port) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    FOutput = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    const std::string portText = std::to_string(port);
    std::vector<char*> argv = {const_cast<char*>("avahi-publish"),  const_cast<char*>("-s"),
                               const_cast<char*>(name.c_str()),     const_cast<char*>(type.c_str()),
                               const_cast<char*>(portText.c_str()), nullptr};
    if (posix_spawnp(&FPid, "avahi-publish", &actions, nullptr, argv.data(), environ) != 0) {
      FPid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
  }
  TAvahiPublisher(const TAvahiPublisher&) = delete;
  TAvahiPublisher& operator=(const TAvahiPublisher&) = delete;
  ~TAvahiPublisher() {
    Stop();
    if (FOutput >= 0) close(FOutput);
  }

  // Waits until the daemon reports the announcement "Established"; false when
  // the publisher ends or `seconds` pass first.
  bool WaitEstablished(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (FOutput >= 0 && FOutput_.find("Established") == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd entry{FOutput, POLLIN, 0};
      if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[256];
      const ssize_t got = read(FOutput, buffer, sizeof(buffer));
      if (got <= 0) return false;  // the publisher ended
      FOutput_.append(buffer, got);
    }
    return FOutput >= 0;
  }

  // Ends the publisher; the daemon then withdraws the service.
  void Stop() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    int status;
    waitpid(FPid, &status, 0);
    FPid = -1;
  }

  const std::string& Output() const { return FOutput_; }

 private:
  pid_t FPid = -1;
  int FOutput = -1;
  std::string FOutput_;
};

}  // namespace vx::test
