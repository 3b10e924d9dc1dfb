// The pixel layer: copy between descriptions, the three filters, the filter
// choice, FitRect and the luminance coverage.
#include <gtest/gtest.h>

#include <vector>

#include "uses/VX.BitmapDataSource.h"
#include "uses/VX.BitmapResample.h"
#include "uses/VX.BitmapUtils.h"

using namespace vx;

namespace {

// Pixel memory with a description of it; `pitch` 0 means tightly packed,
// a negative pitch stores the rows bottom-up.
struct TvxImage {
  // Data points into this buffer, so a copied TvxImage would own new bytes while its Data still
  // described the original's.
  std::vector<uint8_t> Memory;
  TvxBitmapDataSource Data;

  TvxImage(TvxPixelFormat format, int32_t width, int32_t height, int32_t pitch = 0) {
    const int32_t bpp = static_cast<int32_t>(PixelFormatBytes(format));
    if (pitch == 0) pitch = width * bpp;
    const int32_t rowBytes = pitch < 0 ? -pitch : pitch;
    // 0xEE marks bytes that nobody has written; tests expecting an untouched destination look for
    // it.
    Memory.assign(static_cast<size_t>(rowBytes) * height, 0xEE);
    // With a negative pitch row 0 is the last one in memory. For 3 x 4 BGRA at pitch -16 the
    // buffer has 64 bytes, row 0 starts at byte 48 and row 3 at byte 0.
    uint8_t* first =
        pitch < 0 ? Memory.data() + static_cast<size_t>(rowBytes) * (height - 1) : Memory.data();
    Data = TvxBitmapDataSource(format, first, pitch, width, height);
  }
  uint8_t* At(int32_t x, int32_t y) { return Data.RowAt(y) + x * Data.BytesPerPixel; }
};

// Fills every channel of a BGRA image from `value`.
template <class F>
void Fill(TvxImage& image, F value) {
  // Four bytes are written per pixel whatever the format, so a three-byte image must not be
  // passed: its last pixel would be overrun. Values above 255 wrap in the cast.
  for (int32_t y = 0; y < image.Data.Height; ++y)
    for (int32_t x = 0; x < image.Data.Width; ++x)
      for (int c = 0; c < 4; ++c) image.At(x, y)[c] = static_cast<uint8_t>(value(x, y, c));
}

// Returns one byte of each pixel as [row][column]. Going through At leaves out padding and puts
// bottom-up images in top-down order, so images with different pitches can be compared.
std::vector<std::vector<int>> Channel(TvxImage& image, int c) {
  std::vector<std::vector<int>> rows(image.Data.Height);
  for (int32_t y = 0; y < image.Data.Height; ++y)
    for (int32_t x = 0; x < image.Data.Width; ++x) rows[y].push_back(image.At(x, y)[c]);
  return rows;
}

}  // namespace

TEST(CopyBitmapData, SameShapeCopiesWhateverThePitch) {
  struct Case {
    int32_t srcPitch, dstPitch;
  };
  // Equal pitches (both directions) move one block; differing ones go row by row.
  for (const Case c : {Case{0, 0}, Case{-12, -12}, Case{16, 16}, Case{0, 20}, Case{-16, 12}}) {
    SCOPED_TRACE(testing::Message() << c.srcPitch << " -> " << c.dstPitch);
    TvxImage src(TvxPixelFormat::BGRA, 3, 4, c.srcPitch),
        dst(TvxPixelFormat::BGRA, 3, 4, c.dstPitch);
    // Within 3 x 4 pixels each byte gets a value of its own, from 0 to 113, so a swapped row or
    // column shows.
    Fill(src, [](int x, int y, int ch) { return x * 40 + y * 10 + ch; });
    EXPECT_TRUE(CopyBitmapData(dst.Data, src.Data));
    EXPECT_EQ(Channel(dst, 0), Channel(src, 0));
    EXPECT_EQ(Channel(dst, 3), Channel(src, 3));
  }
}

