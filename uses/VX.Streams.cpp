/*
 * Keeps bytes in an owned buffer or in a view of foreign memory, with Data choosing between them.
 * Write and SetSize first turn a view into an owned copy, so the foreign bytes stay untouched. The
 * position is independent of the size and may lie past the end, where Read yields nothing and
 * Write fills the gap with zeros. File loads fill a second stream and move it in at the end, and
 * the retrying forms repeat a load or save, pausing after each failure.
 */
#include "uses/VX.Streams.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "uses/VX.Paths.h"

namespace vx {
namespace {

constexpr int kFileAttempts = 5;

std::mutex gPauseLock;
TvxRetryPause gPause;

void RetryPause() {
  // One generator per thread, so drawing a number needs no lock.
  thread_local std::minstd_rand random{std::random_device{}()};
  const auto milliseconds =
      static_cast<uint32_t>(std::uniform_int_distribution<int>(10, 99)(random));
  TvxRetryPause pause;
  {
    // Copied under the lock and called after its release, so a pause that blocks, or that calls
    // SetFileRetryPause, holds nobody up.
    std::lock_guard lock(gPauseLock);
    pause = gPause;
  }
  if (pause)
    pause(milliseconds);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Reports failure by its result, whatever the attempt throws. The pause also follows the last
// failure: five failures cost five pauses, 50 to 495 ms in all, before false comes back.
template <class Attempt>
bool Retry(Attempt attempt) {
  for (int i = 0; i < kFileAttempts; ++i) {
    try {
      attempt();
      return true;
    } catch (...) {
      // Another process may hold the file for a moment: wait a little and try again.
      RetryPause();
    }
  }
  return false;
}

[[noreturn]] void RaiseFileError(const char* what, const std::string& fileName, int error) {
  throw EvxStreamError(std::string(what) + " \"" + fileName +
                       "\": " + (error ? std::strerror(error) : "failed"));
}

// The name is UTF-8; one that is not cannot name a file on Windows.
std::filesystem::path FilePath(const std::string& fileName) {
  try {
    return PathFromUTF8(fileName);
  } catch (const std::exception&) {
    throw EvxStreamError("bad file name \"" + fileName + "\"");
  }
}

}  // namespace

void SetFileRetryPause(TvxRetryPause pause) {
  std::lock_guard lock(gPauseLock);
  gPause = std::move(pause);
}

TvxMemoryStream::TvxMemoryStream(const TvxMemoryStream& other) : FPosition(other.FPosition) {
  if (other.FSize > 0) {
    // FSize is still 0 here, so Reallocate only allocates; the size is set once the bytes are in
    // place.
    Reallocate(other.FSize);
    std::memcpy(FBuffer.get(), other.Data(), static_cast<size_t>(other.FSize));
    FSize = other.FSize;
  }
}

TvxMemoryStream& TvxMemoryStream::operator=(const TvxMemoryStream& other) {
  // Copies into a temporary first, so a failed allocation leaves this stream as it was.
  if (this != &other) *this = TvxMemoryStream(other);
  return *this;
}

// Exchanging the fields leaves the source an empty, usable stream rather than one whose size
// outlives its buffer.
TvxMemoryStream::TvxMemoryStream(TvxMemoryStream&& other) noexcept
    : FBuffer(std::move(other.FBuffer)),
      FView(std::exchange(other.FView, nullptr)),
      FCapacity(std::exchange(other.FCapacity, 0)),
      FSize(std::exchange(other.FSize, 0)),
      FPosition(std::exchange(other.FPosition, 0)) {}

TvxMemoryStream& TvxMemoryStream::operator=(TvxMemoryStream&& other) noexcept {
  if (this != &other) {
    FBuffer = std::move(other.FBuffer);
    FView = std::exchange(other.FView, nullptr);
    FCapacity = std::exchange(other.FCapacity, 0);
    FSize = std::exchange(other.FSize, 0);
    FPosition = std::exchange(other.FPosition, 0);
  }
  return *this;
}

// Needs a capacity of at least FSize, as it carries the whole content over. The old buffer or view
// stays in place until the copy is done.
void TvxMemoryStream::Reallocate(int64_t capacity) {
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity));
  if (FSize > 0) std::memcpy(buffer.get(), Data(), static_cast<size_t>(FSize));
  FBuffer = std::move(buffer);
  FView = nullptr;
  FCapacity = capacity;
}

