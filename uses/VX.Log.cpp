#include "uses/VX.Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace vx {
namespace {

std::mutex gSinkLock;
DebugLogSink gSink;

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

}  // namespace

std::string FormatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

void DebugLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = FormatV(format, args);
  va_end(args);
  DebugLogLine(line);
}

void DebugLogLine(std::string_view line) {
  std::lock_guard guard(gSinkLock);
  if (gSink) {
    gSink(line);
  } else {
    sys::WriteDebugLine(line);
  }
}

void SetDebugLogSink(DebugLogSink sink) {
  std::lock_guard guard(gSinkLock);
  gSink = std::move(sink);
}

}  // namespace vx
