#include "uses/posix/VX.Application.POSIX.h"

#include <limits.h>
#include <unistd.h>

namespace vx::posix {

void HideApplicationWindow() {}

uint32_t BeginTimerPeriod() {
  return 0;
}

void EndTimerPeriod(uint32_t) {}

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace vx::posix
