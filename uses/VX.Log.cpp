#include "uses/VX.Log.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "uses/VX.NoDestructor.h"

namespace vx {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // "…"

std::mutex gSinkLock;
DebugLogSink gSink;

// Never destroyed: its thread may still wait for a stuck reader when the process ends.
TvxLogWriter& ErrorWriter() {
  static TvxNoDestructor<TvxLogWriter> writer(sys::WriteErrorLine, kLogQueueLimit);
  return writer.get();
}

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

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string FormatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

std::string LogExcerpt(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // Back to the first byte of the character at the cut; a longer run of continuation
  // bytes is no UTF-8 and is cut where it stands.
  size_t cut = limit;
  for (int back = 0; back < 3 && cut > 0 && IsContinuationByte(text[cut]); ++back) --cut;
  if (IsContinuationByte(text[cut])) cut = limit;
  std::string excerpt(text.substr(0, cut));
  excerpt += kEllipsis;
  excerpt += " (" + std::to_string(text.size()) + " bytes)";
  return excerpt;
}

void DebugLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = FormatV(format, args);
  va_end(args);
  DebugLogLine(line);
}

void DebugLogLine(std::string_view line) {
  std::string text;
  if (line.size() > kLogLineLimit) {
    // Room for the size note within the limit.
    text = LogExcerpt(line, kLogLineLimit - 32);
    line = text;
  }
  {
    std::lock_guard guard(gSinkLock);
    if (gSink) {
      gSink(line);
      return;
    }
  }
  sys::WriteDebuggerLine(line);
  ErrorWriter().Add(text.empty() ? std::string(line) : std::move(text));
}

void SetDebugLogSink(DebugLogSink sink) {
  std::lock_guard guard(gSinkLock);
  gSink = std::move(sink);
}

bool FlushDebugLog(std::chrono::milliseconds wait) {
  return ErrorWriter().Flush(wait);
}

// ---- TvxLogWriter ----

TvxLogWriter::TvxLogWriter(TWrite Write, size_t Limit)
    : FWrite(std::move(Write)), FLimit(Limit), FThread([this] { Run(); }) {}

TvxLogWriter::~TvxLogWriter() {
  {
    std::lock_guard guard(FLock);
    FStop = true;
  }
  FWake.notify_one();
  FThread.join();
}

void TvxLogWriter::Add(std::string Line) {
  {
    std::lock_guard guard(FLock);
    if (FBytes + Line.size() > FLimit) {
      ++FDropped;
      return;
    }
    FBytes += Line.size();
    FLines.push_back(std::move(Line));
  }
  FWake.notify_one();
}

bool TvxLogWriter::Flush(std::chrono::milliseconds Wait) {
  std::unique_lock guard(FLock);
  return FIdle.wait_for(guard, Wait,
                        [this] { return FLines.empty() && FDropped == 0 && !FWriting; });
}

void TvxLogWriter::Run() {
  for (;;) {
    std::deque<std::string> batch;
    uint64_t dropped = 0;
    {
      std::unique_lock guard(FLock);
      FWake.wait(guard, [this] { return FStop || !FLines.empty() || FDropped != 0; });
      if (FLines.empty() && FDropped == 0) return;  // the end, with nothing left
      // The queue fills again while the batch is written: drops happen only after it.
      batch.swap(FLines);
      FBytes = 0;
      dropped = std::exchange(FDropped, 0);
      FWriting = true;
    }
    for (const std::string& line : batch) FWrite(line);
    if (dropped != 0) FWrite(std::to_string(dropped) + " log lines dropped");
    {
      std::lock_guard guard(FLock);
      FWriting = false;
    }
    FIdle.notify_all();
  }
}

}  // namespace vx
