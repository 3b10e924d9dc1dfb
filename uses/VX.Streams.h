// Growable memory stream that holds slide images and protocol payloads, with retrying file
// load and save and UTF-7 text access. One thread at a time; the retry pause sleeps on the
// calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

// Raised by the stream's raising operations (file load and save, ReadBuffer, bad arguments).
class EvxStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TvxSeekOrigin { Beginning, Current, End };

class TvxMemoryStream {
 public:
  TvxMemoryStream() = default;
  // Copies own their content (also of a stream that reads foreign memory) and keep the position.
  TvxMemoryStream(const TvxMemoryStream& other);
  TvxMemoryStream& operator=(const TvxMemoryStream& other);
  TvxMemoryStream(TvxMemoryStream&& other) noexcept;
  TvxMemoryStream& operator=(TvxMemoryStream&& other) noexcept;
  ~TvxMemoryStream() = default;

  int64_t Size() const { return FSize; }
  // Grows with zero bytes or cuts; a position beyond the new end moves to the end.
  void SetSize(int64_t size);
  int64_t Position() const { return FPosition; }
  void SetPosition(int64_t position);  // may lie beyond the end; negative raises
  // Returns the new position; a negative result raises and leaves the position unchanged.
  int64_t Seek(int64_t offset, TvxSeekOrigin origin);
  // Makes room for `capacity` bytes without changing the size.
  void Reserve(int64_t capacity);

  // Reads up to `count` bytes from the position; returns how many were read.
  int64_t Read(void* buffer, int64_t count);
  // Reads exactly `count` bytes or raises EvxStreamError (nothing is consumed then).
  void ReadBuffer(void* buffer, int64_t count);
  // Writes at the position, growing the stream; a gap before the position is filled with
  // zero bytes. Returns `count` (0 for a negative count).
  int64_t Write(const void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count) { Write(buffer, count); }
  // Writes `count` bytes of `source` from its position (all of it from 0 when `count` is 0)
  // at this stream's position; raises when `source` holds fewer. Returns the count.
  int64_t CopyFrom(TvxMemoryStream& source, int64_t count);

  // Drops the content: size and position 0.
  void Clear();

  // The content. The mutable form first makes a stream that reads foreign memory own a copy.
  const uint8_t* Memory() const { return Data(); }
  uint8_t* Memory();

  // Replace the content with the file's (position 0) or write the whole content to the file,
  // creating or replacing it. Raise EvxStreamError on failure; a failed load changes nothing.
  // File names are UTF-8.
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;

  // False at once when the file does not exist; else up to 5 attempts with a random pause of
  // 10 to 99 ms after each failure. Never raise.
  bool LoadFromFileRetry(const std::string& fileName);
  // Up to 5 attempts as above. Never raises.
  bool SaveToFileRetry(const std::string& fileName) const;

  // Makes the stream read `size` bytes at `ptr`, which it does not own and never writes: the
  // first change copies them into memory of its own. The position is kept.
  void SetPointer(const void* ptr, int32_t size);

  // Text is UTF-8 here and UTF-7 (no byte-order mark) in the stream.
  // Writes the UTF-7 bytes of `text` at the position.
  void WriteString(std::string_view text);
  // Reads Size bytes from the position (bytes beyond the end count as 0) and decodes them all.
  std::string DataString();
  void SetDataString(std::string_view text) { WriteString(text); }
  // Size bytes read from the position; bytes beyond the end are 0.
  std::vector<uint8_t> Bytes();
  std::string ByteString();

 private:
  const uint8_t* Data() const { return FView ? FView : FBuffer.get(); }
  void Reallocate(int64_t capacity);
  void Grow(int64_t needed);
  void MakeOwned();

  std::unique_ptr<uint8_t[]> FBuffer;
  const uint8_t* FView = nullptr;  // foreign memory given to SetPointer, else null
  int64_t FCapacity = 0;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

// The pause between file attempts; tests replace it to see the pauses without waiting.
// An empty function restores sleeping on the calling thread.
using TvxRetryPause = std::function<void(uint32_t milliseconds)>;
void SetFileRetryPause(TvxRetryPause pause);

namespace sys {

// The system half: UTF-8 to UTF-7 without a byte-order mark. NUL passes through as a
// direct byte; bytes that are not UTF-8 are written as U+FFFD.
std::string EncodeUTF7(std::string_view utf8);
// UTF-7 to UTF-8. Lenient as a byte-oriented decoder is: a byte that does not fit (NUL, a
// byte above 0x7F, a character UTF-7 keeps out of the direct set) ends any base64 run and
// stands for the character of its own code.
std::string DecodeUTF7(std::string_view utf7);

}  // namespace sys
}  // namespace vx
