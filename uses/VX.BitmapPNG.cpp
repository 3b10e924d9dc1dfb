#include "uses/VX.BitmapPNG.h"

#include <png.h>

#include <cstring>

namespace vx {

namespace {

// Frees libpng's read or write state on every path out.
struct TvxPngImage {
  png_image Image;
  TvxPngImage() {
    std::memset(&Image, 0, sizeof Image);
    Image.version = PNG_IMAGE_VERSION;
  }
  ~TvxPngImage() { png_image_free(&Image); }
};

}  // namespace

std::optional<TvxBitmapSurface> DecodePNG(std::span<const uint8_t> data,
                                          const TvxDecodeLimits& limits) {
  TvxPngImage png;
  if (!png_image_begin_read_from_memory(&png.Image, data.data(), data.size())) return {};
  if (!limits.Allows(png.Image.width, png.Image.height)) return {};
  png.Image.format = PNG_FORMAT_BGRA;
  TvxBitmapSurface surface(static_cast<int32_t>(png.Image.width),
                           static_cast<int32_t>(png.Image.height));
  if (!png_image_finish_read(&png.Image, nullptr, surface.Pixels.data(), surface.Pitch(), nullptr))
    return {};
  return surface;
}

std::optional<std::vector<uint8_t>> EncodePNG(const TvxBitmapSurface& surface) {
  if (surface.IsEmpty()) return {};
  TvxPngImage png;
  png.Image.width = static_cast<png_uint_32>(surface.Width);
  png.Image.height = static_cast<png_uint_32>(surface.Height);
  png.Image.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  // The first call measures, the second writes.
  if (!png_image_write_to_memory(&png.Image, nullptr, &size, 0, surface.Pixels.data(),
                                 surface.Pitch(), nullptr))
    return {};
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&png.Image, out.data(), &size, 0, surface.Pixels.data(),
                                 surface.Pitch(), nullptr))
    return {};
  out.resize(size);
  return out;
}

}  // namespace vx
