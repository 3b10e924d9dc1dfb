// The client's message reader with the decoders behind it, fed the bytes of one
// connection in pieces whose sizes the input's first byte chooses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "remote/LB.RemoteMessageReader.h"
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

// Checks what the reader hands over: what is written reads back the same, and lists
// merge as the client merges them.
class TFuzzSink : public IvxRemoteMessageSink {
 public:
  void MessageArrived(std::string_view) override {}

  void StatusRead(TvxJSONValue& Message) override {
    const auto status = TvxRemoteServerData::ReadStatus(Message);
    if (!status) return;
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
  }

  void RowIDsRead(TvxRSRecordType, std::unique_ptr<TvxRSClientRowItems> RowIDs) override {
    if (!RowIDs) return;
    RowIDs->Merge(*FSchedule);
    Check(RowIDs->GetHash() == RowIDs->CalcHash());
    FSchedule = std::move(RowIDs);
  }

  void SlideImageRead(std::unique_ptr<TvxRSSlideImage> Image) override { CheckImage(*Image); }
  void CurrentImageOKRead(const TvxRSSlideInfo&) override {}
  void CurrentImageRead(std::unique_ptr<TvxRSSlideImage> Image) override {
    Check(Image->Stream != nullptr);
    CheckImage(*Image);
  }
  void OtherRead(TvxJSONValue) override {}

 private:
  // A hash the message gave is kept; bytes without one are hashed.
  static void CheckImage(const TvxRSSlideImage& Image) {
    if (Image.Stream) {
      Check(!Image.ImageHash.empty() && Image.Size == int32_t(Image.Stream->Size()));
    } else {
      Check(Image.Size == 0);
    }
  }

  std::unique_ptr<TvxRSClientRowItems> FSchedule =
      std::make_unique<TvxRSClientRowItems>(rsrtSchedule);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TFuzzSource source(data + 1, size - 1, size_t(data[0]) * 97 + 1);
  TFuzzSink sink;
  TvxRemoteMessageReader reader(source, sink);

  for (int pass = 0; pass < 100000; ++pass) {
    if (!reader.ReadMessage(kRSLineWaitMS) && source.Done() && !reader.HasBuffered()) break;
  }
  return 0;
}
