// SIGTERM and SIGINT end the application loop; one watcher thread receives them.
#pragma once

namespace vx::posix {

// Blocks SIGTERM and SIGINT in the calling thread, so that every thread created
// afterwards inherits the mask. Process start-up calls it before any thread exists.
void BlockTerminationSignals();

}  // namespace vx::posix
