// Linux keeps no debugger output: every line goes to standard error, which hosts
// capture into their log.
#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

#include "uses/VX.Log.h"

namespace vx::sys {

void WriteDebuggerLine(std::string_view) {}

bool WriteErrorLine(std::string_view line) {
  // One writev per line keeps lines whole when several processes share the log.
  char newline = '\n';
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {&newline, 1}};
  int count = 2;
  iovec* part = parts;
  while (count > 0) {
    const ssize_t written = ::writev(STDERR_FILENO, part, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno == EBADF;  // no standard error: nothing to write to
    }
    // A file or terminal may take part of it.
    size_t left = static_cast<size_t>(written);
    while (count > 0 && left >= part->iov_len) {
      left -= part->iov_len;
      ++part;
      --count;
    }
    if (count > 0) {
      part->iov_base = static_cast<char*>(part->iov_base) + left;
      part->iov_len -= left;
    }
  }
  return true;
}

}  // namespace vx::sys