// Growing by half keeps repeated small writes cheap: from capacity 100, a need of 101 gives 150.
// FSize counts too, since a view is copied whole even when less is needed.
void TvxMemoryStream::Grow(int64_t needed) {
  if (!FView && needed <= FCapacity) return;
  Reallocate(std::max({needed, FSize, FCapacity + FCapacity / 2, int64_t{64}}));
}

void TvxMemoryStream::MakeOwned() {
  if (FView) Reallocate(std::max<int64_t>(FSize, 1));
}

void TvxMemoryStream::Reserve(int64_t capacity) {
  if (capacity < 0) throw EvxStreamError("negative stream capacity");
  Grow(capacity);
}

void TvxMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw EvxStreamError("negative stream size");
  if (size > FSize) {
    Grow(size);
    std::memset(FBuffer.get() + FSize, 0, static_cast<size_t>(size - FSize));
  } else {
    MakeOwned();
  }
  FSize = size;
  if (FPosition > FSize) FPosition = FSize;
}

void TvxMemoryStream::SetPosition(int64_t position) {
  if (position < 0) throw EvxStreamError("negative stream position");
  FPosition = position;
}

int64_t TvxMemoryStream::Seek(int64_t offset, TvxSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TvxSeekOrigin::Current) base = FPosition;
  if (origin == TvxSeekOrigin::End) base = FSize;
  int64_t position = 0;
  if (__builtin_add_overflow(base, offset, &position)) throw EvxStreamError("stream seek overflow");
  SetPosition(position);
  return FPosition;
}

int64_t TvxMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || FPosition >= FSize) return 0;
  const int64_t n = std::min(count, FSize - FPosition);
  std::memcpy(buffer, Data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

void TvxMemoryStream::ReadBuffer(void* buffer, int64_t count) {
  // The position is capped at the size first, so one past the end leaves 0 bytes, not a negative
  // number.
  if (count < 0 || count > FSize - std::min(FPosition, FSize))
    throw EvxStreamError("stream read error: " + std::to_string(count) + " bytes wanted, " +
                         std::to_string(std::max<int64_t>(FSize - FPosition, 0)) + " left");
  Read(buffer, count);
}

int64_t TvxMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t end = 0;
  if (__builtin_add_overflow(FPosition, count, &end)) throw EvxStreamError("stream too large");
  // The bytes may come from this stream's own memory, which growing can move.
  const auto source = reinterpret_cast<uintptr_t>(buffer);
  const auto memory = reinterpret_cast<uintptr_t>(Data());
  const bool inside = memory != 0 && source >= memory && source < memory + FSize;
  Grow(std::max(end, FSize));
  if (inside) buffer = FBuffer.get() + (source - memory);
  // With size 4 and position 10, bytes 4 to 9 are zeroed here, as newly allocated memory is
  // uninitialised.
  if (FPosition > FSize)
    std::memset(FBuffer.get() + FSize, 0, static_cast<size_t>(FPosition - FSize));
  // Source and target may overlap when both lie in this stream, which memcpy does not allow.
  std::memmove(FBuffer.get() + FPosition, buffer, static_cast<size_t>(count));
  FSize = std::max(FSize, end);
  FPosition = end;
  return count;
}

int64_t TvxMemoryStream::CopyFrom(TvxMemoryStream& source, int64_t count) {
  if (count == 0) {
    source.FPosition = 0;
    count = source.FSize;
  }
  if (count < 0 || count > source.FSize - std::min(source.FPosition, source.FSize))
    throw EvxStreamError("stream read error: " + std::to_string(count) + " bytes wanted");
  const uint8_t* bytes = source.Data() + source.FPosition;
  // Advanced before the write: when the source is this stream itself, the copy lands right behind
  // the bytes it was read from.
  source.FPosition += count;
  return Write(bytes, count);
}

