/*
 * Scales four-byte pixels from one mapped block into another of a different size.
 * ResampleFilterFor validates the pair and chooses the filter, and ResampleData runs it with the
 * steps from StepsFor. Each filter walks the destination and finds its source position as index
 * times step in 15-bit fixed point. The filters do no checks of their own on formats, sizes or
 * pointers, so they depend on that validation.
 */
#include "uses/VX.BitmapResample.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vx {

namespace {

constexpr int64_t kOne = 32768;  // 1.0 in 15-bit fixed point
constexpr int32_t kFractionMask = 32767;

struct TvxSteps {
  int64_t X;
  int64_t Y;
};

TvxSteps StepsFor(const TvxBitmapDataSource& Dst, const TvxBitmapDataSource& Src) {
  // Source pixels per destination pixel, rounded down: 100 to 300 gives 10922. Rounding down keeps
  // the last position inside the source, here 299 * 10922 >> 15 = 99. Both destination sizes must
  // be above zero.
  return {Src.Width * kOne / Dst.Width, Src.Height * kOne / Dst.Height};
}

// Source column and fraction of each destination column.
struct TvxColumn {
  int32_t X;
  int32_t Fraction;
};

std::vector<TvxColumn> Columns(int32_t count, int64_t step) {
  std::vector<TvxColumn> columns(static_cast<size_t>(count));
  for (int32_t x = 0; x < count; ++x) {
    // With a step of 1.5 (49152), column 3 lies at 147456, which splits into source column 4 and
    // fraction 16384, one half.
    const int64_t position = x * step;
    columns[x] = {static_cast<int32_t>(position >> 15),
                  static_cast<int32_t>(position & kFractionMask)};
  }
  return columns;
}

void Nearest(TvxBitmapDataSource& Dst, const TvxBitmapDataSource& Src, TvxSteps step) {
  const uint32_t n = std::min(Dst.BytesPerPixel, Src.BytesPerPixel);
  const std::vector<TvxColumn> columns = Columns(Dst.Width, step.X);
  for (int32_t y = 0; y < Dst.Height; ++y) {
    // The shift drops the fraction, so the position rounds down to a source row.
    const uint8_t* src = Src.RowAt(static_cast<int32_t>((y * step.Y) >> 15));
    uint8_t* dst = Dst.RowAt(y);
    for (int32_t x = 0; x < Dst.Width; ++x, dst += Dst.BytesPerPixel)
      std::memcpy(dst, src + static_cast<size_t>(columns[x].X) * Src.BytesPerPixel, n);
  }
}

// Box size along one axis: at least the step, so every source pixel contributes.
int32_t BoxSize(int64_t step) {
  // Steps above 1 and up to 2 round up, others to the nearest whole number: 1.2 gives 2 and 2.6
  // gives 3.
  const int64_t round = (step > kOne && step <= 2 * kOne) ? kOne - 1 : kOne / 2;
  return static_cast<int32_t>((step + round) / kOne);
}

// Averages a box of source pixels for each destination pixel, every channel on its own. The
// fractions in the columns are not used.
void Box(TvxBitmapDataSource& Dst, const TvxBitmapDataSource& Src, TvxSteps step) {
  const int32_t bw = BoxSize(step.X);
  const int32_t bh = BoxSize(step.Y);
  const std::vector<TvxColumn> columns = Columns(Dst.Width, step.X);
  for (int32_t y = 0; y < Dst.Height; ++y) {
    const int32_t y0 = static_cast<int32_t>((y * step.Y) >> 15);
    // Boxes are clipped at the bottom and right edges, so those there may cover fewer pixels.
    const int32_t y1 = std::min(y0 + bh, Src.Height);
    uint8_t* dst = Dst.RowAt(y);
    for (int32_t x = 0; x < Dst.Width; ++x, dst += 4) {
      const int32_t x0 = columns[x].X;
      const int32_t x1 = std::min(x0 + bw, Src.Width);
      uint64_t sum[4] = {0, 0, 0, 0};
      for (int32_t sy = y0; sy < y1; ++sy) {
        const uint8_t* p = Src.RowAt(sy) + static_cast<size_t>(x0) * 4;
        for (int32_t sx = x0; sx < x1; ++sx, p += 4) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
          sum[3] += p[3];
        }
      }
      // Divides by the pixels really summed, not by bw * bh, so that clipped boxes do not darken.
      // The division rounds down: 10, 20, 30 and 41 average to 25.
      const int64_t count = int64_t{std::max(x1 - x0, 0)} * std::max(y1 - y0, 0);
      for (int c = 0; c < 4; ++c) dst[c] = count ? static_cast<uint8_t>(sum[c] / count) : 0;
    }
  }
}

