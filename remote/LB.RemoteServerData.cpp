#include "remote/LB.RemoteServerData.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "uses/VX.JSONUtils.h"
#include "uses/VX.Log.h"

namespace vx {

namespace {

// Bytes asked of the source per read.
constexpr size_t kReadChunk = 64 * 1024;

// U+FFFD in UTF-8: what every byte above 0x7F of an incoming line becomes.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Strict decimal: an optional "-" and digits, nothing else, within 64 bits.
int64_t ParseWideNumber(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Position numbers are wide on the wire but held in 32 bits; one that does not fit
// reads as 0, like any other unconvertible text.
int32_t ReadWideNumber32(const TvxJSONValue& json, std::string_view name) {
  const int64_t value = TvxRemoteServerData::ReadWideNumber(json, name);
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return 0;
  }
  return int32_t(value);
}

TvxJSONValue Action(std::string_view action) {
  TvxJSONValue result = TvxJSONValue::Object();
  result.AddPair("action", TvxJSONValue(action));
  return result;
}

// Little-endian reads that stop at the end of the payload.
class TPayloadCursor {
 public:
  explicit TPayloadCursor(std::span<const uint8_t> data) : FData(data) {}

  bool ReadInt32(int32_t& value) { return ReadLE(value); }
  bool ReadInt64(int64_t& value) { return ReadLE(value); }
  size_t Remaining() const { return FData.size() - FPosition; }
  bool Skip(size_t count) {
    if (Remaining() < count) return false;
    FPosition += count;
    return true;
  }

 private:
  template <class T>
  bool ReadLE(T& value) {
    if (FData.size() - FPosition < sizeof(T)) return false;
    std::make_unsigned_t<T> bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      bits |= std::make_unsigned_t<T>(FData[FPosition + i]) << (8 * i);
    }
    FPosition += sizeof(T);
    value = T(bits);
    return true;
  }

  std::span<const uint8_t> FData;
  size_t FPosition = 0;
};

// Bytes of one entry before its slide list, and of one slide entry.
constexpr size_t kPresentationEntryBytes = 8 + 8 + 4 + 8;
constexpr size_t kSlideEntryBytes = 8 + 8;

// Walks the payload's counts without building anything: true when every entry that
// the counts announce lies within the bytes. A count that claims more entries than
// the remaining bytes can hold fails at once, before any entry is looked at.
bool PayloadHoldsItsCounts(std::span<const uint8_t> data) {
  TPayloadCursor cursor(data);
  int32_t count = 0;
  int64_t revision = 0;
  if (!cursor.ReadInt32(count) || !cursor.ReadInt64(revision)) return false;
  if (count <= 0) return true;
  if (size_t(count) > cursor.Remaining() / kPresentationEntryBytes) return false;
  for (int32_t i = 0; i < count; ++i) {
    int64_t rowID = 0;
    int64_t rowRevision = 0;
    int32_t slides = 0;
    int64_t slidesRevision = 0;
    if (!cursor.ReadInt64(rowID) || !cursor.ReadInt64(rowRevision) || !cursor.ReadInt32(slides) ||
        !cursor.ReadInt64(slidesRevision)) {
      return false;
    }
    if (slides > 0 && !cursor.Skip(size_t(slides) * kSlideEntryBytes)) return false;
  }
  return true;
}

// Reads one list level: count, revision, then the entries; slide lists only below the
// top level. The payload has been checked to hold all of them.
void ReadRowLevel(TPayloadCursor& cursor, TvxRSClientRowItems& rowIDs, bool topLevel) {
  int32_t count = 0;
  int64_t revision = 0;
  cursor.ReadInt32(count);
  cursor.ReadInt64(revision);
  rowIDs.SetRevision(revision);
  if (count > 0) rowIDs.Reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    int64_t rowID = 0;
    int64_t rowRevision = 0;
    cursor.ReadInt64(rowID);
    cursor.ReadInt64(rowRevision);
    TvxRSClientRowItem& item = rowIDs.Add(std::make_unique<TvxRSClientRowItem>(rowID, rowRevision));
    if (topLevel) ReadRowLevel(cursor, item.GetSlideList(), false);
  }
}

}  // namespace

// TvxLineReader

TvxLineReader::TvxLineReader(IvxByteSource& source) : FSource(source) {}

void TvxLineReader::Drop() {
  FHead = FTail = FScanned = 0;
  FSkipping = false;
}

