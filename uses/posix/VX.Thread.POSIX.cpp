/*
 * Backs the worker threads' names, priorities and error texts with Linux calls; the apartment and
 * message functions do nothing here.
 */
#include "uses/VX.Thread.h"

#include <pthread.h>
#include <sys/resource.h>

#include <cstring>

namespace vx::sys {

// Cut to 15 bytes because the system refuses a longer name outright.
void SetThreadName(std::thread::native_handle_type Thread, const std::string& Name) {
  ::pthread_setname_np(Thread, Name.substr(0, 15).c_str());
}

bool SetThreadPriority(uint32_t ThreadID, int Priority) {
  // Indexed by priority: 3 gives the neutral nice value 0, 6 gives -20.
  static const int kNice[] = {19, 10, 5, 0, -5, -10, -20};
  if (ThreadID == 0 || Priority < 0 || Priority > 6) return false;
  // A thread id names one thread here, so this changes that thread alone.
  return ::setpriority(PRIO_PROCESS, ThreadID, kNice[Priority]) == 0;
}

std::string SystemErrorText(int Code) {
  char buffer[256];
  return ::strerror_r(Code, buffer, sizeof(buffer));
}

void EnterThreadApartment(int32_t) {}

void LeaveThreadApartment() {}

bool ProcessThreadMessage() {
  return false;
}

}  // namespace vx::sys
