// Runs this test binary again as a child process that runs one (usually
// disabled) test, so that a test can watch another process hold something.
// The child talks through its standard output and sees end of file on its
// standard input when the parent calls CloseInput.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vxtest {

class TChildProcess {
 public:
  // Runs the test named TestName ("Suite.Test") with Env ("NAME=value") added.
  TChildProcess(const std::string& TestName, const std::vector<std::string>& Env);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // The next output line that starts with Prefix, without the prefix; none when
  // the child ends or Timeout passes first.
  std::optional<std::string> ReadLine(const std::string& Prefix, std::chrono::milliseconds Timeout);
  void CloseInput();
  void Kill();
  // Waits for the end and returns the exit status as waitpid gives it.
  int Wait();

 private:
  pid_t FPid = -1;
  int FInput = -1;
  int FOutput = -1;
  std::string FBuffer;
};

}  // namespace vxtest
