// Diagnostic log: one line per event, formatted printf-style. The platform half
// decides where lines go (standard error on Linux); tests capture them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vx {

// Formats and writes one diagnostic line. Safe from any thread.
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes one already formatted line.
void DebugLogLine(std::string_view line);

// Redirects every line to `sink` (tests); an empty function restores the platform writer.
using DebugLogSink = std::function<void(std::string_view line)>;
void SetDebugLogSink(DebugLogSink sink);

// Formats printf-style into a string (shared by log and protocol texts).
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace sys {

// The system half: writes one line where the platform keeps its diagnostics.
void WriteDebugLine(std::string_view line);

}  // namespace sys
}  // namespace vx
