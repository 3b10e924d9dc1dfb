// The system side of the worker threads: names, priorities, error texts, and the
// per-thread set-up that other systems need (none on Linux).
#pragma once

#include <cstdint>
#include <string>
#include <thread>

namespace vx::posix {

// Names a thread for debuggers; the system keeps the first 15 bytes.
void SetThreadName(std::thread::native_handle_type Thread, const std::string& Name);
// Maps the priority (tpIdle .. tpTimeCritical as 0..6) onto the thread's nice value.
bool SetThreadPriority(uint32_t ThreadID, int Priority);
// The system's text for an error code.
std::string SystemErrorText(int Code);
// Enters and leaves the component apartment model of a thread; nothing on Linux.
void EnterThreadApartment(int32_t ConcurrencyModel);
void LeaveThreadApartment();
// Dispatches one window message of the calling thread; there are none on Linux.
bool ProcessThreadMessage();

}  // namespace vx::posix
