#include "remote/LB.RemoteMessageReader.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "uses/VX.JSONUtils.h"
#include "uses/VX.Log.h"

namespace vx {

TvxRemoteMessageReader::TvxRemoteMessageReader(IvxByteSource& Source, IvxRemoteMessageSink& Sink)
    : FSource(Source), FSink(Sink), FLines(Source) {}

bool TvxRemoteMessageReader::ReadMessage(uint32_t WaitMS) {
  using THandler = void (*)(TvxRemoteMessageReader & Reader, TvxJSONValue & Message);
  static const std::unordered_map<std::string_view, THandler> kHandlers = {
      {"status", [](TvxRemoteMessageReader& r, TvxJSONValue& m) { r.FSink.StatusRead(m); }},
      {"ScheduleData",
       [](TvxRemoteMessageReader& r, TvxJSONValue& m) { r.ReadRowIDs(rsrtSchedule, m); }},
      {"LiveData", [](TvxRemoteMessageReader& r, TvxJSONValue& m) { r.ReadRowIDs(rsrtLive, m); }},
      {"slideImage", [](TvxRemoteMessageReader& r, TvxJSONValue& m) { r.ReadSlideImage(m); }},
      {"currentImageOK",
       [](TvxRemoteMessageReader& r, TvxJSONValue& m) { r.ReadCurrentImageOK(m); }},
      {"currentImage", [](TvxRemoteMessageReader& r, TvxJSONValue& m) { r.ReadCurrentImage(m); }},
  };
  std::optional<TvxJSONValue> message = FLines.ReadJSONObject(WaitMS);
  if (!message) return false;
  const std::string action = GetJSONString(*message, "action");
  if (action.empty()) return true;
  FSink.MessageArrived(action);
  if (const auto handler = kHandlers.find(action); handler != kHandlers.end()) {
    handler->second(*this, *message);
  } else {
    FSink.OtherRead(std::move(*message));
  }
  return true;
}

std::optional<int32_t> TvxRemoteMessageReader::PayloadSize(const TvxJSONValue& Message) {
  const std::optional<int32_t> size = TvxRemoteServerData::ReadPayloadSize(Message);
  if (size) return size;
  // The bytes that follow cannot be told from the next line: rather than read on out
  // of step, end the link; the session then ends as for a lost link.
  DebugLog("Remote message \"%s\" has no usable payload size, closing the connection",
           GetJSONString(Message, "action").c_str());
  FSource.Close();
  return std::nullopt;
}

void TvxRemoteMessageReader::ReadRowIDs(TvxRSRecordType RecType, const TvxJSONValue& Message) {
  const std::optional<int32_t> size = PayloadSize(Message);
  if (!size) return;
  if (*size > kRSMaxRowPayloadBytes && *size <= kRSMaxPayloadBytes) {
    // Asking again would bring the same bytes: this revision is not asked for again.
    // Larger sizes are refused by the reader, which ends the link.
    DebugLog("Remote row list of %d bytes is too long and skipped", *size);
    FLines.SkipPayload(*size);
    return;
  }
  std::unique_ptr<TvxMemoryStream> stream = FLines.ReadPayload(*size);
  if (!stream) return;
  auto rowIDs = std::make_unique<TvxRSClientRowItems>(RecType);
  if (!TvxRemoteServerData::ReadDataStream(*stream, *rowIDs)) {
    DebugLog("Remote row list of %d bytes does not hold its counts", *size);
    rowIDs.reset();
  }
  FSink.RowIDsRead(RecType, std::move(rowIDs));
}

void TvxRemoteMessageReader::ReadSlideImage(const TvxJSONValue& Message) {
  const std::optional<int32_t> size = PayloadSize(Message);
  if (!size) return;
  // Read before anything else, so that an unreadable answer still keeps the stream in
  // step. A failed read leaves an image without bytes: its hash is still applied.
  std::unique_ptr<TvxMemoryStream> stream = FLines.ReadPayload(*size);
  std::unique_ptr<TvxRSSlideInfo> info = TvxRemoteServerData::ReadSlideInfo(Message);
  if (!info) return;
  auto image = std::make_unique<TvxRSSlideImage>(info->RecType, info->PresRowID, info->SlideRowID,
                                                 std::move(stream), info->ImageHash);
  image->Revision = info->Revision;
  FSink.SlideImageRead(std::move(image));
}

void TvxRemoteMessageReader::ReadCurrentImageOK(const TvxJSONValue& Message) {
  std::unique_ptr<TvxRSSlideInfo> info = TvxRemoteServerData::ReadSlideInfo(Message);
  if (info) FSink.CurrentImageOKRead(*info);
}

void TvxRemoteMessageReader::ReadCurrentImage(const TvxJSONValue& Message) {
  const std::optional<int32_t> size = PayloadSize(Message);
  if (!size) return;
  std::unique_ptr<TvxMemoryStream> stream = FLines.ReadPayload(*size);
  // Without its bytes the image is not at hand, and the link is gone anyway.
  if (!stream) return;
  std::unique_ptr<TvxRSSlideInfo> info = TvxRemoteServerData::ReadSlideInfo(Message);
  if (!info) return;
  FSink.CurrentImageRead(std::make_unique<TvxRSSlideImage>(
      info->RecType, info->PresRowID, info->SlideRowID, std::move(stream), info->ImageHash));
}

}  // namespace vx