// Blends the four nearest source pixels in two stages, first across within two source rows, then
// down between the results.
void Bilinear(TvxBitmapDataSource& Dst, const TvxBitmapDataSource& Src, TvxSteps step) {
  // Byte offsets of each destination column's two source pixels; the last
  // column stands in for its missing right neighbour.
  struct TvxPair {
    size_t Left;
    size_t Right;
    int32_t Fraction;
    bool Inside;
  };
  std::vector<TvxPair> pairs;
  pairs.reserve(static_cast<size_t>(Dst.Width));
  for (const TvxColumn& column : Columns(Dst.Width, step.X)) {
    const size_t left = static_cast<size_t>(column.X) * 4;
    pairs.push_back(
        {left, column.X + 1 < Src.Width ? left + 4 : left, column.Fraction, column.X < Src.Width});
  }
  // The horizontal blends of the current source row pair, kept while
  // enlarging maps several destination rows onto it.
  const size_t values = static_cast<size_t>(Dst.Width) * 4;
  std::vector<int32_t> tops(values), bottoms(values);
  // No source row is -1, so the first destination row always fills the blends.
  int32_t blendedRow = -1;
  for (int32_t y = 0; y < Dst.Height; ++y) {
    const int64_t positionY = y * step.Y;
    const int32_t sy = static_cast<int32_t>(positionY >> 15);
    const int32_t fy = static_cast<int32_t>(positionY & kFractionMask);
    uint8_t* dst = Dst.RowAt(y);
    if (sy >= Src.Height) {
      std::memset(dst, 0, values);
      continue;
    }
    // When doubling the height the step is 0.5, so destination rows 0 and 1 both use source row 0
    // and the second skips the horizontal work.
    if (sy != blendedRow) {
      // The last row stands in for its missing lower neighbour.
      const uint8_t* row0 = Src.RowAt(sy);
      const uint8_t* row1 = sy + 1 < Src.Height ? Src.RowAt(sy + 1) : row0;
      int32_t* top = tops.data();
      int32_t* bottom = bottoms.data();
      for (const TvxPair& pair : pairs) {
        if (!pair.Inside) {
          top = std::fill_n(top, 4, 0);
          bottom = std::fill_n(bottom, 4, 0);
          continue;
        }
        const int32_t fx = pair.Fraction;
        for (int c = 0; c < 4; ++c) {
          // Blends stay scaled by 32768: 100 and 200 at fraction 16384 give 4915200, which is 150
          // * 32768. The largest, 255 * 32768, fits in 32 bits.
          const int32_t p00 = row0[pair.Left + c], p10 = row0[pair.Right + c];
          const int32_t p01 = row1[pair.Left + c], p11 = row1[pair.Right + c];
          *top++ = p00 * 32768 + fx * (p10 - p00);
          *bottom++ = p01 * 32768 + fx * (p11 - p01);
        }
      }
      blendedRow = sy;
    }
    for (size_t i = 0; i < values; ++i) {
      // The sum is never negative, so the outer division is a shift.
      const int32_t top = tops[i];
      // The difference is scaled down before it is multiplied by fy, or the product would overflow
      // 32 bits. Adding 16384 rounds to nearest: blends of 150 and 50 at fy 8192 give 4112384,
      // which shifts to 125.
      const auto sum = static_cast<uint32_t>(top + fy * ((bottoms[i] - top) / 32768) + 16384);
      dst[i] = static_cast<uint8_t>(sum >> 15);
    }
    for (size_t x = 0; x < pairs.size(); ++x)
      if (!pairs[x].Inside) std::memset(dst + x * 4, 0, 4);
  }
}

}  // namespace

TvxResampleFilter ResampleFilterFor(const TvxBitmapDataSource& Dst, const TvxBitmapDataSource& Src,
                                    TvxResampleQuality Quality) {
  const bool rgba =
      Src.PixelFormat == TvxPixelFormat::RGBA || Src.PixelFormat == TvxPixelFormat::BGRA;
  // Resampling never converts formats; both sides must share one of the two four-byte colour
  // formats.
  if (Dst.PixelFormat != Src.PixelFormat || !rgba || Dst.Width <= 0 || Dst.Height <= 0 ||
      Src.Width <= 0 || Src.Height <= 0 || !Dst.Data || !Src.Data)
    return TvxResampleFilter::None;
  if (Quality == TvxResampleQuality::rqLow) return TvxResampleFilter::Nearest;
  const TvxSteps step = StepsFor(Dst, Src);
  // Box needs a reduction to half or less on both axes: 400 × 400 to 200 × 200 uses it, while 200
  // × 300 falls to Bilinear.
  const bool halvesBoth = static_cast<double>(Src.Width) / Dst.Width >= 2.0 &&
                          static_cast<double>(Src.Height) / Dst.Height >= 2.0;
  return step.X > kOne && step.Y > kOne && halvesBoth ? TvxResampleFilter::Box
                                                      : TvxResampleFilter::Bilinear;
}

void ResampleData(TvxBitmapDataSource& Dst, const TvxBitmapDataSource& Src,
                  TvxResampleQuality Quality) {
  switch (ResampleFilterFor(Dst, Src, Quality)) {
    case TvxResampleFilter::None:
      // The destination keeps its old pixels, and the caller is not told.
      return;
    case TvxResampleFilter::Nearest:
      return Nearest(Dst, Src, StepsFor(Dst, Src));
    case TvxResampleFilter::Box:
      return Box(Dst, Src, StepsFor(Dst, Src));
    case TvxResampleFilter::Bilinear:
      return Bilinear(Dst, Src, StepsFor(Dst, Src));
  }
}

}  // namespace vx
