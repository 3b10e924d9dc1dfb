// Image kinds and the codec registered for each: detection from the leading
// bytes, decoding into a surface and encoding a surface. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uses/VX.BitmapSurface.h"
#include "uses/VX.BitmapTypes.h"

namespace vx {

// The kind of an image from its first 4 bytes, as a file extension with its
// dot (".png", ".jpg", ".gif", ".bmp", ".tiff"); empty when fewer than 4 bytes
// are given or no signature matches.
std::string DetectImageKind(std::span<const uint8_t> Data);

// The kind of a file from its first 4 bytes; when no signature matches, the
// file name's extension with its dot (empty when it has none). The name is UTF-8.
std::string DetectImageKindOfFile(const std::string& FileName);

// Whether a codec is registered for `Extension` (".jpg", ".JPEG", ".tif", ...).
bool IsImageKindSupported(std::string_view Extension);

// Decodes `Data` with the codec registered for `Kind`. Empty for an unknown
// kind, damaged data or an image beyond `Limits`.
std::optional<TvxBitmapSurface> DecodeImage(std::span<const uint8_t> Data, std::string_view Kind,
                                            const TvxDecodeLimits& Limits = {});

// Encodes `Surface` with the codec registered for `Extension`, default options.
// Empty for an unknown extension, an empty surface or a codec failure.
std::optional<std::vector<uint8_t>> EncodeImage(const TvxBitmapSurface& Surface,
                                                std::string_view Extension);

}  // namespace vx
