/*
 * Blocks SIGTERM and SIGINT, then lets a detached thread take the first one through sigwait and
 * run the callback once.
 */
#include "uses/posix/VX.MainThread.POSIX.h"

#include <signal.h>

#include <thread>

#include "uses/VX.MainThread.h"

namespace vx {
namespace {

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void posix::BlockTerminationSignals() {
  const sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void sys::StartTerminationWatcher(std::function<void()> onSignal) {
  // Must precede the thread's creation: the watcher inherits the mask, and sigwait needs its
  // signals blocked.
  posix::BlockTerminationSignals();
  std::thread([onSignal = std::move(onSignal)] {
    const sigset_t set = TerminationSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    onSignal();
  }).detach();
}

}  // namespace vx
