#include "uses/VX.Application.h"

#include "uses/posix/VX.Application.POSIX.h"

namespace vx {

void HideApplicationWindow() {
  posix::HideApplicationWindow();
}

uint32_t BeginTimerPeriod() {
  return posix::BeginTimerPeriod();
}

void EndTimerPeriod(uint32_t period) {
  if (period != 0) posix::EndTimerPeriod(period);
}

std::string ReadComputerName() {
  return posix::HostName();
}

}  // namespace vx
