// The remote-control protocol on the wire: the encoder and decoder of every message
// (TvxRemoteServerData), the binary row-identifier payload, and the reading side of
// the connection, which frames lines and reads payloads (TvxLineReader). Used on the
// session's reading thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "remote/LB.RemoteServerTypes.h"
#include "uses/VX.JSON.h"
#include "uses/VX.Streams.h"

namespace vx {

// Waits without limit.
inline constexpr uint32_t kRSWaitInfinite = 0xFFFFFFFF;
// How long the reader waits for a line to begin.
inline constexpr uint32_t kRSLineWaitMS = 100;
// The most bytes a line may hold before its LF.
inline constexpr size_t kRSMaxLineBytes = 16384;
// The most bytes a payload may announce. The largest real ones (a slide's JPEG, a long
// schedule) stay far below it; a larger "size" ends the session rather than have the
// reader allocate or wait for it.
inline constexpr int32_t kRSMaxPayloadBytes = 64 * 1024 * 1024;
// The most bytes a row-identifier list may take. A schedule of 500 presentations of
// 400 slides each is about 3.2 MB; a larger list is skipped, and the list in use stays.
inline constexpr int32_t kRSMaxRowPayloadBytes = 4 * 1024 * 1024;

// Raised by a byte source whose peer has closed the connection.
class EvxConnectionClosed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The input side of a connection as the reader needs it. The TCP link implements it
// (TvxRemoteTCPClient); so can anything else that delivers bytes.
class IvxByteSource {
 public:
  virtual ~IvxByteSource() = default;
  // Reads what has arrived into `buffer`, waiting at most `timeoutMS` (kRSWaitInfinite:
  // without limit) for the first byte. Returns the count, 0 when the time ran out.
  // Raises EvxConnectionClosed when the peer has closed, another error when the link broke.
  virtual size_t ReadSome(std::span<uint8_t> buffer, uint32_t timeoutMS) = 0;
  // Ends the connection; the session notices it on its next pass.
  virtual void Close() = 0;
};

// Frames the byte stream of one connection into lines and payloads. Buffers what it
// has read beyond the current line.
class TvxLineReader {
 public:
  explicit TvxLineReader(IvxByteSource& source);
  TvxLineReader(const TvxLineReader&) = delete;
  TvxLineReader& operator=(const TvxLineReader&) = delete;

  // One line as a JSON object, or nothing: when no line began within `waitMS`, when the
  // line is not a JSON object, when the link failed (the source then reports it), or
  // while a line longer than 16384 bytes is being skipped. A begun line is read to its
  // LF without time limit; a CR before the LF is dropped; each byte above 0x7F reads
  // as U+FFFD.
  std::optional<TvxJSONValue> ReadJSONObject(uint32_t waitMS = kRSLineWaitMS);

  // Exactly `size` bytes as a new stream at position 0, or null when the link failed.
  // A negative size reads nothing and gives null; a size above kRSMaxPayloadBytes
  // closes the connection and gives null.
  std::unique_ptr<TvxMemoryStream> ReadPayload(int32_t size);
  // Reads and forgets `size` bytes without holding them; false when the link failed.
  bool SkipPayload(int32_t size);

  // Whether bytes are waiting in the reader's buffer.
  bool HasBuffered() const { return FHead < FTail; }

 private:
  // Reads more into the buffer; false when nothing came within `timeoutMS`.
  bool Fill(uint32_t timeoutMS);
  // Skips the rest of an over-long line, as far as it has arrived; true at its LF.
  bool SkipLongLine();
  // Forgets everything buffered.
  void Drop();

  IvxByteSource& FSource;
  std::vector<uint8_t> FBuffer;  // storage; the bytes read are FHead to FTail
  size_t FHead = 0;              // first unread byte
  size_t FTail = 0;
  size_t FScanned = 0;     // bytes after FHead already known to hold no LF
  bool FSkipping = false;  // inside a line longer than the limit
};

// The commands a client sends as a bare action, some with a number. Each has its wire
// text in TvxRemoteServerData::CommandText; the build fails for a command without one.
enum class TvxRSCommand : uint8_t {
  PrevBuild,
  NextBuild,
  PrevSlide,
  NextSlide,
  Toggle,
  Play,
  Pause,
  GotoSlide,
  GotoSchedule,
  PresStart,
  SlideStart,
};

// How a command goes on the wire.
struct TvxRSCommandText {
  std::string_view Action;
  bool Advance;    // the request counter advances
  bool HasNumber;  // the action text takes the command's number after one space
};

// The encoder and decoder of the messages. Class-level operations only; the caller
// owns every object returned. Members are written in protocol order and read with
// the tolerant member readers: a member of another type reads as empty, 0 or false.
class TvxRemoteServerData {
 public:
  TvxRemoteServerData() = delete;

  static TvxJSONValue CreateJSONAction(std::string_view action);
  static TvxJSONValue CreateJSONAction(std::string_view action, bool value);
  static TvxRSCommandText CommandText(TvxRSCommand command);
  // The command's action; `number` only for a command that takes one.
  static TvxJSONValue WriteCommand(TvxRSCommand command, uint32_t number);
  static TvxJSONValue WriteConnectMsg(const TvxRSConnectInfo& connectInfo);
  static TvxJSONValue WriteStatus(const TvxRSStatus& remoteStatus);
  static TvxJSONValue WriteGetSlideInfo(TvxRSRecordType recType, int64_t presRowID,
                                        int64_t slideRowID, int64_t revision);
  static TvxJSONValue WriteGetSlideImage(TvxRSRecordType recType, int64_t presRowID,
                                         int64_t slideRowID, int64_t revision,
                                         std::string_view imageHash);
  static TvxJSONValue WriteGetCurrentImage(std::string_view imageHash);

  // Null when a small number is malformed (a fraction, an exponent, out of range).
  static std::unique_ptr<TvxRSStatus> ReadStatus(const TvxJSONValue& json) noexcept;
  static std::unique_ptr<TvxRSSlideInfo> ReadSlideInfo(const TvxJSONValue& json) noexcept;

  // Fills `rowIDs` (a fresh list of the message's record type) from a row-identifier
  // payload, read from the stream's start. A payload whose counts claim more entries
  // than its bytes hold is unreadable: the result is false and nothing is built.
  static bool ReadDataStream(TvxMemoryStream& dataStream, TvxRSClientRowItems& rowIDs);
  static bool ReadDataStream(std::span<const uint8_t> data, TvxRSClientRowItems& rowIDs);

  // A wide number: a JSON string (or number) holding a decimal 64-bit integer; empty,
  // malformed or absent reads as 0.
  static int64_t ReadWideNumber(const TvxJSONValue& json, std::string_view name);
  static TvxJSONValue WideNumber(int64_t value);
  // The "size" of a payload message, read on its own so that a message whose other
  // members are unreadable can still have its payload skipped: 0 when absent or not a
  // number, empty when malformed or negative (no byte count can be trusted then).
  static std::optional<int32_t> ReadPayloadSize(const TvxJSONValue& json) noexcept;

  // The line that goes on the wire: compact JSON in member order, every character
  // above U+007F as "?", then CR LF.
  static std::string FormatLine(const TvxJSONValue& json);
};

}  // namespace vx
