/*
 * Converts between TIFF data in memory and BGRA surfaces through libtiff. Both directions describe
 * their bytes with a small buffer record, and OpenTiff passes its address to libtiff along with
 * callbacks that read, write and seek in it. The record and the vector behind it must therefore
 * outlive the TIFF handle. Decoding lets libtiff convert the image to RGBA and then reorders the
 * channels and undoes the alpha premultiplication; encoding writes row by row. Failures in either
 * direction come back as an empty optional.
 */
#include "uses/VX.BitmapTIFF.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vx {

namespace {

// libtiff's view of a byte buffer: reads from `In`, or writes into `Out`.
struct TvxTiffBuffer {
  std::span<const uint8_t> In;
  std::vector<uint8_t>* Out = nullptr;
  // May lie past the end after a seek: a read there gives 0 bytes, a write fills the gap with
  // zeros.
  uint64_t Position = 0;

  uint64_t Size() const { return Out ? Out->size() : In.size(); }
};

tmsize_t ReadTiff(thandle_t handle, void* buffer, tmsize_t size) {
  auto* b = static_cast<TvxTiffBuffer*>(handle);
  // The end check comes before the subtraction below, which would wrap for a position past the
  // end. With 10 bytes, position 8 and size 4, two bytes are copied and libtiff sees a short read.
  if (b->Out || size < 0 || b->Position >= b->In.size()) return 0;
  const size_t count = std::min<uint64_t>(static_cast<uint64_t>(size), b->In.size() - b->Position);
  std::memcpy(buffer, b->In.data() + b->Position, count);
  b->Position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t WriteTiff(thandle_t handle, void* buffer, tmsize_t size) {
  auto* b = static_cast<TvxTiffBuffer*>(handle);
  if (!b->Out || size < 0) return -1;
  const uint64_t end = b->Position + static_cast<uint64_t>(size);
  // Grows only when needed, because libtiff also seeks back and overwrites bytes already written,
  // such as the directory offset in the header.
  if (end > b->Out->size()) b->Out->resize(end);
  std::memcpy(b->Out->data() + b->Position, buffer, static_cast<size_t>(size));
  b->Position = end;
  return size;
}

toff_t SeekTiff(thandle_t handle, toff_t offset, int whence) {
  auto* b = static_cast<TvxTiffBuffer*>(handle);
  // toff_t is unsigned, so a backward relative seek arrives as a huge number; the signed cast
  // restores it. SEEK_SET keeps the base at 0.
  const auto delta = static_cast<int64_t>(offset);
  int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<int64_t>(b->Position);
  if (whence == SEEK_END) base = static_cast<int64_t>(b->Size());
  const int64_t target = base + delta;
  if (target < 0) return static_cast<toff_t>(-1);
  b->Position = static_cast<uint64_t>(target);
  return b->Position;
}

// The bytes belong to the caller, so there is nothing to release.
int CloseTiff(thandle_t) {
  return 0;
}
toff_t SizeTiff(thandle_t handle) {
  return static_cast<TvxTiffBuffer*>(handle)->Size();
}
// Returning 0 says mapping is unavailable, which sends all input through ReadTiff.
int MapTiff(thandle_t, void**, toff_t*) {
  return 0;
}
void UnmapTiff(thandle_t, void*, toff_t) {}

// Damaged files are expected input; their messages are not worth a log line.
int QuietTiff(TIFF*, void*, const char*, const char*, va_list) {
  // Nonzero marks the message as handled, so libtiff does not go on to its global handler.
  return 1;
}

struct TvxTiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TvxTiff = std::unique_ptr<TIFF, TvxTiffClose>;

TvxTiff OpenTiff(TvxTiffBuffer& buffer, const char* mode, tmsize_t maxAlloc) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  // Caps each single allocation libtiff makes, so a forged strip size cannot claim huge memory; 0
  // means no limit.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, maxAlloc);
  TIFFOpenOptionsSetErrorHandlerExtR(options, QuietTiff, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, QuietTiff, nullptr);
  TvxTiff tif(TIFFClientOpenExt("memory", mode, &buffer, ReadTiff, WriteTiff, SeekTiff, CloseTiff,
                                SizeTiff, MapTiff, UnmapTiff, options));
  TIFFOpenOptionsFree(options);
  return tif;
}

// Divides with rounding: colour 64 at alpha 128 gives (16320 + 64) / 128 = 128. A colour above its
// alpha would exceed 255 and is clamped.
uint8_t Unpremultiply(uint32_t colour, uint32_t alpha) {
  if (alpha == 0) return 0;
  return static_cast<uint8_t>(std::min<uint32_t>(255, (colour * 255 + alpha / 2) / alpha));
}

}  // namespace

