// Process-wide facilities of the platform that the program entry and the
// controller use: the application window, the timer resolution and the
// computer's name. Linux has neither window nor timer period to set.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

// Keeps the application's hidden window out of sight and out of the task switcher.
void HideApplicationWindow();

// Asks for the finest system timer period; returns the period taken (0 when none).
uint32_t BeginTimerPeriod();
// Hands back a period that BeginTimerPeriod took; 0 does nothing.
void EndTimerPeriod(uint32_t period);

// This computer's name; empty when it cannot be read.
std::string ReadComputerName();

}  // namespace vx
