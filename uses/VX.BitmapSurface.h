// Decoded pixels between the codecs and the bitmap: BGRA, rows top-down,
// no padding (pitch is width × 4).
#pragma once

#include <cstdint>
#include <vector>

namespace vx {

struct TvxBitmapSurface {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Pixels;

  TvxBitmapSurface() = default;
  TvxBitmapSurface(int32_t width, int32_t height) { SetSize(width, height); }

  // Sizes below 0 count as 0; the pixels become transparent black.
  void SetSize(int32_t width, int32_t height) {
    Width = width > 0 && height > 0 ? width : 0;
    Height = width > 0 && height > 0 ? height : 0;
    Pixels.assign(static_cast<size_t>(Width) * Height * 4, 0);
  }
  bool IsEmpty() const { return Width == 0 || Height == 0; }
  int32_t Pitch() const { return Width * 4; }
  uint8_t* ScanLine(int32_t y) { return Pixels.data() + static_cast<size_t>(y) * Pitch(); }
  const uint8_t* ScanLine(int32_t y) const {
    return Pixels.data() + static_cast<size_t>(y) * Pitch();
  }
};

}  // namespace vx
