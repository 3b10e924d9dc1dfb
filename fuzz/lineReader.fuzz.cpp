// The line reader with the message readers behind it, fed the bytes of one
// connection in pieces whose sizes the input's first byte chooses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "remote/LB.RemoteServerData.h"
#include "uses/VX.JSONUtils.h"

using namespace vx;

namespace {

class TFuzzSource : public IvxByteSource {
 public:
  TFuzzSource(const uint8_t* data, size_t size, size_t piece)
      : FData(data), FSize(size), FPiece(piece) {}

  size_t ReadSome(std::span<uint8_t> buffer, uint32_t) override {
    if (FClosed || FPosition == FSize) throw EvxConnectionClosed("end of input");
    const size_t count = std::min({buffer.size(), FPiece, FSize - FPosition});
    std::memcpy(buffer.data(), FData + FPosition, count);
    FPosition += count;
    return count;
  }
  void Close() override { FClosed = true; }
  bool Done() const { return FClosed || FPosition == FSize; }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPiece;
  size_t FPosition = 0;
  bool FClosed = false;
};

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool IsASCII(const std::string& text) {
  for (const char c : text) {
    if (uint8_t(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TFuzzSource source(data + 1, size - 1, size_t(data[0]) * 97 + 1);
  TvxLineReader reader(source);
  auto schedule = std::make_unique<TvxRSClientRowItems>(rsrtSchedule);

  for (int pass = 0; pass < 100000; ++pass) {
    const auto json = reader.ReadJSONObject();
    if (!json) {
      if (source.Done() && !reader.HasBuffered()) break;
      continue;
    }
    const std::string action = GetJSONString(*json, "action");
    if (action == "status") {
      const auto status = TvxRemoteServerData::ReadStatus(*json);
      if (!status) continue;
      // What is written reads back the same (text above U+007F goes out as "?").
      const auto line = TvxRemoteServerData::FormatLine(TvxRemoteServerData::WriteStatus(*status));
      Check(line.size() >= 2 && line.substr(line.size() - 2) == "\r\n");
      const auto again = ParseJSONObject(std::string_view(line).substr(0, line.size() - 2));
      Check(again.has_value());
      const auto reread = TvxRemoteServerData::ReadStatus(*again);
      Check(reread != nullptr);
      if (IsASCII(status->ImageHash)) {
        Check(reread->Changes(*status).Empty());
        Check(reread->PresNo == status->PresNo && reread->SlideNo == status->SlideNo);
      }
    } else if (action == "ScheduleData" || action == "LiveData") {
      const auto size = TvxRemoteServerData::ReadPayloadSize(*json);
      if (!size) continue;
      // As the client does: a list beyond its cap is skipped, never held.
      if (*size > kRSMaxRowPayloadBytes && *size <= kRSMaxPayloadBytes) {
        reader.SkipPayload(*size);
        continue;
      }
      const auto payload = reader.ReadPayload(*size);
      if (!payload) continue;
      auto rows =
          std::make_unique<TvxRSClientRowItems>(action == "LiveData" ? rsrtLive : rsrtSchedule);
      // A payload that cannot hold its counts builds nothing and is not merged.
      if (!TvxRemoteServerData::ReadDataStream(*payload, *rows)) {
        Check(rows->Count() == 0);
        continue;
      }
      rows->Merge(*schedule);
      Check(rows->GetHash() == rows->CalcHash());
      schedule = std::move(rows);
    } else {
      const auto info = TvxRemoteServerData::ReadSlideInfo(*json);
      if (action == "slideImage" || action == "currentImage") {
        auto payload = reader.ReadPayload(
            info ? info->Size : TvxRemoteServerData::ReadPayloadSize(*json).value_or(-1));
        if (info) {
          const TvxRSSlideImage image(info->RecType, info->PresRowID, info->SlideRowID,
                                      std::move(payload), info->ImageHash);
          Check(image.ImageHash.size() == 40 || image.ImageHash == info->ImageHash);
        }
      }
    }
  }
  return 0;
}
