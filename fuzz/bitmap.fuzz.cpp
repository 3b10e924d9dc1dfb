// Kind detection and decoding of untrusted image bytes, then the pixel
// operations on whatever decoded. Limits are lower than the bitmap's own so
// that a header claiming a huge picture costs little time.
#include <cstddef>
#include <cstdint>
#include <span>

#include "uses/VX.Bitmap.h"
#include "uses/VX.BitmapCodecs.h"
#include "uses/VX.BitmapResample.h"
#include "uses/VX.BitmapUtils.h"

using namespace vx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  std::string kind = DetectImageKind(bytes);
  // Cache files without a signature are decoded by their ".jpg" name.
  if (kind.empty()) kind = ".jpg";

  const TvxDecodeLimits limits{2048, 1u << 20};
  std::optional<TvxBitmapSurface> surface = DecodeImage(bytes, kind, limits);
  if (!surface) return 0;
  if (surface->Width <= 0 || surface->Height <= 0 ||
      surface->Pixels.size() != static_cast<size_t>(surface->Width) * surface->Height * 4)
    __builtin_trap();

  const TvxBitmapDataSource src(TvxPixelFormat::BGRA, surface->Pixels.data(), surface->Pitch(),
                                surface->Width, surface->Height);
  (void)GetLuminaceCoverage(src);
  TvxBitmapSurface small(7, 5);
  TvxBitmapDataSource dst(TvxPixelFormat::BGRA, small.Pixels.data(), small.Pitch(), 7, 5);
  for (auto quality : {TvxResampleQuality::rqLow, TvxResampleQuality::rqHigh})
    ResampleData(dst, src, quality);
  // Enlarging uses the bilinear filter.
  if (surface->Width > 256 || surface->Height > 256) return 0;
  TvxBitmapSurface large(surface->Width + 3, surface->Height * 2);
  TvxBitmapDataSource up(TvxPixelFormat::BGRA, large.Pixels.data(), large.Pitch(), large.Width,
                         large.Height);
  ResampleData(up, src, TvxResampleQuality::rqMedium);
  return 0;
}
