// GIF codec of the bitmap layer, on giflib. Decoding takes the first frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "uses/VX.BitmapSurface.h"
#include "uses/VX.BitmapTypes.h"

namespace vx {

std::optional<TvxBitmapSurface> DecodeGIF(std::span<const uint8_t> data,
                                          const TvxDecodeLimits& limits);
// Up to 256 colours are kept exactly; more are quantized. Pixels with alpha
// below 128 become the transparent colour.
std::optional<std::vector<uint8_t>> EncodeGIF(const TvxBitmapSurface& surface);

}  // namespace vx
