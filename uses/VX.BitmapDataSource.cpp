/*
 * Moves pixels between two mapped blocks of equal width and height. CopyBitmapData picks the
 * cheapest way: one block move for equal format and pitch, row moves for equal format alone, and
 * otherwise ConvertRow for each row. Only a size mismatch makes it return false, and
 * CopyOrResample takes that as the signal to scale instead.
 */
#include "uses/VX.BitmapDataSource.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "uses/VX.BitmapResample.h"

namespace vx {

namespace {

// Lowest address of the pixel block and its length, for either row direction.
// The length ends with the last row's pixels, not its padding, which may lie
// outside the mapped memory.
struct TvxBlock {
  uint8_t* Start;
  size_t Length;
};

TvxBlock PixelBlock(const TvxBitmapDataSource& s) {
  // Negative for bottom-up rows: with Height 3 and Pitch -16 it is -32, so the block starts 32
  // bytes before Data.
  const int64_t lastRow = static_cast<int64_t>(s.Height - 1) * s.Pitch;
  uint8_t* start = s.Pitch < 0 ? s.Data + lastRow : s.Data;
  const size_t length =
      static_cast<size_t>(std::llabs(lastRow)) + static_cast<size_t>(s.Width) * s.BytesPerPixel;
  return {start, length};
}

// Byte `index` of a source pixel; a byte the format does not have reads as `missing`.
uint8_t SourceByte(const uint8_t* pixel, uint32_t bytesPerPixel, uint32_t index, uint8_t missing) {
  return index < bytesPerPixel ? pixel[index] : missing;
}

void ConvertRow(uint8_t* dst, const TvxBitmapDataSource& Dst, const uint8_t* src,
                const TvxBitmapDataSource& Src) {
  const uint32_t dbpp = Dst.BytesPerPixel;
  const uint32_t sbpp = Src.BytesPerPixel;
  const uint32_t n = std::min(dbpp, sbpp);
  if (dbpp == 0) return;
  // A, L and LA pick single bytes out of the source pixel, so they go through the loop even when
  // the byte counts match.
  if (dbpp == sbpp && Dst.PixelFormat != TvxPixelFormat::A &&
      Dst.PixelFormat != TvxPixelFormat::L && Dst.PixelFormat != TvxPixelFormat::LA) {
    std::memcpy(dst, src, static_cast<size_t>(Dst.Width) * dbpp);
    return;
  }
  for (int32_t x = 0; x < Dst.Width; ++x, dst += dbpp, src += sbpp) {
    switch (Dst.PixelFormat) {
      case TvxPixelFormat::A:
        dst[0] = SourceByte(src, sbpp, 3, 255);
        break;
      case TvxPixelFormat::L:
        dst[0] = SourceByte(src, sbpp, 2, 0);
        break;
      case TvxPixelFormat::LA:
        dst[0] = SourceByte(src, sbpp, 2, 0);
        dst[1] = SourceByte(src, sbpp, 3, 255);
        break;
      default:
        std::memcpy(dst, src, n);
        // A 4-byte target filled from a shorter pixel becomes opaque.
        if (dbpp == 4 && n < 4) dst[3] = 255;
        break;
    }
  }
}

}  // namespace

bool CopyBitmapData(TvxBitmapDataSource& Dst, const TvxBitmapDataSource& Src) {
  if (Dst.Width != Src.Width || Dst.Height != Src.Height) return false;
  // Nothing to copy still counts as done, which keeps CopyOrResample from scaling.
  if (Dst.Width <= 0 || Dst.Height <= 0 || !Dst.Data || !Src.Data) return true;

  if (Dst.PixelFormat == Src.PixelFormat) {
    if (Dst.Pitch == Src.Pitch) {
      const TvxBlock from = PixelBlock(Src);
      // Equal pitch includes equal direction, so rows line up from the lowest address on.
      std::memmove(PixelBlock(Dst).Start, from.Start, from.Length);
    } else {
      const size_t rowBytes = static_cast<size_t>(Dst.Width) * Dst.BytesPerPixel;
      for (int32_t y = 0; y < Dst.Height; ++y) std::memmove(Dst.RowAt(y), Src.RowAt(y), rowBytes);
    }
    return true;
  }

  for (int32_t y = 0; y < Dst.Height; ++y) ConvertRow(Dst.RowAt(y), Dst, Src.RowAt(y), Src);
  return true;
}

void CopyOrResample(TvxBitmapDataSource& Dst, const TvxBitmapDataSource& Src,
                    TvxResampleQuality Quality) {
  if (!CopyBitmapData(Dst, Src)) ResampleData(Dst, Src, Quality);
}

}  // namespace vx
