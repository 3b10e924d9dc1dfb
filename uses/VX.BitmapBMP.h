// BMP codec of the bitmap layer, on the stb image decoder and writer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "uses/VX.BitmapSurface.h"
#include "uses/VX.BitmapTypes.h"

namespace vx {

std::optional<TvxBitmapSurface> DecodeBMP(std::span<const uint8_t> data,
                                          const TvxDecodeLimits& limits);
// 24 bits per pixel when every pixel is opaque, else 32 with an alpha mask.
std::optional<std::vector<uint8_t>> EncodeBMP(const TvxBitmapSurface& surface);

}  // namespace vx
