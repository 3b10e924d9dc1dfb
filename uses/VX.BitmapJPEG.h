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

// The size a JPEG's header gives; empty when the header cannot be read.
struct TvxJPEGSize {
  int32_t Width = 0, Height = 0;
  bool operator==(const TvxJPEGSize&) const = default;
};
std::optional<TvxJPEGSize> ReadJPEGSize(std::span<const uint8_t> data);

// The smallest size the decoder can scale a Width × Height JPEG to (in eighths, never
// up) that is still at least MinWidth × MinHeight; the full size when none smaller is.
TvxJPEGSize JPEGDecodeSize(int32_t Width, int32_t Height, int32_t MinWidth, int32_t MinHeight);

// Decoded straight at JPEGDecodeSize, so that no full-size pixels are made for a small
// picture. `limits` apply to the full size in the header, before anything is decoded.
std::optional<TvxBitmapSurface> DecodeJPEGAtLeast(std::span<const uint8_t> data,
                                                  const TvxDecodeLimits& limits, int32_t MinWidth,
                                                  int32_t MinHeight);
// Alpha is dropped; a decoded JPEG is opaque.
std::optional<std::vector<uint8_t>> EncodeJPEG(const TvxBitmapSurface& surface);

}  // namespace vx
