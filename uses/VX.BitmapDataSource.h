// A plain description of mapped pixel memory, and the copy between two such
// descriptions. Works only on the memory it is given; no locking.
#pragma once

#include <cstdint>

#include "uses/VX.BitmapTypes.h"

namespace vx {

struct TvxBitmapDataSource {
  TvxPixelFormat PixelFormat = TvxPixelFormat::None;
  uint8_t* Data = nullptr;  // first row
  int32_t Pitch = 0;        // bytes from one row to the next; negative for bottom-up rows
  int32_t Width = 0;
  int32_t Height = 0;
  uint32_t BytesPerPixel = 0;
  uint8_t* Row = nullptr;  // working row pointers of the pixel loops
  uint8_t* Row2 = nullptr;

  TvxBitmapDataSource() = default;
  TvxBitmapDataSource(TvxPixelFormat format, uint8_t* data, int32_t pitch, int32_t width,
                      int32_t height)
      : PixelFormat(format),
        Data(data),
        Pitch(pitch),
        Width(width),
        Height(height),
        BytesPerPixel(PixelFormatBytes(format)),
        Row(data),
        Row2(data) {}

  bool SameShape(const TvxBitmapDataSource& other) const {
    return Width == other.Width && Height == other.Height && PixelFormat == other.PixelFormat;
  }
  // Start of row `y` (0 is the first row, whatever the direction of the pitch).
  uint8_t* RowAt(int32_t y) const { return Data + static_cast<int64_t>(y) * Pitch; }
};

// Copies `Src` into `Dst` when both have the same width and height, converting
// the pixel format where they differ. False (nothing copied) for other sizes.
bool CopyBitmapData(TvxBitmapDataSource& Dst, const TvxBitmapDataSource& Src);

// CopyBitmapData, and ResampleData with `Quality` when it did not copy.
void CopyOrResample(TvxBitmapDataSource& Dst, const TvxBitmapDataSource& Src,
                    TvxResampleQuality Quality);

}  // namespace vx
