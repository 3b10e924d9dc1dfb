// Linux has no application window and no system timer period: those calls do nothing.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include "uses/VX.Application.h"
#include "uses/posix/VX.MainThread.POSIX.h"

namespace vx::sys {

void PrepareProcess() {
  // Only the application loop's watcher receives the termination signals.
  posix::BlockTerminationSignals();
  // A reader that went away (the host's end of the standard-error pipe closes before
  // its socket) fails the write; it must not end the process before its teardown.
  ::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  if (argc < 1 || !argv) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

void HideApplicationWindow() {}

uint32_t BeginTimerPeriod() {
  return 0;
}

void EndTimerPeriod(uint32_t) {}

std::string ComputerName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace vx::sys
