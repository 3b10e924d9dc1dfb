/*
 * Makes base64 PNG pictures for a key. MakeKeyPicture decodes an image, scales it to its place on
 * the key and lays it on black; MakeGuardPicture decodes a finished picture, blends a frame and an
 * optional fill over it and encodes it again, so the output of the first can be the input of the
 * second. Limits on the input are applied before or during decoding, since a small file can unpack
 * to a huge surface. Each call works on surfaces of its own and shares no state with other calls.
 */
#include "plugin/VX.ESD.KeyPicture.h"

#include <algorithm>
#include <boost/archive/iterators/base64_from_binary.hpp>
#include <boost/archive/iterators/binary_from_base64.hpp>
#include <boost/archive/iterators/transform_width.hpp>
#include <cstring>

#include "uses/VX.BitmapCodecs.h"
#include "uses/VX.BitmapDataSource.h"
#include "uses/VX.BitmapJPEG.h"
#include "uses/VX.BitmapPNG.h"
#include "uses/VX.BitmapResample.h"
#include "uses/VX.BitmapSurface.h"
#include "uses/VX.BitmapUtils.h"

namespace vx {
namespace {

// Hands over a pointer into the surface's pixels, so what ResampleData writes lands in the surface
// itself. The surface must outlive the result and keep its buffer.
TvxBitmapDataSource DataOf(TvxBitmapSurface& surface) {
  return TvxBitmapDataSource(TvxPixelFormat::BGRA, surface.Pixels.data(), surface.Pitch(),
                             surface.Width, surface.Height);
}

// The guard's colour (amber, BGR) and how much of it a filled pixel takes.
constexpr uint8_t kGuardColour[3] = {0x00, 0xB0, 0xFF};
constexpr unsigned kGuardFillShare = 110;  // of 255
// The frame's width in pixels of a key picture.
constexpr int32_t kGuardFrame = 8;

// Mixes the guard colour into one BGRA pixel: at a share of 110, a blue of 200 becomes 200 * 145 /
// 255 = 113, and at 255 the guard colour replaces the pixel's. Alpha is only ever raised, so the
// mark also shows on a transparent pixel and an opaque one stays opaque.
void Blend(uint8_t* Pixel, unsigned Share) {
  for (int c = 0; c < 3; ++c) {
    Pixel[c] = uint8_t((Pixel[c] * (255 - Share) + kGuardColour[c] * Share) / 255);
  }
  Pixel[3] = std::max<uint8_t>(Pixel[3], uint8_t(Share));
}

}  // namespace

std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view Text) {
  using namespace boost::archive::iterators;
  using TDecoder = transform_width<binary_from_base64<const char*>, 8, 6>;
  while (!Text.empty() && Text.back() == '=') Text.remove_suffix(1);
  // Four characters carry three bytes, and a remainder of two or three carries one or two. A
  // single character left over has only 6 bits, less than a byte, so the text cannot be base64.
  if (Text.size() % 4 == 1) return std::nullopt;
  const auto bad = std::ranges::find_if_not(Text, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  });
  // Must come before the decoder, which throws on a character outside the alphabet. An equals sign
  // in the middle is refused here too, as only those at the end were removed.
  if (bad != Text.end()) return std::nullopt;
  // The decoder reads whole bytes only: the bits of a last partial byte are dropped.
  std::vector<uint8_t> bytes(TDecoder(Text.data()), TDecoder(Text.data() + Text.size()));
  // Sets the length to the whole bytes in the text: 6 characters hold 36 bits, so 6 * 3 / 4 gives
  // 4 bytes.
  bytes.resize(Text.size() * 3 / 4);
  return bytes;
}

std::optional<std::string> MakeGuardPicture(std::string_view Png64, std::optional<double> Fill) {
  const std::optional<std::vector<uint8_t>> png = DecodeBase64(Png64);
  if (!png) return std::nullopt;
  std::optional<TvxBitmapSurface> key =
      DecodePNG(*png, TvxDecodeLimits{kMaxKeyImageSide, kMaxKeyImagePixels});
  if (!key || key->IsEmpty()) return std::nullopt;
  // The frame scales with the picture: 8 pixels at a width of 144, 4 at 72. The minimum of 1 keeps
  // it visible below a width of 18, where the division gives 0.
  const int32_t frame = std::max(1, kGuardFrame * key->Width / kKeyPictureSize);
  // Rounded to the nearest row: a fill of 0.25 on 144 rows gives 36. Without a fill it is 0, and
  // no row counts as filled.
  const int32_t filled = Fill ? int32_t(std::clamp(*Fill, 0.0, 1.0) * key->Height + 0.5) : 0;
  for (int32_t y = 0; y < key->Height; ++y) {
    uint8_t* row = key->ScanLine(y);
    const bool frameRow = y < frame || y >= key->Height - frame;
    const bool fillRow = y >= key->Height - filled;
    for (int32_t x = 0; x < key->Width; ++x) {
      // The frame is tested first, so it keeps its full colour where the fill reaches it.
      if (frameRow || x < frame || x >= key->Width - frame) {
        Blend(row + size_t(x) * 4, 255);
      } else if (fillRow) {
        Blend(row + size_t(x) * 4, kGuardFillShare);
      }
    }
  }
  const std::optional<std::vector<uint8_t>> out =
      EncodePNG(*key, TvxPNGOptions{kKeyPicturePNG.Level, kKeyPicturePNG.Filter, false});
  if (!out) return std::nullopt;
  return EncodeBase64(*out);
}

