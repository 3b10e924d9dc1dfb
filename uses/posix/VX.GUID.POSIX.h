#pragma once

#include "uses/VX.GUID.h"

namespace vx::posix {

// The system's real-time clock in the local time zone.
TvxLocalTime LocalTimeNow();

}  // namespace vx::posix
