// Process-wide facilities of the platform that the program entry and the
// controller use: process start-up, the program's arguments, the application
// window, the timer resolution and the computer's name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vx {

// First thing in main, before any thread exists: the platform's process set-up
// (termination signals blocked for every later thread and a broken pipe ignored on Linux; no error
// dialogs and no visible console window on Windows).
void PrepareProcess();

// The program's arguments as UTF-8, without the program's own path, split the
// way programs of the platform split their command line.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Keeps the application's window out of sight and out of the task switcher.
void HideApplicationWindow();

// Asks for the finest system timer period; returns the period taken (0 when none).
uint32_t BeginTimerPeriod();
// Hands back a period that BeginTimerPeriod took; 0 does nothing.
void EndTimerPeriod(uint32_t period);

// This computer's name; empty when it cannot be read.
std::string ReadComputerName();

namespace sys {

// The system half of the operations above.
void PrepareProcess();
std::vector<std::string> ProgramArguments(int argc, char** argv);
void HideApplicationWindow();
uint32_t BeginTimerPeriod();
void EndTimerPeriod(uint32_t period);
std::string ComputerName();

}  // namespace sys
}  // namespace vx
