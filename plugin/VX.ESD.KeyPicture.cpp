#include "plugin/VX.ESD.KeyPicture.h"

#include <algorithm>
#include <boost/archive/iterators/base64_from_binary.hpp>
#include <boost/archive/iterators/transform_width.hpp>
#include <cstring>

#include "uses/VX.BitmapCodecs.h"
#include "uses/VX.BitmapDataSource.h"
#include "uses/VX.BitmapJPEG.h"
#include "uses/VX.BitmapResample.h"
#include "uses/VX.BitmapSurface.h"
#include "uses/VX.BitmapUtils.h"

namespace vx {
namespace {

TvxBitmapDataSource DataOf(TvxBitmapSurface& surface) {
  return TvxBitmapDataSource(TvxPixelFormat::BGRA, surface.Pixels.data(), surface.Pitch(),
                             surface.Width, surface.Height);
}

}  // namespace

std::string EncodeBase64(std::span<const uint8_t> Data) {
  using namespace boost::archive::iterators;
  using TEncoder = base64_from_binary<transform_width<const uint8_t*, 6, 8>>;
  std::string text(TEncoder(Data.data()), TEncoder(Data.data() + Data.size()));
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
    source = DecodeImage(Image, kind, limits);
    if (source) fit = fitInto(source->Width, source->Height);
  }
  if (!source || source->IsEmpty()) {
    fault = TvxKeyPictureFault::kDamaged;
    return std::nullopt;
  }

  TvxBitmapSurface key(Width, Height);
  for (size_t pixel = 0; pixel < key.Pixels.size(); pixel += 4) key.Pixels[pixel + 3] = 0xFF;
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
        for (int c = 0; c < 3; ++c) pixel[c] = uint8_t(pixel[c] * alpha / 255);
        pixel[3] = 0xFF;
      }
    }
  }
  source.reset();  // freed before the PNG is made, so the two are never held together
  const std::optional<std::vector<uint8_t>> png = EncodePNG(key, kKeyPicturePNG);
  if (!png) {
    fault = TvxKeyPictureFault::kDamaged;
    return std::nullopt;
  }
  return EncodeBase64(*png);
}

}  // namespace vx
