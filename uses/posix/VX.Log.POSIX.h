// Linux hosts capture a plug-in's standard error into its log.
#pragma once

#include <string_view>

namespace vx::posix {

void WriteDebugLine(std::string_view line);

}  // namespace vx::posix