std::string EncodeBase64(std::span<const uint8_t> Data) {
  using namespace boost::archive::iterators;
  using TEncoder = base64_from_binary<transform_width<const uint8_t*, 6, 8>>;
  std::string text(TEncoder(Data.data()), TEncoder(Data.data() + Data.size()));
  // One byte left over needs two padding signs and two bytes need one. The outer remainder turns
  // the 3 of a complete group into 0.
  text.append((3 - Data.size() % 3) % 3, '=');
  return text;
}

const char* KeyPictureFaultText(TvxKeyPictureFault Fault) {
  switch (Fault) {
    case TvxKeyPictureFault::kNone:
      return "";
    case TvxKeyPictureFault::kEmpty:
      return "is empty";
    case TvxKeyPictureFault::kUnknownKind:
      return "is not a picture kind the plug-in reads";
    case TvxKeyPictureFault::kDamaged:
      return "is damaged";
    case TvxKeyPictureFault::kTooLarge:
      return "is too large";
  }
  return "";
}

std::optional<std::string> MakeKeyPicture(std::span<const uint8_t> Image, int32_t Width,
                                          int32_t Height, TvxKeyPictureFault* Fault) {
  // Takes the fault when the caller wants none, so the code below can write it without a null
  // test.
  TvxKeyPictureFault ignored;
  TvxKeyPictureFault& fault = Fault ? *Fault : ignored;
  fault = TvxKeyPictureFault::kNone;
  if (Width <= 0 || Height <= 0 || Image.empty()) {
    fault = TvxKeyPictureFault::kEmpty;
    return std::nullopt;
  }
  if (Image.size() > kMaxKeyImageBytes) {
    fault = TvxKeyPictureFault::kTooLarge;
    return std::nullopt;
  }
  const std::string kind = DetectImageKind(Image);
  if (kind.empty() || !IsImageKindSupported(kind)) {
    fault = TvxKeyPictureFault::kUnknownKind;
    return std::nullopt;
  }
  const TvxDecodeLimits limits{kMaxKeyImageSide, kMaxKeyImagePixels};
  const bool jpeg = kind == ".jpg";
  std::optional<TvxJPEGSize> header;
  if (jpeg) {
    // The header gives the full size before any pixels are decoded. The fit needs that size to
    // choose the decoding scale, and an oversized image can be refused early as kTooLarge.
    header = ReadJPEGSize(Image);
    if (!header) {
      fault = TvxKeyPictureFault::kDamaged;
      return std::nullopt;
    }
    if (!limits.Allows(uint64_t(header->Width), uint64_t(header->Height))) {
      fault = TvxKeyPictureFault::kTooLarge;
      return std::nullopt;
    }
  }

  // The place on the key follows the full size; a JPEG is decoded just large enough for it.
  const auto fitInto = [&](int32_t imageWidth, int32_t imageHeight) {
    TvxRect fit;
    FitRect(fit, Width, Height, imageWidth, imageHeight, false, 2);
    // Keeps the place inside the key and its sides in order, so the row copies below stay within
    // the key's buffer and no width or height is negative.
    fit.Left = std::clamp(fit.Left, 0, Width);
    fit.Top = std::clamp(fit.Top, 0, Height);
    fit.Right = std::clamp(fit.Right, fit.Left, Width);
    fit.Bottom = std::clamp(fit.Bottom, fit.Top, Height);
    return fit;
  };
  TvxRect fit;
  std::optional<TvxBitmapSurface> source;
  if (jpeg) {
    fit = fitInto(header->Width, header->Height);
    source = DecodeJPEGAtLeast(Image, limits, fit.Width(), fit.Height());
  } else {
    // Other kinds are decoded at full size, so their place on the key is worked out only
    // afterwards, from the decoded surface.
    source = DecodeImage(Image, kind, limits);
    if (source) fit = fitInto(source->Width, source->Height);
  }
  if (!source || source->IsEmpty()) {
    fault = TvxKeyPictureFault::kDamaged;
    return std::nullopt;
  }

  TvxBitmapSurface key(Width, Height);
  for (size_t pixel = 0; pixel < key.Pixels.size(); pixel += 4) key.Pixels[pixel + 3] = 0xFF;
  // A fit without width or height skips the drawing: the result is a key without the image, not a
  // fault.
  if (fit.Width() > 0 && fit.Height() > 0) {
    TvxBitmapSurface scaled(fit.Width(), fit.Height());
    TvxBitmapDataSource from = DataOf(*source);
    TvxBitmapDataSource to = DataOf(scaled);
    ResampleData(to, from, TvxResampleQuality::rqHigh);
    for (int32_t y = 0; y < scaled.Height; ++y) {
      uint8_t* row = key.ScanLine(fit.Top + y) + size_t(fit.Left) * 4;
      std::memcpy(row, scaled.ScanLine(y), size_t(scaled.Pitch()));
      // Whatever the image's alpha, the key shows it on black.
      for (int32_t x = 0; x < scaled.Width; ++x) {
        uint8_t* pixel = row + size_t(x) * 4;
        const unsigned alpha = pixel[3];
        // Scaling by alpha is the same as laying the pixel over black: a value of 200 at alpha 128
        // becomes 25600 / 255 = 100. The old alpha is read first because the pixel is then made
        // opaque.
        for (int c = 0; c < 3; ++c) pixel[c] = uint8_t(pixel[c] * alpha / 255);
        pixel[3] = 0xFF;
      }
    }
  }
  source.reset();  // freed before the PNG is made, so the two are never held together
  const std::optional<std::vector<uint8_t>> png = EncodePNG(key, kKeyPicturePNG);
  if (!png) {
    // A failure to encode the finished key is reported under the same fault as an image that
    // cannot be decoded.
    fault = TvxKeyPictureFault::kDamaged;
    return std::nullopt;
  }
  return EncodeBase64(*png);
}

}  // namespace vx
