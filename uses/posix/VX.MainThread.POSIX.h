// SIGTERM and SIGINT end the application loop.
#pragma once

#include <functional>

namespace vx::posix {

// Blocks SIGTERM and SIGINT in the calling thread, so that every thread created
// afterwards inherits the mask. Call first thing in main.
void BlockTerminationSignals();

// Starts a thread that waits for SIGTERM or SIGINT and then calls `onSignal` once.
void StartTerminationWatcher(std::function<void()> onSignal);

}  // namespace vx::posix