bool TvxLineReader::Fill(uint32_t timeoutMS) {
  // Room at the end: first by moving the unread bytes to the front, then by growing.
  // Unread bytes stay below a line's limit plus one read, which bounds the growth.
  constexpr size_t kMinRoom = 2048;
  if (FBuffer.size() - FTail < kMinRoom) {
    if (FHead > 0 && FTail > FHead) {
      std::memmove(FBuffer.data(), FBuffer.data() + FHead, FTail - FHead);
    }
    FTail -= FHead;
    FHead = 0;
    if (FBuffer.size() - FTail < kMinRoom) {
      FBuffer.resize(std::min(std::max<size_t>(2 * FBuffer.size(), 4096), FTail + kReadChunk));
    }
  }
  size_t count = 0;
  try {
    count = FSource.ReadSome(std::span(FBuffer).subspan(FTail), timeoutMS);
  } catch (...) {
    Drop();  // the link is gone; what is buffered belongs to no complete message
    throw;
  }
  FTail += std::min(count, FBuffer.size() - FTail);
  return count > 0;
}

bool TvxLineReader::SkipLongLine() {
  const uint8_t* begin = FBuffer.data() + FHead;
  const uint8_t* end = FBuffer.data() + FTail;
  const auto* lf = static_cast<const uint8_t*>(std::memchr(begin, '\n', size_t(end - begin)));
  if (!lf) {
    FHead = FTail = 0;
    return false;
  }
  FHead = size_t(lf - FBuffer.data()) + 1;
  FSkipping = false;
  return true;
}

