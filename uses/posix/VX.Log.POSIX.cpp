#include "uses/VX.Log.h"

#include <sys/uio.h>
#include <unistd.h>

namespace vx::sys {

void WriteDebugLine(std::string_view line) {
  // One writev per line keeps lines whole when several processes share the log.
  char newline = '\n';
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {&newline, 1}};
  [[maybe_unused]] ssize_t written = ::writev(STDERR_FILENO, parts, 2);
}

}  // namespace vx::sys
