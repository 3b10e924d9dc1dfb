// JPEG codec of the bitmap layer, on the TurboJPEG API of libjpeg-turbo.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "uses/VX.BitmapSurface.h"
#include "uses/VX.BitmapTypes.h"

namespace vx {

// Quality of saved JPEG images (the codec's default options).
constexpr int kJPEGQuality = 90;

std::optional<TvxBitmapSurface> DecodeJPEG(std::span<const uint8_t> data,
                                           const TvxDecodeLimits& limits);
// Alpha is dropped; a decoded JPEG is opaque.
std::optional<std::vector<uint8_t>> EncodeJPEG(const TvxBitmapSurface& surface);

}  // namespace vx