std::optional<TvxJSONValue> TvxLineReader::ReadJSONObject(uint32_t waitMS) {
  try {
    if (!HasBuffered() && !Fill(waitMS)) return std::nullopt;

    // An over-long line is skipped as far as it has arrived on each call, so the
    // session's passes go on; the stream stays in step at the line's LF.
    if (FSkipping) {
      SkipLongLine();
      return std::nullopt;
    }

    size_t lineEnd = 0;
    for (;;) {
      const uint8_t* from = FBuffer.data() + FHead + FScanned;
      const uint8_t* end = FBuffer.data() + FTail;
      // memchr: the line scan is the reader's hottest loop.
      const auto* lf = static_cast<const uint8_t*>(std::memchr(from, '\n', size_t(end - from)));
      if (lf) {
        lineEnd = size_t(lf - FBuffer.data());
        break;
      }
      FScanned = FTail - FHead;
      if (FScanned > kRSMaxLineBytes) {
        FScanned = 0;
        FSkipping = true;
        SkipLongLine();
        return std::nullopt;
      }
      Fill(kRSWaitInfinite);  // a begun line is read to its end
    }

    const std::string_view raw(reinterpret_cast<const char*>(FBuffer.data()) + FHead,
                               lineEnd - FHead);
    FHead = lineEnd + 1;
    FScanned = 0;
    if (raw.size() > kRSMaxLineBytes) return std::nullopt;

    std::string_view line = raw;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The line is 7-bit text: a byte above 0x7F is not a character of it.
    const bool ascii =
        std::all_of(line.begin(), line.end(), [](char c) { return uint8_t(c) < 0x80; });
    if (ascii) return ParseJSONObject(line);
    std::string text;
    text.reserve(line.size() + 16);
    for (const char c : line) {
      if (uint8_t(c) < 0x80) {
        text.push_back(c);
      } else {
        text.append(kReplacement);
      }
    }
    return ParseJSONObject(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::unique_ptr<TvxMemoryStream> TvxLineReader::ReadPayload(int32_t size) {
  if (size < 0) return nullptr;
  if (size > kRSMaxPayloadBytes) {
    // Neither reading nor skipping that much is sensible: the stream cannot be followed.
    DebugLog("Remote payload of %d bytes refused, closing the connection", size);
    Drop();
    FSource.Close();
    return nullptr;
  }
  try {
    auto stream = std::make_unique<TvxMemoryStream>();
    const size_t wanted = size_t(size);
    const size_t buffered = std::min(wanted, FTail - FHead);
    stream->Write(FBuffer.data() + FHead, int64_t(buffered));
    FHead += buffered;
    FScanned = 0;
    // The stream grows with what arrives, not with what was announced.
    std::vector<uint8_t> chunk(std::min(kReadChunk, wanted - buffered));
    while (size_t(stream->Size()) < wanted) {
      const size_t missing = wanted - size_t(stream->Size());
      const size_t count = FSource.ReadSome(std::span(chunk).first(std::min(missing, chunk.size())),
                                            kRSWaitInfinite);
      stream->Write(chunk.data(), int64_t(count));
    }
    stream->SetPosition(0);
    return stream;
  } catch (const std::exception&) {
    Drop();
    return nullptr;
  }
}

bool TvxLineReader::SkipPayload(int32_t size) {
  if (size < 0) return false;
  try {
    size_t missing = size_t(size);
    const size_t buffered = std::min(missing, FTail - FHead);
    FHead += buffered;
    FScanned = 0;
    missing -= buffered;
    std::vector<uint8_t> chunk(std::min(kReadChunk, missing));
    while (missing > 0) {
      missing -= FSource.ReadSome(std::span(chunk).first(std::min(missing, chunk.size())),
                                  kRSWaitInfinite);
    }
    return true;
  } catch (const std::exception&) {
    Drop();
    return false;
  }
}

// TvxRemoteServerData

TvxJSONValue TvxRemoteServerData::CreateJSONAction(std::string_view action) {
  return Action(action);
}

TvxJSONValue TvxRemoteServerData::CreateJSONAction(std::string_view action, bool value) {
  TvxJSONValue result = Action(action);
  result.AddPair("value", TvxJSONValue(value));
  return result;
}

TvxRSCommandText TvxRemoteServerData::CommandText(TvxRSCommand command) {
  // No default: a command without its text fails the build (-Werror=switch).
  switch (command) {
    case TvxRSCommand::PrevBuild:
      return {"prevBuild", true, false};
    case TvxRSCommand::NextBuild:
      return {"nextBuild", true, false};
    case TvxRSCommand::PrevSlide:
      return {"prevSlide", true, false};
    case TvxRSCommand::NextSlide:
      return {"nextSlide", true, false};
    case TvxRSCommand::Toggle:
      return {"Toggle", false, false};
    case TvxRSCommand::Play:
      return {"Play", false, false};
    case TvxRSCommand::Pause:
      return {"Pause", false, false};
    case TvxRSCommand::GotoSlide:
      return {"gotoSlide", false, true};
    case TvxRSCommand::GotoSchedule:
      return {"gotoSchedule", false, true};
    case TvxRSCommand::PresStart:
      return {"gotoStartPresentation", false, false};
    case TvxRSCommand::SlideStart:
      return {"gotoStartSlide", false, false};
  }
  return {};  // only for a value outside the enumeration
}

TvxJSONValue TvxRemoteServerData::WriteCommand(TvxRSCommand command, uint32_t number) {
  const TvxRSCommandText text = CommandText(command);
  if (!text.HasNumber) return Action(text.Action);
  return Action(std::string(text.Action) + ' ' + std::to_string(number));
}

TvxJSONValue TvxRemoteServerData::WriteConnectMsg(const TvxRSConnectInfo& connectInfo) {
  TvxJSONValue result = Action("connect");
  result.AddPair("uid", TvxJSONValue(connectInfo.UID));
  result.AddPair("device_name", TvxJSONValue(connectInfo.DeviceName));
  result.AddPair("device_type", TvxJSONValue(int(connectInfo.DeviceType)));
  return result;
}

TvxJSONValue TvxRemoteServerData::WriteStatus(const TvxRSStatus& remoteStatus) {
  TvxJSONValue result = Action("status");
  result.AddPair("logo", TvxJSONValue(remoteStatus.LogoScreen));
  result.AddPair("black", TvxJSONValue(remoteStatus.BlackScreen));
  result.AddPair("clear", TvxJSONValue(remoteStatus.ClearScreen));
  result.AddPair("rectype", TvxJSONValue(int(remoteStatus.RecType)));
  result.AddPair("pres_rowid", WideNumber(remoteStatus.PresRowID));
  result.AddPair("slide_rowid", WideNumber(remoteStatus.SlideRowID));
  result.AddPair("pres_no", WideNumber(remoteStatus.PresNo));
  result.AddPair("slide_no", WideNumber(remoteStatus.SlideNo));
  result.AddPair("schedulerev", WideNumber(remoteStatus.ScheduleRevision));
  result.AddPair("liverev", WideNumber(remoteStatus.LiveRevision));
  result.AddPair("imagehash", TvxJSONValue(remoteStatus.ImageHash));
  result.AddPair("permissions", TvxJSONValue(int(remoteStatus.Permissions)));
  return result;
}

TvxJSONValue TvxRemoteServerData::WriteGetSlideInfo(TvxRSRecordType recType, int64_t presRowID,
                                                    int64_t slideRowID, int64_t revision) {
  TvxJSONValue result = Action("getSlideInfo");
  result.AddPair("rectype", TvxJSONValue(int(recType)));
  result.AddPair("pres_rowid", WideNumber(presRowID));
  result.AddPair("slide_rowid", WideNumber(slideRowID));
  result.AddPair("revision", WideNumber(revision));
  return result;
}

TvxJSONValue TvxRemoteServerData::WriteGetSlideImage(TvxRSRecordType recType, int64_t presRowID,
                                                     int64_t slideRowID, int64_t revision,
                                                     std::string_view imageHash) {
  TvxJSONValue result = Action("getSlideImage");
  result.AddPair("rectype", TvxJSONValue(int(recType)));
  result.AddPair("pres_rowid", WideNumber(presRowID));
  result.AddPair("slide_rowid", WideNumber(slideRowID));
  result.AddPair("revision", WideNumber(revision));
  result.AddPair("imagehash", TvxJSONValue(imageHash));
  return result;
}

TvxJSONValue TvxRemoteServerData::WriteGetCurrentImage(std::string_view imageHash) {
  TvxJSONValue result = Action("getCurrentImage");
  result.AddPair("imagehash", TvxJSONValue(imageHash));
  return result;
}

std::unique_ptr<TvxRSStatus> TvxRemoteServerData::ReadStatus(const TvxJSONValue& json) noexcept {
  try {
    auto result = std::make_unique<TvxRSStatus>();
    result->LogoScreen = GetJSONBoolean(json, "logo");
    result->BlackScreen = GetJSONBoolean(json, "black");
    result->ClearScreen = GetJSONBoolean(json, "clear");
    result->RecType = TvxRSRecordType(GetJSONInteger(json, "rectype"));
    result->PresRowID = ReadWideNumber(json, "pres_rowid");
    result->SlideRowID = ReadWideNumber(json, "slide_rowid");
    result->PresNo = ReadWideNumber32(json, "pres_no");
    result->SlideNo = ReadWideNumber32(json, "slide_no");
    result->ScheduleRevision = ReadWideNumber(json, "schedulerev");
    result->LiveRevision = ReadWideNumber(json, "liverev");
    result->ImageHash = GetJSONString(json, "imagehash");
    result->Permissions = TvxRSDevicePermissions(GetJSONInteger(json, "permissions"));
    return result;
  } catch (...) {
    return nullptr;
  }
}

std::unique_ptr<TvxRSSlideInfo> TvxRemoteServerData::ReadSlideInfo(
    const TvxJSONValue& json) noexcept {
  try {
    auto result = std::make_unique<TvxRSSlideInfo>();
    result->RecType = TvxRSRecordType(GetJSONInteger(json, "rectype"));
    result->PresRowID = ReadWideNumber(json, "pres_rowid");
    result->SlideRowID = ReadWideNumber(json, "slide_rowid");
    result->Title = GetJSONString(json, "title");
    result->Content = GetJSONString(json, "content");
    result->Revision = ReadWideNumber(json, "revision");
    result->ImageHash = GetJSONString(json, "imagehash");
    result->Size = GetJSONInteger(json, "size");
    result->LabelBKColor = ReadWideNumber(json, "label_bkcolor");
    result->LabelTXColor = ReadWideNumber(json, "label_txcolor");
    result->ClientDataUID = GetJSONString(json, "clientdatauid");
    return result;
  } catch (...) {
    return nullptr;
  }
}

bool TvxRemoteServerData::ReadDataStream(TvxMemoryStream& dataStream, TvxRSClientRowItems& rowIDs) {
  dataStream.SetPosition(0);
  const TvxMemoryStream& content = dataStream;
  return ReadDataStream(std::span(content.Memory(), size_t(content.Size())), rowIDs);
}

bool TvxRemoteServerData::ReadDataStream(std::span<const uint8_t> data,
                                         TvxRSClientRowItems& rowIDs) {
  if (!PayloadHoldsItsCounts(data)) return false;
  TPayloadCursor cursor(data);
  ReadRowLevel(cursor, rowIDs, true);
  return true;
}

int64_t TvxRemoteServerData::ReadWideNumber(const TvxJSONValue& json, std::string_view name) {
  return ParseWideNumber(GetJSONString(json, name));
}

TvxJSONValue TvxRemoteServerData::WideNumber(int64_t value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof(text), value);
  return TvxJSONValue(std::string_view(text, size_t(result.ptr - text)));
}

std::optional<int32_t> TvxRemoteServerData::ReadPayloadSize(const TvxJSONValue& json) noexcept {
  try {
    const int32_t size = GetJSONInteger(json, "size");
    if (size >= 0) return size;
  } catch (...) {
  }
  return std::nullopt;
}

std::string TvxRemoteServerData::FormatLine(const TvxJSONValue& json) {
  const std::string text = WriteJSON(json);
  std::string line;
  line.reserve(text.size() + 2);
  // One "?" per character above U+007F: its lead byte gives the "?", its
  // continuation bytes give nothing.
  for (const char c : text) {
    const auto byte = uint8_t(c);
    if (byte < 0x80) {
      line.push_back(c);
    } else if ((byte & 0xC0) != 0x80) {
      line.push_back('?');
    }
  }
  line.append("\r\n");
  return line;
}

}  // namespace vx
