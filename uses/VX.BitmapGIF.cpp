/*
 * Decodes the first frame of a GIF into a surface and encodes a surface as a GIF of one frame.
 * Decoding walks the records, remembers the transparent index from control extensions and stops at
 * the first image, which ReadFrame paints. Encoding has MakePalette turn pixels into indexes, then
 * writes the screen, an optional control extension, the image descriptor and the rows in that
 * order. giflib reaches the bytes through ReadGif and WriteGif, whose UserData is the caller's
 * local reader or vector, so these must outlive the handle.
 */
#include "uses/VX.BitmapGIF.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace vx {

namespace {

struct TvxGifReader {
  std::span<const uint8_t> Data;
  size_t Position = 0;
};

int ReadGif(GifFileType* gif, GifByteType* buffer, int length) {
  auto* reader = static_cast<TvxGifReader*>(gif->UserData);
  // Never asks for more than is left: with 10 bytes, Position 8 and length 5 it copies 2. The
  // short count tells giflib that the input has ended.
  const size_t count =
      std::min(static_cast<size_t>(std::max(length, 0)), reader->Data.size() - reader->Position);
  std::memcpy(buffer, reader->Data.data() + reader->Position, count);
  reader->Position += count;
  return static_cast<int>(count);
}

int WriteGif(GifFileType* gif, const GifByteType* buffer, int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), buffer, buffer + length);
  return length;
}

struct TvxGifDecoderClose {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
// Serves the early returns only; on success EncodeGIF closes the handle itself, because the result
// dropped here matters there.
struct TvxGifEncoderClose {
  void operator()(GifFileType* gif) const {
    int error = 0;
    EGifCloseFile(gif, &error);
  }
};
struct TvxGifMapFree {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// Reads the extension's blocks up to its end; remembers a transparent colour.
bool SkipExtension(GifFileType* gif, int& transparent) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
  if (code == GRAPHICS_EXT_FUNC_CODE && block) {
    // The block's first byte is its length and the payload follows. If the payload does not parse,
    // the earlier transparent index stays.
    GraphicsControlBlock control;
    if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
      transparent = control.TransparentColor;
  }
  // Reading up to the terminator, where giflib sets the block to null, leaves the stream at the
  // next record.
  while (block) {
    if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
  }
  return true;
}

bool ReadFrame(GifFileType* gif, int transparent, const TvxDecodeLimits& limits,
               TvxBitmapSurface& surface) {
  if (DGifGetImageDesc(gif) != GIF_OK) return false;
  const GifImageDesc& frame = gif->Image;
  // The frame's own colour table takes precedence over the global one.
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  // The frame is checked before the line buffer is sized from it; the screen has its own check
  // below, as the two sizes are independent.
  if (!map || !map->Colors || frame.Left < 0 || frame.Top < 0 ||
      !limits.Allows(frame.Width, frame.Height))
    return false;

  // A screen without a size takes the frame's extent.
  const int64_t width = gif->SWidth > 0 ? gif->SWidth : int64_t{frame.Left} + frame.Width;
  const int64_t height = gif->SHeight > 0 ? gif->SHeight : int64_t{frame.Top} + frame.Height;
  if (!limits.Allows(width, height)) return false;
  surface.SetSize(static_cast<int32_t>(width), static_cast<int32_t>(height));

  std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
  // Columns of the frame that lie on the screen: a 20 wide frame at Left 90 on a 100 wide screen
  // shows 10, and one starting past the edge shows 0.
  const int visible = static_cast<int>(std::clamp<int64_t>(width - frame.Left, 0, frame.Width));
  auto putLine = [&](int row) {
    const int64_t y = int64_t{frame.Top} + row;
    // Rows off the screen are still read from the decoder, which hands out lines in sequence; they
    // are just not painted.
    if (y >= height || visible == 0) return;
    uint8_t* out = surface.ScanLine(static_cast<int32_t>(y)) + static_cast<size_t>(frame.Left) * 4;
    for (int x = 0; x < visible; ++x, out += 4) {
      const int index = line[x];
      if (index == transparent) continue;  // stays transparent
      // An index outside the table paints opaque black instead of reading past the colours.
      if (index >= map->ColorCount) {
        out[0] = out[1] = out[2] = 0;
      } else {
        const GifColorType& colour = map->Colors[index];
        out[0] = colour.Blue;
        out[1] = colour.Green;
        out[2] = colour.Red;
      }
      out[3] = 255;
    }
  };

  if (frame.Interlace) {
    // Interlaced lines arrive in four passes. For 8 rows the order is 0, then 4, then 2 and 6,
    // then 1, 3, 5 and 7.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int row = kStart[pass]; row < frame.Height; row += kStep[pass]) {
        if (DGifGetLine(gif, line.data(), frame.Width) != GIF_OK) return false;
        putLine(row);
      }
    }
  } else {
    for (int row = 0; row < frame.Height; ++row) {
      if (DGifGetLine(gif, line.data(), frame.Width) != GIF_OK) return false;
      putLine(row);
    }
  }
  return true;
}

