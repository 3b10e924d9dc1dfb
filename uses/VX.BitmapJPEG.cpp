#include "uses/VX.BitmapJPEG.h"

#include <turbojpeg.h>

#include <climits>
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

std::optional<TvxBitmapSurface> DecodeJPEG(std::span<const uint8_t> data,
                                           const TvxDecodeLimits& limits) {
  if (data.empty() || data.size() > ULONG_MAX) return {};
  TvxTjHandle tj(tjInitDecompress());
  if (!tj) return {};
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), data.data(), data.size(), &width, &height, &subsampling,
                          &colorspace) != 0)
    return {};
  if (width <= 0 || height <= 0 || !limits.Allows(width, height)) return {};
  TvxBitmapSurface surface(width, height);
  // Progressive files with endless scans are refused rather than decoded for ever.
  if (tjDecompress2(tj.get(), data.data(), data.size(), surface.Pixels.data(), width,
                    surface.Pitch(), height, TJPF_BGRA, TJFLAG_LIMITSCANS) != 0 &&
      tjGetErrorCode(tj.get()) != TJERR_WARNING)
    return {};
  // A damaged but readable file (a warning) decodes as far as it goes, as viewers show it.
  return surface;
}

std::optional<std::vector<uint8_t>> EncodeJPEG(const TvxBitmapSurface& surface) {
  if (surface.IsEmpty()) return {};
  TvxTjHandle tj(tjInitCompress());
  if (!tj) return {};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int result =
      tjCompress2(tj.get(), surface.Pixels.data(), surface.Width, surface.Pitch(), surface.Height,
                  TJPF_BGRA, &buffer, &size, TJSAMP_420, kJPEGQuality, 0);
  std::unique_ptr<unsigned char, TvxTjFree> owned(buffer);
  if (result != 0 || !buffer) return {};
  return std::vector<uint8_t>(buffer, buffer + size);
}

}  // namespace vx
