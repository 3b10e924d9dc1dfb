#include "uses/posix/VX.MainThread.POSIX.h"

#include <signal.h>

#include <thread>

namespace vx::posix {
namespace {

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void BlockTerminationSignals() {
  const sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StartTerminationWatcher(std::function<void()> onSignal) {
  BlockTerminationSignals();
  std::thread([onSignal = std::move(onSignal)] {
    const sigset_t set = TerminationSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    onSignal();
  }).detach();
}

}  // namespace vx::posix