// GIF colour tables hold a power of two of entries, at least 2; 5 colours need a table of 8.
int PowerOfTwoAtLeast(int count) {
  int size = 2;
  while (size < count) size *= 2;
  return size;
}

int BitsFor(int mapSize) {
  int bits = 1;
  while ((1 << bits) < mapSize) ++bits;
  return bits;
}

struct TvxGifPalette {
  std::vector<GifColorType> Colors;
  std::vector<GifPixelType> Indexes;  // one per pixel
  int Transparent = NO_TRANSPARENT_COLOR;
};

// Tries to give each distinct colour its own index and quantizes only when there are too many.
// Transparent pixels get an entry of their own at the end. A result without colours means that
// quantizing failed.
TvxGifPalette MakePalette(const TvxBitmapSurface& surface) {
  TvxGifPalette palette;
  const size_t count = static_cast<size_t>(surface.Width) * surface.Height;
  const uint8_t* pixels = surface.Pixels.data();
  bool anyTransparent = false;
  for (size_t i = 0; i < count; ++i) anyTransparent |= pixels[i * 4 + 3] < 128;
  // Indexes are one byte, so 256 entries is the ceiling, and transparency takes one of them.
  const size_t maxColors = anyTransparent ? 255 : 256;

  palette.Indexes.resize(count);
  std::unordered_map<uint32_t, GifPixelType> exact;
  bool fits = true;
  for (size_t i = 0; i < count && fits; ++i) {
    const uint8_t* p = pixels + i * 4;
    if (p[3] < 128) continue;
    const uint32_t key = p[0] | p[1] << 8 | p[2] << 16;
    // The new index is the map's size before insertion, which matches the position that push_back
    // gives the colour below. A 257th colour would wrap to index 0, but the size check leaves the
    // loop before that is stored.
    auto [it, added] = exact.try_emplace(key, static_cast<GifPixelType>(exact.size()));
    if (added) {
      if (exact.size() > maxColors) {
        fits = false;
        break;
      }
      palette.Colors.push_back({p[2], p[1], p[0]});
    }
    palette.Indexes[i] = it->second;
  }

  if (!fits) {
    // The quantizer wants separate colour planes. It also sees the transparent pixels, whose
    // indexes are replaced afterwards.
    std::vector<GifByteType> red(count), green(count), blue(count);
    for (size_t i = 0; i < count; ++i) {
      blue[i] = pixels[i * 4];
      green[i] = pixels[i * 4 + 1];
      red[i] = pixels[i * 4 + 2];
    }
    int size = static_cast<int>(maxColors);
    // Discards the partial exact list and gives the quantizer a full array to write into.
    palette.Colors.assign(256, GifColorType{0, 0, 0});
    if (GifQuantizeBuffer(static_cast<unsigned>(surface.Width),
                          static_cast<unsigned>(surface.Height), &size, red.data(), green.data(),
                          blue.data(), palette.Indexes.data(), palette.Colors.data()) != GIF_OK)
      return {};
    palette.Colors.resize(std::min(static_cast<size_t>(std::max(size, 1)), maxColors));
  }

  if (anyTransparent) {
    // The entry follows the real colours: with 3 of them the transparent index is 3. A fully
    // transparent surface gets this entry alone, at index 0.
    palette.Transparent = static_cast<int>(palette.Colors.size());
    palette.Colors.push_back({0, 0, 0});
    for (size_t i = 0; i < count; ++i)
      if (pixels[i * 4 + 3] < 128)
        palette.Indexes[i] = static_cast<GifPixelType>(palette.Transparent);
  }
  return palette;
}

}  // namespace

