/*
 * Forwards each call to the platform half in sys and adds one rule: a timer period of 0, meaning
 * none was taken, is not handed back.
 */
#include "uses/VX.Application.h"

namespace vx {

void PrepareProcess() {
  sys::PrepareProcess();
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return sys::ProgramArguments(argc, argv);
}

void HideApplicationWindow() {
  sys::HideApplicationWindow();
}

uint32_t BeginTimerPeriod() {
  return sys::BeginTimerPeriod();
}

void EndTimerPeriod(uint32_t period) {
  if (period != 0) sys::EndTimerPeriod(period);
}

std::string ReadComputerName() {
  return sys::ComputerName();
}

}  // namespace vx
