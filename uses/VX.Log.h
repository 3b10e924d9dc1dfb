// Diagnostic log: one line per event, formatted printf-style. Lines go to the
// platform's debugger output (Windows) at once, and to standard error through one
// writer thread with a bounded queue, so that a reader that does not keep up (a
// full or closed pipe) never stops the caller: lines beyond the bound are dropped
// and counted. Tests capture the lines instead.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vx {

// The most bytes a line shows of one value (a host frame, a name from the network).
inline constexpr size_t kLogValueLimit = 1024;
// The most bytes of one line: with its line end it stays within one atomic pipe write.
inline constexpr size_t kLogLineLimit = 4000;
// The most bytes of lines that wait for standard error.
inline constexpr size_t kLogQueueLimit = 256 * 1024;

// Formats and writes one diagnostic line. Safe from any thread; never waits for the reader.
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes one already formatted line; a line above kLogLineLimit is cut.
void DebugLogLine(std::string_view line);

// Redirects every line to `sink` (tests); an empty function restores the platform writer.
using DebugLogSink = std::function<void(std::string_view line)>;
void SetDebugLogSink(DebugLogSink sink);

// Waits at most `wait` until the lines written so far have reached standard error; true
// when they have. For the end of the program.
bool FlushDebugLog(std::chrono::milliseconds wait);

// `text` whole when it has at most `limit` bytes; else its first bytes up to a character
// boundary within `limit`, then "… (N bytes)" with the whole text's size.
std::string LogExcerpt(std::string_view text, size_t limit = kLogValueLimit);

// Formats printf-style into a string (shared by log and protocol texts).
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Hands lines to `Write` on a thread of its own. Add never waits for a write: while the
// queued lines hold `Limit` bytes, further lines are dropped and counted, and once the
// queue has been written, the line "N log lines dropped" follows. A failed write drops
// its line.
class TvxLogWriter {
 public:
  // Writes one line without its line end; false when it failed.
  using TWrite = std::function<bool(std::string_view line)>;

  TvxLogWriter(TWrite Write, size_t Limit);
  // Writes what is queued, then ends the thread (so the write must end).
  ~TvxLogWriter();
  TvxLogWriter(const TvxLogWriter&) = delete;
  TvxLogWriter& operator=(const TvxLogWriter&) = delete;

  void Add(std::string Line);
  // Waits at most `Wait` until every line added so far has been written or dropped.
  bool Flush(std::chrono::milliseconds Wait);

 private:
  void Run();

  const TWrite FWrite;
  const size_t FLimit;
  std::mutex FLock;
  std::condition_variable FWake;  // lines, a drop or the end
  std::condition_variable FIdle;  // a batch was written
  std::deque<std::string> FLines;
  size_t FBytes = 0;
  uint64_t FDropped = 0;
  bool FWriting = false;
  bool FStop = false;
  std::thread FThread;  // last: starts once the rest exists
};

namespace sys {

// The system half. The debugger output of the platform (nothing on Linux), written
// from the caller's thread.
void WriteDebuggerLine(std::string_view line);
// One line and its line end to standard error; may wait for the reader. True when
// written, or when the process has no standard error.
bool WriteErrorLine(std::string_view line);

}  // namespace sys
}  // namespace vx
