// TIFF codec of the bitmap layer, on libtiff. Decoding takes the first page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "uses/VX.BitmapSurface.h"
#include "uses/VX.BitmapTypes.h"

namespace vx {

std::optional<TvxBitmapSurface> DecodeTIFF(std::span<const uint8_t> data,
                                           const TvxDecodeLimits& limits);
// LZW-compressed RGB, with unassociated alpha when any pixel is not opaque.
std::optional<std::vector<uint8_t>> EncodeTIFF(const TvxBitmapSurface& surface);

}  // namespace vx
