/*
 * Converts between JPEG data and BGRA surfaces through TurboJPEG, with a fresh handle for each
 * call. Both decoders share DecodeScaled, which reads the header, checks the limits, asks a
 * callback for the output size and only then allocates and decodes. DecodeJPEG keeps the full
 * size, while DecodeJPEGAtLeast lets JPEGDecodeSize choose a smaller one.
 */
#include "uses/VX.BitmapJPEG.h"

#include <turbojpeg.h>

#include <climits>
#include <cstdint>
#include <memory>

namespace vx {

namespace {

struct TvxTjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TvxTjHandle = std::unique_ptr<void, TvxTjDestroy>;

struct TvxTjFree {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

namespace {

// The full size in the header; empty for data the decoder does not take.
std::optional<TvxJPEGSize> ReadHeader(tjhandle tj, std::span<const uint8_t> data) {
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  // TurboJPEG takes the length as unsigned long, which has 32 bits on some platforms; a longer
  // span would be cut short without this check.
  if (data.empty() || data.size() > ULONG_MAX ||
      tjDecompressHeader3(tj, data.data(), data.size(), &width, &height, &subsampling,
                          &colorspace) != 0 ||
      width <= 0 || height <= 0)
    return {};
  return TvxJPEGSize{width, height};
}

// Decodes at the size that `scale` picks from the header's full size.
template <typename TScale>
std::optional<TvxBitmapSurface> DecodeScaled(std::span<const uint8_t> data,
                                             const TvxDecodeLimits& limits, TScale scale) {
  TvxTjHandle tj(tjInitDecompress());
  if (!tj) return {};
  const std::optional<TvxJPEGSize> full = ReadHeader(tj.get(), data);
  if (!full || !limits.Allows(full->Width, full->Height)) return {};
  // The callback must return a size the decoder can produce, since TurboJPEG picks the scaling
  // factor that fits the given width and height.
  const TvxJPEGSize size = scale(full->Width, full->Height);
  TvxBitmapSurface surface(size.Width, size.Height);
  // Progressive files with endless scans are refused rather than decoded for ever.
  if (tjDecompress2(tj.get(), data.data(), data.size(), surface.Pixels.data(), size.Width,
                    surface.Pitch(), size.Height, TJPF_BGRA, TJFLAG_LIMITSCANS) != 0 &&
      tjGetErrorCode(tj.get()) != TJERR_WARNING)
    return {};
  // A damaged but readable file (a warning) decodes as far as it goes, as viewers show it.
  return surface;
}

}  // namespace

std::optional<TvxBitmapSurface> DecodeJPEG(std::span<const uint8_t> data,
                                           const TvxDecodeLimits& limits) {
  return DecodeScaled(data, limits, [](int32_t width, int32_t height) {
    return TvxJPEGSize{width, height};
  });
}

std::optional<TvxJPEGSize> ReadJPEGSize(std::span<const uint8_t> data) {
  TvxTjHandle tj(tjInitDecompress());
  if (!tj) return {};
  return ReadHeader(tj.get(), data);
}

TvxJPEGSize JPEGDecodeSize(int32_t Width, int32_t Height, int32_t MinWidth, int32_t MinHeight) {
  // Starting from the full size makes it the answer when the factor list is null or no smaller
  // size qualifies, even if the minimum is larger than the image.
  TvxJPEGSize best{Width, Height};
  int count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  for (int index = 0; factors && index < count; ++index) {
    const tjscalingfactor factor = factors[index];
    if (factor.num > factor.denom) continue;  // the resampler enlarges, not the decoder
    // TJSCALED rounds up: 1001 at 1/8 gives 126.
    const TvxJPEGSize size{TJSCALED(Width, factor), TJSCALED(Height, factor)};
    // For 1000 × 800 with a minimum of 200 × 150, 1/4 gives 250 × 200 and wins, as 1/8 gives only
    // 125 × 100. Comparing areas makes the order of the factors irrelevant, and 64 bits keep the
    // products from overflowing.
    if (size.Width >= MinWidth && size.Height >= MinHeight &&
        uint64_t(size.Width) * size.Height < uint64_t(best.Width) * best.Height)
      best = size;
  }
  return best;
}

std::optional<TvxBitmapSurface> DecodeJPEGAtLeast(std::span<const uint8_t> data,
                                                  const TvxDecodeLimits& limits, int32_t MinWidth,
                                                  int32_t MinHeight) {
  return DecodeScaled(data, limits, [=](int32_t width, int32_t height) {
    return JPEGDecodeSize(width, height, MinWidth, MinHeight);
  });
}

std::optional<std::vector<uint8_t>> EncodeJPEG(const TvxBitmapSurface& surface) {
  if (surface.IsEmpty()) return {};
  TvxTjHandle tj(tjInitCompress());
  if (!tj) return {};
  // A null buffer makes TurboJPEG allocate the output itself.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int result =
      tjCompress2(tj.get(), surface.Pixels.data(), surface.Width, surface.Pitch(), surface.Height,
                  TJPF_BGRA, &buffer, &size, TJSAMP_420, kJPEGQuality, 0);
  // Takes ownership before the result is checked, so a failed compression frees its buffer too.
  std::unique_ptr<unsigned char, TvxTjFree> owned(buffer);
  if (result != 0 || !buffer) return {};
  return std::vector<uint8_t>(buffer, buffer + size);
}

}  // namespace vx
