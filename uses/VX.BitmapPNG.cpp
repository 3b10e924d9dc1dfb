#include "uses/VX.BitmapPNG.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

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

void AppendBytes(png_structp png, png_bytep data, size_t length) {
  auto& out = *static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  bool full = false;
  try {
    out.insert(out.end(), data, data + length);
  } catch (const std::bad_alloc&) {
    full = true;
  }
  // No exception may cross libpng; its own error path ends the write.
  if (full) png_error(png, "out of memory");
}

void Flush(png_structp) {}

[[noreturn]] void RaiseError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

constexpr int FilterBits(TvxPNGFilter filter) {
  switch (filter) {
    case TvxPNGFilter::None:
      return PNG_FILTER_NONE;
    case TvxPNGFilter::Sub:
      return PNG_FILTER_SUB;
    case TvxPNGFilter::Up:
      return PNG_FILTER_UP;
    case TvxPNGFilter::Average:
      return PNG_FILTER_AVG;
    case TvxPNGFilter::Paeth:
      return PNG_FILTER_PAETH;
    case TvxPNGFilter::Adaptive:
      break;
  }
  return PNG_ALL_FILTERS;
}

// libpng reports errors by a long jump back here, so nothing between setjmp and the
// jump owns anything: `out` belongs to the caller.
bool WritePNG(const TvxBitmapSurface& surface, const TvxPNGOptions& options,
              std::vector<uint8_t>& out) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, RaiseError, IgnoreWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, AppendBytes, Flush);
  png_set_IHDR(png, info, png_uint_32(surface.Width), png_uint_32(surface.Height), 8,
               options.Opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, options.Level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, FilterBits(options.Filter));
  png_write_info(png, info);
  png_set_bgr(png);
  // The fourth byte of each pixel is dropped on the way out.
  if (options.Opaque) png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int32_t y = 0; y < surface.Height; ++y) {
    // libpng copies each row before it transforms it; the pixels are only read.
    png_write_row(png, const_cast<png_bytep>(surface.ScanLine(y)));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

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
  return EncodePNG(surface, TvxPNGOptions{});
}

std::optional<std::vector<uint8_t>> EncodePNG(const TvxBitmapSurface& surface,
                                              const TvxPNGOptions& options) {
  if (surface.IsEmpty() || options.Level < 0 || options.Level > 9) return {};
  const size_t channels = options.Opaque ? 3 : 4;
  const size_t raw = size_t(surface.Height) * (size_t(surface.Width) * channels + 1);
  std::vector<uint8_t> out;
  // Room for a small picture stored without compression, so a key picture grows no buffer.
  out.reserve(std::min<size_t>(raw + 1024, 1 << 20));
  if (!WritePNG(surface, options, out)) return {};
  return out;
}

}  // namespace vx