TEST(CopyBitmapData, ConvertsBetweenFormatsOfTheSameSize) {
  struct Case {
    TvxPixelFormat to;
    std::vector<uint8_t> expected;  // the destination pixel from source bytes 1, 2, 3, 4
  };
  const Case cases[] = {
      {TvxPixelFormat::A, {4}},          // alpha
      {TvxPixelFormat::L, {3}},          // byte 2
      {TvxPixelFormat::LA, {3, 4}},      // byte 2 low, byte 3 high
      {TvxPixelFormat::BGR, {1, 2, 3}},  // first three bytes
      {TvxPixelFormat::RGBA, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.to));
    TvxImage src(TvxPixelFormat::BGRA, 2, 2), dst(c.to, 2, 2);
    Fill(src, [](int, int, int ch) { return ch + 1; });
    EXPECT_TRUE(CopyBitmapData(dst.Data, src.Data));
    // Reading the last pixel proves that the conversion reached the end of the image; a copy that
    // stopped early would pass a check of the first one.
    const uint8_t* last = dst.At(1, 1);
    EXPECT_EQ(std::vector<uint8_t>(last, last + c.expected.size()), c.expected);
  }

  // Three bytes into four: the missing alpha becomes opaque.
  TvxImage bgr(TvxPixelFormat::BGR, 1, 1), bgra(TvxPixelFormat::BGRA, 1, 1);
  // Set by hand because Fill would write a fourth byte past this three-byte buffer.
  bgr.At(0, 0)[0] = 9, bgr.At(0, 0)[1] = 8, bgr.At(0, 0)[2] = 7;
  EXPECT_TRUE(CopyBitmapData(bgra.Data, bgr.Data));
  EXPECT_EQ(std::vector<uint8_t>(bgra.At(0, 0), bgra.At(0, 0) + 4),
            (std::vector<uint8_t>{9, 8, 7, 255}));
}

TEST(CopyBitmapData, OtherSizeIsNotCopied) {
  // 800 × 600 to 800 × 300: only equal width and height are copied.
  TvxImage src(TvxPixelFormat::BGRA, 8, 6), dst(TvxPixelFormat::BGRA, 8, 3);
  Fill(src, [](int, int, int) { return 1; });
  EXPECT_FALSE(CopyBitmapData(dst.Data, src.Data));
  EXPECT_EQ(dst.At(0, 0)[0], 0xEE);
  // Unlike CopyBitmapData, this call also serves differing sizes. The source is 1 throughout, so
  // the expected 1 does not depend on the filter chosen.
  CopyOrResample(dst.Data, src.Data, TvxResampleQuality::rqHigh);
  EXPECT_EQ(dst.At(0, 0)[0], 1);
}

