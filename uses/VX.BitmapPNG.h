// PNG codec of the bitmap layer, on libpng's simplified API.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "uses/VX.BitmapSurface.h"
#include "uses/VX.BitmapTypes.h"

namespace vx {

std::optional<TvxBitmapSurface> DecodePNG(std::span<const uint8_t> data,
                                          const TvxDecodeLimits& limits);
std::optional<std::vector<uint8_t>> EncodePNG(const TvxBitmapSurface& surface);

}  // namespace vx
