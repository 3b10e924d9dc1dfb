// Linux has no application window and no system timer period: those calls do nothing.
#pragma once

#include <cstdint>
#include <string>

namespace vx::posix {

void HideApplicationWindow();
uint32_t BeginTimerPeriod();
void EndTimerPeriod(uint32_t period);

// gethostname; empty when it fails.
std::string HostName();

}  // namespace vx::posix