TEST(ResampleData, FilterChoice) {
  using Q = TvxResampleQuality;
  using F = TvxResampleFilter;
  struct Case {
    int32_t sw, sh, dw, dh;
    Q quality;
    F filter;
  };
  // In these cases rqLow gives Nearest for shrinking and enlarging alike. With rqHigh, Box needs
  // both directions at half the source or less, and Bilinear takes the rest: 401 misses Box
  // because half of 800 is 400. A target side of 0 gives None.
  const Case cases[] = {
      {800, 600, 200, 150, Q::rqHigh, F::Box},      {800, 600, 200, 150, Q::rqMedium, F::Box},
      {800, 600, 600, 450, Q::rqHigh, F::Bilinear}, {800, 600, 1600, 1200, Q::rqHigh, F::Bilinear},
      {800, 600, 200, 150, Q::rqLow, F::Nearest},   {800, 600, 1600, 1200, Q::rqLow, F::Nearest},
      {800, 600, 400, 300, Q::rqHigh, F::Box},       // exactly half
      {800, 600, 401, 300, Q::rqHigh, F::Bilinear},  // just under half across
      {800, 600, 200, 600, Q::rqHigh, F::Bilinear},  // smaller in one direction only
      {800, 600, 800, 300, Q::rqHigh, F::Bilinear}, {800, 600, 0, 150, Q::rqHigh, F::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    uint8_t memory = 0;  // never touched: only the choice is asked for
    const TvxBitmapDataSource src(TvxPixelFormat::BGRA, &memory, c.sw * 4, c.sw, c.sh);
    const TvxBitmapDataSource dst(TvxPixelFormat::BGRA, &memory, c.dw * 4, c.dw, c.dh);
    EXPECT_EQ(ResampleFilterFor(dst, src, c.quality), c.filter);
  }
}

TEST(ResampleData, UnsupportedFormatsLeaveTheDestination) {
  struct Case {
    TvxPixelFormat src, dst;
  };
  for (const Case c : {Case{TvxPixelFormat::BGR, TvxPixelFormat::BGR},
                       Case{TvxPixelFormat::RGBA, TvxPixelFormat::BGRA}}) {
    // Going from 4 x 4 to 2 x 2 at rqHigh would be a case for Box, so only the formats can stop
    // the work. Equal formats do not help: BGR to BGR is refused too.
    TvxImage src(c.src, 4, 4), dst(c.dst, 2, 2);
    ResampleData(dst.Data, src.Data, TvxResampleQuality::rqHigh);
    EXPECT_EQ(dst.At(1, 1)[0], 0xEE);
  }
}

// Expected values follow the fixed-point rules by hand; channel 1 and alpha
// are constant, so any mixing of channels shows.
TEST(ResampleData, NearestTakesTheIntegerPosition) {
  TvxImage src(TvxPixelFormat::BGRA, 5, 3), dst(TvxPixelFormat::BGRA, 3, 2);
  Fill(src, [](int x, int y, int c) {
    return c == 1 ? 7 : c == 3 ? 255 : (x * 53 + y * 97) % 256;
  });
  // The source index is target index times source size over target size, rounded down: columns 0,
  // 5 / 3 = 1 and 10 / 3 = 3, rows 0 and 3 / 2 = 1. The last expected 0 is a real sample: 3 * 53 +
  // 97 = 256 wraps to 0.
  ResampleData(dst.Data, src.Data, TvxResampleQuality::rqLow);
  EXPECT_EQ(Channel(dst, 0), (std::vector<std::vector<int>>{{0, 53, 159}, {97, 150, 0}}));
  EXPECT_EQ(Channel(dst, 1), (std::vector<std::vector<int>>{{7, 7, 7}, {7, 7, 7}}));
}

TEST(ResampleData, BoxAveragesWithIntegerDivision) {
  TvxImage src(TvxPixelFormat::BGRA, 8, 6), dst(TvxPixelFormat::BGRA, 3, 2);
  Fill(src, [](int x, int y, int c) {
    return c == 1 ? 7 : c == 3 ? 255 : (x * 53 + y * 97) % 256;
  });
  // The target columns average source columns 0-2, 2-4 and 5-7, so column 2 counts twice; the
  // target rows take source rows 0-2 and 3-5. In the first row the sums over nine pixels are 1094,
  // 1024 and 919, giving 121, 113 and 102 with the remainder dropped.
  ResampleData(dst.Data, src.Data, TvxResampleQuality::rqHigh);
  EXPECT_EQ(Channel(dst, 0), (std::vector<std::vector<int>>{{121, 113, 102}, {128, 148, 137}}));
  EXPECT_EQ(Channel(dst, 2), Channel(dst, 0));
  EXPECT_EQ(Channel(dst, 3), (std::vector<std::vector<int>>{{255, 255, 255}, {255, 255, 255}}));

  // 1, 2, 2, 2 average to 1 (truncated), not 2.
  TvxImage quad(TvxPixelFormat::BGRA, 2, 2), one(TvxPixelFormat::BGRA, 1, 1);
  Fill(quad, [](int x, int y, int) { return x + y == 0 ? 1 : 2; });
  ResampleData(one.Data, quad.Data, TvxResampleQuality::rqMedium);
  EXPECT_EQ(one.At(0, 0)[0], 1);
}

TEST(ResampleData, BilinearRoundsAndRepeatsTheLastRowAndColumn) {
  TvxImage src(TvxPixelFormat::BGRA, 3, 2), dst(TvxPixelFormat::BGRA, 7, 5);
  const int values[2][3] = {{200, 139, 78}, {111, 50, 245}};
  Fill(src, [&](int x, int y, int c) { return c == 1 ? 7 : c == 3 ? 255 : values[y][x]; });
  // Target column i samples position i * 3 / 7 and row j position j * 2 / 5. Column 1 of row 0
  // lies 3/7 of the way from 200 to 139, about 173.9, hence 174. Columns 5 and 6 and rows 3 and 4
  // start at or beyond the last source pixel and have no neighbour to blend with.
  ResampleData(dst.Data, src.Data, TvxResampleQuality::rqHigh);
  // Two of these values differ when the inner division rounds down instead of toward zero.
  const std::vector<std::vector<int>> expected = {{200, 174, 148, 122, 95, 78, 78},
                                                  {164, 138, 112, 116, 133, 145, 145},
                                                  {129, 103, 77, 110, 170, 212, 212},
                                                  {111, 85, 59, 106, 189, 245, 245},
                                                  {111, 85, 59, 106, 189, 245, 245}};
  EXPECT_EQ(Channel(dst, 0), expected);
  EXPECT_EQ(Channel(dst, 2), expected);
  EXPECT_EQ(Channel(dst, 1)[4], (std::vector<int>(7, 7)));

  // Half way between 0 and 255 rounds up to 128.
  TvxImage pair(TvxPixelFormat::BGRA, 2, 1), wide(TvxPixelFormat::BGRA, 4, 1);
  Fill(pair, [](int x, int, int) { return x * 255; });
  // The samples lie at 0, 0.5, 1 and 1.5; the last is past source column 1 and repeats its 255.
  ResampleData(wide.Data, pair.Data, TvxResampleQuality::rqHigh);
  EXPECT_EQ(Channel(wide, 0), (std::vector<std::vector<int>>{{0, 128, 255, 255}}));
}

TEST(FitRect, Table) {
  struct Case {
    // Left and Top are the offset to keep: with keepOffset the case at 10 gives 10 + 25 = 35,
    // while without it the 5 leaves no trace in the result.
    TvxRect in;
    double boxW, boxH, imageW, imageH;
    bool keepOffset;
    TvxRect out;
  };
  const Case cases[] = {
      // 72 ÷ (1920 ÷ 1080) = 40.5 rounds half to even; the offset 15.75 rounds to 16.
      {{}, 72, 72, 1920, 1080, false, {0, 16, 72, 56}},
      {{}, 72, 72, 1080, 1920, false, {16, 0, 56, 72}},
      // 16:9 against 1920 × 1081: equal to one decimal, so the box is taken as it is.
      {{}, 160, 90, 1920, 1081, false, {0, 0, 160, 90}},
      // The offset 12.5 rounds half to even.
      {{}, 75, 50, 100, 100, false, {12, 0, 62, 50}},
      {{5, 5, 0, 0}, 100, 50, 100, 100, false, {25, 0, 75, 50}},
      {{10, 20, 0, 0}, 100, 50, 100, 100, true, {35, 20, 85, 70}},
      // No image height: the fitted height is 0.
      {{}, 72, 72, 100, 0, false, {0, 36, 72, 36}},
      {{}, 0, 0, 100, 100, false, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.boxW << "x" << c.boxH << " <- " << c.imageW << "x" << c.imageH);
    TvxRect r = c.in;
    FitRect(r, c.boxW, c.boxH, c.imageW, c.imageH, c.keepOffset, 1);
    EXPECT_EQ(r, c.out) << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
  }
}

TEST(FitRect, Rounding) {
  EXPECT_EQ(RoundHalfEven(40.5), 40);
  EXPECT_EQ(RoundHalfEven(41.5), 42);
  EXPECT_EQ(RoundHalfEven(-0.5), 0);
  EXPECT_EQ(RoundHalfEven(-1.5), -2);
  EXPECT_EQ(RoundHalfEven(2.4999), 2);
  // Ties move away from zero here, not to the even digit. 1.25 has an exact binary form, so it is
  // a true tie.
  EXPECT_DOUBLE_EQ(RoundToDigits(1.25, 1), 1.3);
  EXPECT_DOUBLE_EQ(RoundToDigits(-1.25, 1), -1.3);
}

TEST(LuminanceCoverage, Table) {
  using Pixels = std::vector<std::array<uint8_t, 3>>;  // blue, green, red
  auto grey = [](std::initializer_list<uint8_t> levels) {
    Pixels p;
    for (uint8_t v : levels) p.push_back({v, v, v});
    return p;
  };
  struct Case {
    const char* name;
    Pixels pixels;
    int32_t coverage;
  };
  // Coverage is the percentage of pixels in the fullest band. Levels 15 apart can share a band,
  // levels 16 apart cannot. Bands are not simply cut at multiples of 16, since 100 and 115 lie on
  // either side of 112 and still count together. Pure red is level 255 * 3 / 8 = 95, far from grey
  // 31.
  const Case cases[] = {
      {"uniform", grey({90, 90, 90, 90}), 100},
      {"black and white halves", grey({0, 0, 255, 255}), 50},
      {"two of three in one band", grey({100, 115, 200}), 67},
      {"levels 0 and 16 never share a band", grey({0, 16}), 50},
      {"12.5 rounds to 12", grey({0, 32, 64, 96, 128, 160, 192, 224}), 12},
      {"37.5 rounds to 38", grey({0, 5, 10, 40, 80, 120, 160, 200}), 38},
      // Blue weighs 1, green 4, red 3: pure blue 255 is level 31, as grey 31 is.
      {"channel weights", Pixels{{255, 0, 0}, {31, 31, 31}}, 100},
      {"red is not blue", Pixels{{0, 0, 255}, {31, 31, 31}}, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (TvxPixelFormat format : {TvxPixelFormat::BGRA, TvxPixelFormat::BGR}) {
      TvxImage image(format, static_cast<int32_t>(c.pixels.size()), 1);
      for (size_t i = 0; i < c.pixels.size(); ++i)
        std::copy(c.pixels[i].begin(), c.pixels[i].end(), image.At(static_cast<int32_t>(i), 0));
      EXPECT_EQ(GetLuminaceCoverage(image.Data), c.coverage);
    }
  }

  // The RGBA image is 0xEE throughout, a single level that would give 100 if the format were
  // measured. An empty image has no pixels to take a share of and gives 0 as well.
  TvxImage rgba(TvxPixelFormat::RGBA, 2, 2), empty(TvxPixelFormat::BGRA, 0, 0);
  EXPECT_EQ(GetLuminaceCoverage(rgba.Data), 0);
  EXPECT_EQ(GetLuminaceCoverage(empty.Data), 0);
}
