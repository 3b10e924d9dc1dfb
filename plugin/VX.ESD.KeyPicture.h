// Key pictures made from the product's images: the image fitted into the key with its
// aspect kept, letter-boxed on black, as base64 PNG. Images come from the server, so
// anything damaged or too large is refused rather than drawn. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uses/VX.BitmapPNG.h"

namespace vx {

// The side of a key picture, in pixels (a key's picture at twice its 72 points).
inline constexpr int32_t kKeyPictureSize = 144;
// The most bytes an image may have to be drawn on a key.
inline constexpr size_t kMaxKeyImageBytes = 16 * 1024 * 1024;
// The largest side and pixel count of an image drawn on a key: an 8K output at most.
inline constexpr uint32_t kMaxKeyImageSide = 8192;
inline constexpr uint64_t kMaxKeyImagePixels = uint64_t{8192} * 4608;

// How key pictures are written: they are opaque, small, and made at every change of the
// output, so speed counts more than the last bytes.
inline constexpr TvxPNGOptions kKeyPicturePNG{1, TvxPNGFilter::Sub, true};

// Why an image is not drawn on a key.
enum class TvxKeyPictureFault {
  kNone,
  kEmpty,
  kUnknownKind,  // no signature of a kind that can be decoded
  kDamaged,      // the decoder fails on it
  kTooLarge,     // more than kMaxKeyImageBytes, or beyond the side and pixel limits
};

// The refusal as the log says it: "is damaged", ...; empty for kNone.
const char* KeyPictureFaultText(TvxKeyPictureFault Fault);

// The image (JPEG or PNG bytes) fitted into Width × Height on black, as base64 PNG
// without a data-URL prefix. Empty for an image that is damaged, of an unknown kind,
// or larger than the limits above; then `Fault`, when given, says which. A JPEG is
// decoded straight at the smallest scale that still fills its place on the key.
std::optional<std::string> MakeKeyPicture(std::span<const uint8_t> Image,
                                          int32_t Width = kKeyPictureSize,
                                          int32_t Height = kKeyPictureSize,
                                          TvxKeyPictureFault* Fault = nullptr);

// Base64 text of `Data`, with padding.
std::string EncodeBase64(std::span<const uint8_t> Data);
// The bytes of base64 text with or without padding; empty for text that is not base64.
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view Text);

// A guarded key's picture drawn over its usual one (base64 PNG in and out): a key that
// waits for its second press gets a frame (`Fill` empty); a held key gets the frame and
// fills from the bottom up as far as `Fill` (0..1) says. Empty when `Png64` is no PNG.
std::optional<std::string> MakeGuardPicture(std::string_view Png64, std::optional<double> Fill);

}  // namespace vx
