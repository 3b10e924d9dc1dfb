// PNG codec of the bitmap layer, on libpng.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "uses/VX.BitmapSurface.h"
#include "uses/VX.BitmapTypes.h"

namespace vx {

// The row filter of every row, or libpng's choice per row (Adaptive).
enum class TvxPNGFilter { None, Sub, Up, Average, Paeth, Adaptive };

// How a PNG is written: zlib's level (0 to 9), the row filter, and whether the alpha
// channel is left out (for pictures known to be opaque: a quarter fewer bytes to pack).
struct TvxPNGOptions {
  int Level = 6;
  TvxPNGFilter Filter = TvxPNGFilter::Adaptive;
  bool Opaque = false;
};

std::optional<TvxBitmapSurface> DecodePNG(std::span<const uint8_t> data,
                                          const TvxDecodeLimits& limits);
// With the default options: alpha kept, zlib's default level, filters chosen per row.
std::optional<std::vector<uint8_t>> EncodePNG(const TvxBitmapSurface& surface);
std::optional<std::vector<uint8_t>> EncodePNG(const TvxBitmapSurface& surface,
                                              const TvxPNGOptions& options);

}  // namespace vx
