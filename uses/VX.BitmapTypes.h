// Vocabulary shared by the bitmap class, its pixel operations and its codecs.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace vx {

enum class TvxResampleQuality : uint8_t { rqLow = 0, rqMedium = 1, rqHigh = 2 };

// Pixel formats, numbered as bitmaps of the system have always numbered them.
enum class TvxPixelFormat : uint32_t {
  None = 0,
  RGB = 1,
  RGBA = 2,
  BGR = 3,
  BGRA = 4,
  RGBA16 = 5,
  BGR_565 = 6,
  BGRA4 = 7,
  BGR4 = 8,
  BGR5_A1 = 9,
  BGR5 = 10,
  BGR10_A2 = 11,
  RGB10_A2 = 12,
  L = 13,
  LA = 14,
  LA4 = 15,
  L16 = 16,
  A = 17,
  R16F = 18,
  RG16F = 19,
  RGBA16F = 20,
  R32F = 21,
  RG32F = 22,
  RGBA32F = 23,
};

// Bytes per pixel of `format`; 0 for None and for numbers outside the table.
constexpr uint32_t PixelFormatBytes(TvxPixelFormat format) {
  constexpr uint8_t kBytes[] = {0, 3, 4, 3, 4, 8, 2, 2, 2, 2, 2, 4,
                                4, 1, 2, 1, 2, 1, 2, 4, 8, 4, 8, 16};
  const auto index = static_cast<uint32_t>(format);
  return index < sizeof(kBytes) ? kBytes[index] : 0;
}

// Integer rectangle; Right and Bottom are exclusive.
struct TvxRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;

  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  friend bool operator==(const TvxRect&, const TvxRect&) = default;
};

// Largest side and pixel count a decoder accepts. Images come from the
// network and disk, so a header that claims more is treated as corrupt.
constexpr uint32_t kMaxBitmapSize = 16384;
constexpr uint64_t kMaxBitmapPixels = uint64_t{64} << 20;  // 256 MB of BGRA

struct TvxDecodeLimits {
  uint32_t MaxSize = kMaxBitmapSize;
  uint64_t MaxPixels = kMaxBitmapPixels;

  bool Allows(uint64_t width, uint64_t height) const {
    return width > 0 && height > 0 && width <= MaxSize && height <= MaxSize &&
           width * height <= MaxPixels;
  }
};

// Raised when encoded image data cannot be decoded ("Loading bitmap failed.").
class EvxBitmapLoadingFailed : public std::runtime_error {
 public:
  EvxBitmapLoadingFailed() : std::runtime_error("Loading bitmap failed.") {}
};

// Raised when a bitmap cannot be encoded ("Saving bitmap failed.").
class EvxBitmapSavingFailed : public std::runtime_error {
 public:
  EvxBitmapSavingFailed() : std::runtime_error("Saving bitmap failed.") {}
};

}  // namespace vx
