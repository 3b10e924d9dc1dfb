// TvxRemoteMessageReader: the reading side of one session's messages. It reads a line,
// reads or skips the payload that the message announces so that the stream stays in
// step, decodes what the message carries and hands it to its sink. Used on the session's
// reading thread only; the sink is called on that thread, before ReadMessage returns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "remote/LB.RemoteServerData.h"
#include "remote/LB.RemoteServerTypes.h"
#include "uses/VX.JSON.h"

namespace vx {

// What the reader found in one message.
class IvxRemoteMessageSink {
 public:
  virtual ~IvxRemoteMessageSink() = default;
  // Every message that names an action, before the call that hands over its contents.
  virtual void MessageArrived(std::string_view Action) = 0;
  // "status", undecoded: whether it counts depends on the session's request counter.
  virtual void StatusRead(TvxJSONValue& Message) = 0;
  // A row list that was read; null when its payload does not hold its counts. A list too
  // long to keep is skipped without a call.
  virtual void RowIDsRead(TvxRSRecordType RecType, std::unique_ptr<TvxRSClientRowItems> RowIDs) = 0;
  // A slide's image; its stream is null when the payload could not be read.
  virtual void SlideImageRead(std::unique_ptr<TvxRSSlideImage> Image) = 0;
  // The image on the output is the one the client already holds.
  virtual void CurrentImageOKRead(const TvxRSSlideInfo& Info) = 0;
  virtual void CurrentImageRead(std::unique_ptr<TvxRSSlideImage> Image) = 0;
  // Any other message, for the main thread.
  virtual void OtherRead(TvxJSONValue Message) = 0;
};

class TvxRemoteMessageReader {
 public:
  // `Source` and `Sink` must outlive the reader.
  TvxRemoteMessageReader(IvxByteSource& Source, IvxRemoteMessageSink& Sink);
  TvxRemoteMessageReader(const TvxRemoteMessageReader&) = delete;
  TvxRemoteMessageReader& operator=(const TvxRemoteMessageReader&) = delete;

  // Reads and dispatches one message, waiting at most `WaitMS` for its line to begin.
  // False when no JSON object was read.
  bool ReadMessage(uint32_t WaitMS);

  // Whether bytes are waiting in the reader's buffer.
  bool HasBuffered() const { return FLines.HasBuffered(); }

 private:
  // The announced payload size; empty, with the link closed, when it cannot be trusted.
  std::optional<int32_t> PayloadSize(const TvxJSONValue& Message);
  void ReadRowIDs(TvxRSRecordType RecType, const TvxJSONValue& Message);
  void ReadSlideImage(const TvxJSONValue& Message);
  void ReadCurrentImageOK(const TvxJSONValue& Message);
  void ReadCurrentImage(const TvxJSONValue& Message);

  IvxByteSource& FSource;
  IvxRemoteMessageSink& FSink;
  TvxLineReader FLines;
};

}  // namespace vx