std::optional<TvxBitmapSurface> DecodeGIF(std::span<const uint8_t> data,
                                          const TvxDecodeLimits& limits) {
  // Declared before the handle, so it is still alive when the handle closes.
  TvxGifReader reader{data};
  int error = 0;
  std::unique_ptr<GifFileType, TvxGifDecoderClose> gif(DGifOpen(&reader, ReadGif, &error));
  if (!gif) return {};
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) != GIF_OK) return {};
    switch (record) {
      case IMAGE_DESC_RECORD_TYPE: {
        TvxBitmapSurface surface;
        if (!ReadFrame(gif.get(), transparent, limits, surface)) return {};
        return surface;
      }
      case EXTENSION_RECORD_TYPE:
        if (!SkipExtension(gif.get(), transparent)) return {};
        break;
      default:  // the end, or a record that cannot come before the first frame
        return {};
    }
  }
}

std::optional<std::vector<uint8_t>> EncodeGIF(const TvxBitmapSurface& surface) {
  // GIF stores width and height in 16 bits.
  if (surface.IsEmpty() || surface.Width > 0xFFFF || surface.Height > 0xFFFF) return {};
  const TvxGifPalette palette = MakePalette(surface);
  if (palette.Colors.empty()) return {};
  const int mapSize = PowerOfTwoAtLeast(static_cast<int>(palette.Colors.size()));
  std::vector<GifColorType> colors(palette.Colors);
  // Black padding fills the table up to the power of two that GifMakeMapObject insists on.
  colors.resize(static_cast<size_t>(mapSize), GifColorType{0, 0, 0});
  std::unique_ptr<ColorMapObject, TvxGifMapFree> map(GifMakeMapObject(mapSize, colors.data()));
  if (!map) return {};

  // Declared before the handle because closing, even on an early return, can still write into it.
  std::vector<uint8_t> out;
  int error = 0;
  std::unique_ptr<GifFileType, TvxGifEncoderClose> gif(EGifOpen(&out, WriteGif, &error));
  if (!gif) return {};
  // Selects GIF89a, the version that has control extensions; it must be set before the screen
  // descriptor writes the header.
  EGifSetGifVersion(gif.get(), true);
  if (EGifPutScreenDesc(gif.get(), surface.Width, surface.Height, BitsFor(mapSize), 0, map.get()) !=
      GIF_OK)
    return {};
  if (palette.Transparent != NO_TRANSPARENT_COLOR) {
    // A control extension applies to the image after it, so it has to precede the image
    // descriptor.
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, palette.Transparent};
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&control, extension);
    if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) !=
        GIF_OK)
      return {};
  }
  if (EGifPutImageDesc(gif.get(), 0, 0, surface.Width, surface.Height, false, nullptr) != GIF_OK)
    return {};
  // EGifPutLine takes a pointer to mutable pixels, and the palette is const.
  std::vector<GifPixelType> indexes(palette.Indexes);
  for (int32_t y = 0; y < surface.Height; ++y) {
    if (EGifPutLine(gif.get(), indexes.data() + static_cast<size_t>(y) * surface.Width,
                    surface.Width) != GIF_OK)
      return {};
  }
  int closeError = 0;
  // Closing writes the trailer into the output, so the bytes are complete only after it succeeds.
  // The pointer is released first because this call frees the handle.
  const int closed = EGifCloseFile(gif.release(), &closeError);
  if (closed != GIF_OK) return {};
  return out;
}

}  // namespace vx