std::optional<TvxBitmapSurface> DecodeTIFF(std::span<const uint8_t> data,
                                           const TvxDecodeLimits& limits) {
  TvxTiffBuffer buffer{data};
  // A strip or tile may hold up to 8 bytes per pixel of the largest image allowed.
  const auto maxAlloc = static_cast<tmsize_t>(std::max<uint64_t>(limits.MaxPixels * 8, 1 << 24));
  TvxTiff tif = OpenTiff(buffer, "rm", maxAlloc);
  if (!tif) return {};
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tif.get(), message)) return {};
  TIFFRGBAImage image;
  // The 1 makes libtiff stop at the first read error, so a damaged strip fails the decode instead
  // of leaving a partial picture.
  if (!TIFFRGBAImageBegin(&image, tif.get(), 1, message)) return {};
  // Declared after `tif`, so on every return the image state is released before the TIFF is
  // closed.
  struct TvxEnd {
    TIFFRGBAImage* Image;
    ~TvxEnd() { TIFFRGBAImageEnd(Image); }
  } end{&image};
  // Must precede the raster allocation, whose size comes from the header.
  if (!limits.Allows(image.width, image.height)) return {};

  const uint32_t width = image.width, height = image.height;
  // Set between Begin and Get: Begin selects a bottom-left origin, which would turn the surface
  // upside down.
  image.req_orientation = ORIENTATION_TOPLEFT;
  std::vector<uint32_t> raster(static_cast<size_t>(width) * height);
  if (!TIFFRGBAImageGet(&image, raster.data(), width, height)) return {};

  // libtiff hands out alpha premultiplied; the bitmap keeps it straight.
  const bool alpha = image.alpha != 0;
  TvxBitmapSurface surface(static_cast<int32_t>(width), static_cast<int32_t>(height));
  uint8_t* out = surface.Pixels.data();
  for (const uint32_t p : raster) {
    // Raster pixels are packed words, so the TIFFGet macros extract the channels independently of
    // the machine's byte order.
    const uint32_t a = TIFFGetA(p);
    out[0] = alpha ? Unpremultiply(TIFFGetB(p), a) : static_cast<uint8_t>(TIFFGetB(p));
    out[1] = alpha ? Unpremultiply(TIFFGetG(p), a) : static_cast<uint8_t>(TIFFGetG(p));
    out[2] = alpha ? Unpremultiply(TIFFGetR(p), a) : static_cast<uint8_t>(TIFFGetR(p));
    out[3] = static_cast<uint8_t>(a);
    out += 4;
  }
  return surface;
}

std::optional<std::vector<uint8_t>> EncodeTIFF(const TvxBitmapSurface& surface) {
  if (surface.IsEmpty()) return {};
  bool opaque = true;
  for (size_t i = 3; i < surface.Pixels.size() && opaque; i += 4) opaque = surface.Pixels[i] == 255;
  // A fully opaque surface drops its alpha channel and takes three bytes per pixel.
  const uint16_t samples = opaque ? 3 : 4;

  std::vector<uint8_t> out;
  TvxTiffBuffer buffer{{}, &out};
  TvxTiff tif = OpenTiff(buffer, "w", 0);
  if (!tif) return {};
  TIFF* t = tif.get();
  bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(surface.Width)) &&
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(surface.Height)) &&
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples) &&
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) &&
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  if (ok && !opaque) {
    // Declares the fourth sample as straight alpha, matching the surface, so the colours are
    // written unchanged.
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // Comes after width, samples and compression, since libtiff derives the default strip height
  // from them.
  ok = ok && TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  std::vector<uint8_t> row(static_cast<size_t>(surface.Width) * samples);
  for (int32_t y = 0; ok && y < surface.Height; ++y) {
    const uint8_t* in = surface.ScanLine(y);
    uint8_t* o = row.data();
    for (int32_t x = 0; x < surface.Width; ++x, in += 4, o += samples) {
      // BGRA 10, 20, 30, 255 becomes RGB 30, 20, 10.
      o[0] = in[2];
      o[1] = in[1];
      o[2] = in[0];
      if (samples == 4) o[3] = in[3];
    }
    ok = TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) >= 0;
  }
  // Flushing here reports write errors that TIFFClose, which returns nothing, would hide.
  ok = ok && TIFFFlush(t);
  // Closing may still write into `out`, so it has to happen before `out` is moved into the result.
  tif.reset();
  if (!ok) return {};
  return out;
}

}  // namespace vx