void TvxMemoryStream::Clear() {
  FBuffer.reset();
  FView = nullptr;
  FCapacity = 0;
  FSize = 0;
  FPosition = 0;
}

uint8_t* TvxMemoryStream::Memory() {
  MakeOwned();
  return FBuffer.get();
}

void TvxMemoryStream::LoadFromFile(const std::string& fileName) {
  const std::filesystem::path path = FilePath(fileName);
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) RaiseFileError("cannot open", fileName, errno);
  // The size is only a first guess: the file may change while it is read.
  std::error_code ec;
  const auto guess = std::filesystem::file_size(path, ec);
  TvxMemoryStream loaded;
  // One byte more than the guess lets the first read come up short and show the end: a 100-byte
  // file fills 100 of 101 and needs no further round.
  loaded.Reserve(ec ? 0 : static_cast<int64_t>(guess) + 1);
  for (;;) {
    if (loaded.FSize == loaded.FCapacity) loaded.Grow(loaded.FCapacity + 1);
    const int64_t room = loaded.FCapacity - loaded.FSize;
    file.read(reinterpret_cast<char*>(loaded.FBuffer.get() + loaded.FSize), room);
    const int64_t n = file.gcount();
    loaded.FSize += n;
    // A short read means the end of the file or an error; bad() below tells them apart.
    if (n < room) break;
  }
  if (file.bad()) RaiseFileError("cannot read", fileName, errno);
  *this = std::move(loaded);
}

void TvxMemoryStream::SaveToFile(const std::string& fileName) const {
  const std::filesystem::path path = FilePath(fileName);
  errno = 0;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) RaiseFileError("cannot create", fileName, errno);
  if (FSize > 0) file.write(reinterpret_cast<const char*>(Data()), FSize);
  // Closing flushes buffered bytes, so a full disk may show only here; the state is therefore
  // tested afterwards.
  file.close();
  if (!file) RaiseFileError("cannot write", fileName, errno);
}

bool TvxMemoryStream::LoadFromFileRetry(const std::string& fileName) {
  try {
    std::error_code ec;
    if (!std::filesystem::exists(FilePath(fileName), ec)) return false;
  } catch (const EvxStreamError&) {
    return false;
  }
  return Retry([&] { LoadFromFile(fileName); });
}

bool TvxMemoryStream::SaveToFileRetry(const std::string& fileName) const {
  return Retry([&] { SaveToFile(fileName); });
}

// The memory at `ptr` must stay valid until a change copies it or the stream gets other content.
void TvxMemoryStream::SetPointer(const void* ptr, int32_t size) {
  if (size < 0 || (size > 0 && !ptr)) throw EvxStreamError("bad memory for SetPointer");
  FBuffer.reset();
  FCapacity = 0;
  FView = size > 0 ? static_cast<const uint8_t*>(ptr) : nullptr;
  FSize = size;
}

void TvxMemoryStream::WriteString(std::string_view text) {
  const std::string bytes = sys::EncodeUTF7(text);
  Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

std::string TvxMemoryStream::DataString() {
  return sys::DecodeUTF7(ByteString());
}

// Size 10 at position 4 gives the last 6 bytes and then 4 zeros. Read also moves the position to
// the end, so a second call yields zeros alone unless the position is set back.
std::vector<uint8_t> TvxMemoryStream::Bytes() {
  std::vector<uint8_t> bytes(static_cast<size_t>(FSize));
  Read(bytes.data(), FSize);
  return bytes;
}

std::string TvxMemoryStream::ByteString() {
  std::string bytes(static_cast<size_t>(FSize), '\0');
  Read(bytes.data(), FSize);
  return bytes;
}

}  // namespace vx
