#include "uses/VX.BitmapBMP.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

// Only the BMP parts of the stb decoder are compiled in, as private functions.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS (1 << 15)
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace vx {

namespace {

uint32_t Get32(const std::vector<uint8_t>& d, size_t at) {
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}

void Put32(std::vector<uint8_t>& d, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The decoder keeps a palette of 256 entries but fills only those the file
// holds; indexes past them would read whatever was there. Pads a short palette
// with black entries so that every index the bit depth allows is defined.
// False for a palette the decoder cannot read at all.
bool CompletePalette(std::vector<uint8_t>& d) {
  if (d.size() < 30) return true;  // the decoder refuses it on its own
  const uint32_t header = Get32(d, 14);
  const bool core = header == 12;
  const size_t bppAt = core ? 24 : 28;
  const uint32_t bpp = d[bppAt] | d[bppAt + 1] << 8;
  if (bpp != 1 && bpp != 4 && bpp != 8) return true;
  const auto offset = static_cast<int64_t>(static_cast<int32_t>(Get32(d, 10)));
  const int64_t entrySize = core ? 3 : 4;
  // The entry count as the decoder works it out, which for the old core
  // header leaves out the palette's last four entries.
  const int64_t entries = core ? (offset - 14 - 24) / 3 : (offset - 14 - header) >> 2;
  if (entries <= 0 || entries > 256 || header > 124) return false;
  const int64_t needed = int64_t{1} << bpp;
  if (entries >= needed) return true;
  const auto insertAt = static_cast<size_t>(14 + header + entries * entrySize);
  if (insertAt > d.size()) return false;
  const auto padding = static_cast<size_t>((needed - entries) * entrySize);
  d.insert(d.begin() + static_cast<std::ptrdiff_t>(insertAt), padding, 0);
  Put32(d, 10, static_cast<uint32_t>(offset + static_cast<int64_t>(padding)));
  return true;
}

// The decoder reads zeros past the end of the data, so a file cut short, or a
// tiny file claiming a huge picture, would decode as black. Both count as damage.
bool HoldsAllRows(const std::vector<uint8_t>& d, uint32_t width, uint32_t height) {
  if (d.size() < 30) return false;
  const bool core = Get32(d, 14) == 12;
  const size_t bppAt = core ? 24 : 28;
  const uint64_t bpp = d[bppAt] | d[bppAt + 1] << 8;
  const uint64_t stride = (width * bpp + 31) / 32 * 4;
  return uint64_t{Get32(d, 10)} + stride * height <= d.size();
}

struct TvxStbFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

void WriteBmp(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

std::optional<TvxBitmapSurface> DecodeBMP(std::span<const uint8_t> data,
                                          const TvxDecodeLimits& limits) {
  if (data.empty() || data.size() > INT_MAX / 2) return {};
  std::vector<uint8_t> file(data.begin(), data.end());
  if (!CompletePalette(file)) return {};
  const auto length = static_cast<int>(file.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(file.data(), length, &width, &height, &channels)) return {};
  // The header's height is negative for rows stored top-down.
  if (height == INT_MIN || !limits.Allows(width, std::abs(height))) return {};
  if (!HoldsAllRows(file, static_cast<uint32_t>(width), static_cast<uint32_t>(std::abs(height))))
    return {};
  std::unique_ptr<stbi_uc, TvxStbFree> rgba(
      stbi_load_from_memory(file.data(), length, &width, &height, &channels, 4));
  if (!rgba || !limits.Allows(width, height)) return {};
  TvxBitmapSurface surface(width, height);
  const stbi_uc* in = rgba.get();
  uint8_t* out = surface.Pixels.data();
  for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i, in += 4, out += 4) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = in[3];
  }
  return surface;
}

std::optional<std::vector<uint8_t>> EncodeBMP(const TvxBitmapSurface& surface) {
  if (surface.IsEmpty() || surface.Width > INT_MAX / 4 / surface.Height) return {};
  bool opaque = true;
  for (size_t i = 3; i < surface.Pixels.size() && opaque; i += 4) opaque = surface.Pixels[i] == 255;
  const int channels = opaque ? 3 : 4;
  std::vector<uint8_t> ordered(static_cast<size_t>(surface.Width) * surface.Height * channels);
  const uint8_t* in = surface.Pixels.data();
  for (uint8_t* o = ordered.data(); o < ordered.data() + ordered.size(); o += channels, in += 4) {
    o[0] = in[2];
    o[1] = in[1];
    o[2] = in[0];
    if (channels == 4) o[3] = in[3];
  }
  std::vector<uint8_t> out;
  if (!stbi_write_bmp_to_func(WriteBmp, &out, surface.Width, surface.Height, channels,
                              ordered.data()))
    return {};
  return out;
}

}  // namespace vx
