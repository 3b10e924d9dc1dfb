// Image kinds, the codecs behind them, and loading and saving through TvxBitmap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/BitmapFixtures.h"
#include "uses/VX.Bitmap.h"
#include "uses/VX.BitmapCodecs.h"

using namespace vx;
using namespace vx::test;

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  return std::vector<uint8_t>(values.begin(), values.end());
}

// Opaque, a few colours: every codec should give these back (JPEG nearly).
TvxPixel Opaque(int x, int y) {
  static const TvxPixel kColours[] = {
      {0, 0, 0, 255}, {255, 255, 255, 255}, {200, 40, 10, 255}, {16, 160, 240, 255}};
  return kColours[(x / 4 + y / 4) % 4];
}

// Opaque, fully transparent and half transparent pixels.
TvxPixel Translucent(int x, int y) {
  const uint8_t alpha = (x + y) % 3 == 0 ? 255 : (x + y) % 3 == 1 ? 0 : 128;
  const TvxPixel p = Opaque(x, y);
  return {p[0], p[1], p[2], alpha};
}

// Soft gradients, which survive JPEG's chroma subsampling closely.
TvxPixel Smooth(int x, int y) {
  return {uint8_t(40 + x * 6), uint8_t(200 - y * 8), uint8_t(90 + x * 3 + y * 3), 255};
}

// A JPEG as the codec writes it (starting FF D8 FF E0).
std::vector<uint8_t> SomeJPEG() {
  return MakeBitmap(16, 16, Opaque)->SaveToBytes(".jpg");
}

int MaxDifference(const TvxBitmap& a, const TvxBitmap& b, bool colourOfTransparent = true) {
  int worst = 0;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x) {
      const TvxPixel p = PixelAt(a, x, y), q = PixelAt(b, x, y);
      for (int c = 0; c < 4; ++c) {
        if (c < 3 && !colourOfTransparent && p[3] == 0) continue;
        worst = std::max(worst, std::abs(p[c] - q[c]));
      }
    }
  return worst;
}

}  // namespace

TEST(ImageKind, DetectedFromTheFirstFourBytes) {
  struct Case {
    std::vector<uint8_t> head;
    std::string kind;
  };
  const Case cases[] = {
      {Bytes({'G', 'I', 'F', '8'}), ".gif"},
      {Bytes({'B', 'M', 0, 0}), ".bmp"},
      {Bytes({0x89, 'P', 'N', 'G'}), ".png"},
      {Bytes({'I', 'I', 0x2A, 0}), ".tiff"},
      {Bytes({'M', 'M', 0x2A, 0}), ".tiff"},
      {Bytes({'M', 'M', 0, 0x2A}), ".tiff"},  // big-endian TIFF as written
      {Bytes({0xFF, 0xD8, 0xFF, 0xE0}), ".jpg"},
      {Bytes({0xFF, 0xD8, 0xFF, 0xE1}), ".jpg"},
      {Bytes({0xFF, 0xD8, 0xFF, 0xDB}), ""},
      {Bytes({'G', 'I', 'F'}), ""},  // fewer than 4 bytes
      {Bytes({}), ""},
      {Bytes({0x89, 'P', 'N', 'X'}), ""},
      {Bytes({'B', 'M', 0x89, 'P'}), ".bmp"},  // rows are tried in order
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(DetectImageKind(c.head), c.kind);
  }
}

TEST(ImageKind, FileFallsBackToItsExtension) {
  struct Case {
    const char* name;
    std::vector<uint8_t> head;
    std::string kind;
  };
  const Case cases[] = {
      {"slide.png", Bytes({0xFF, 0xD8, 0xFF, 0xE1, 0}), ".jpg"},  // the bytes win
      {"slide.jpeg", Bytes({0xFF, 0xD8, 0xFF, 0xDB, 0}), ".jpeg"},
      {"slide.JPG", Bytes({1, 2}), ".JPG"},
      {"slide", Bytes({1, 2, 3, 4}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TvxScratchFile file(c.name);
    file.Write(c.head);
    EXPECT_EQ(DetectImageKindOfFile(file.Path()), c.kind);
  }
}

TEST(BitmapCodecs, RoundTrip) {
  struct Case {
    std::string extension;
    std::string kind;  // as detected when loaded back
    TvxPixel (*pattern)(int, int);
    int tolerance;
    bool colourOfTransparent;  // whether colour under alpha 0 survives
  };
  const Case cases[] = {
      {".png", ".png", Translucent, 0, true},    {".bmp", ".bmp", Opaque, 0, true},
      {".bmp", ".bmp", Translucent, 0, true},    {".tif", ".tiff", Opaque, 0, true},
      {".tiff", ".tiff", Translucent, 1, false}, {".gif", ".gif", Opaque, 0, true},
      {".jpg", ".jpg", Smooth, 8, true},         {".JPEG", ".jpg", Smooth, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    auto original = MakeBitmap(19, 13, c.pattern);
    const std::vector<uint8_t> encoded = original->SaveToBytes(c.extension);

    TvxBitmap loaded;
    ASSERT_TRUE(loaded.LoadFromBytes(encoded));
    EXPECT_EQ(loaded.LoadDataType(), c.kind);
    ASSERT_EQ(loaded.Width(), 19);
    ASSERT_EQ(loaded.Height(), 13);
    EXPECT_LE(MaxDifference(*original, loaded, c.colourOfTransparent), c.tolerance);

    // Sizes beyond the decoding limits count as damage.
    EXPECT_TRUE(DecodeImage(encoded, c.kind, {19, 19 * 13}));
    EXPECT_FALSE(DecodeImage(encoded, c.kind, {18, 19 * 13}));
    EXPECT_FALSE(DecodeImage(encoded, c.kind, {19, 19 * 13 - 1}));
  }
}

TEST(BitmapCodecs, GifKeepsTransparencyAndQuantizesManyColours) {
  auto holes = MakeBitmap(8, 8, [](int x, int y) {
    return TvxPixel{uint8_t(x * 30), uint8_t(y * 30), 90, uint8_t(x == y ? 0 : 255)};
  });
  TvxBitmap loaded;
  ASSERT_TRUE(loaded.LoadFromBytes(holes->SaveToBytes(".gif")));
  EXPECT_EQ(PixelAt(loaded, 3, 3)[3], 0);
  EXPECT_EQ(PixelAt(loaded, 4, 3), PixelAt(*holes, 4, 3));

  // 4096 colours do not fit a palette; the picture survives roughly.
  auto gradient = MakeBitmap(64, 64, [](int x, int y) {
    return TvxPixel{uint8_t(x * 4), uint8_t(y * 4), uint8_t((x + y) * 2), 255};
  });
  ASSERT_TRUE(loaded.LoadFromBytes(gradient->SaveToBytes(".gif")));
  EXPECT_LE(MaxDifference(*gradient, loaded), 48);
}

TEST(BitmapCodecs, CorruptDataRaisesLoadingFailed) {
  const std::vector<uint8_t> png = MakeBitmap(19, 13, Opaque)->SaveToBytes(".png");
  const std::vector<uint8_t> gif = MakeBitmap(19, 13, Opaque)->SaveToBytes(".gif");
  const std::vector<uint8_t> tiff = MakeBitmap(19, 13, Opaque)->SaveToBytes(".tiff");
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {"truncated PNG", {png.begin(), png.begin() + png.size() / 2}},
      {"JPEG signature, then noise", Bytes({0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8})},
      {"truncated GIF", {gif.begin(), gif.begin() + gif.size() / 2}},
      {"BMP with an unknown header size",
       Bytes({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  99,
              0,   0,   0, 1, 0, 0, 0, 1, 0, 0, 0,  1, 0, 24, 0})},
      {"TIFF header only", {tiff.begin(), tiff.begin() + 8}},
      {"PNG header claiming 100000 x 100000",
       Bytes({0x89, 'P',  'N',  'G', 13, 10,   26,   10, 0, 0, 0, 13, 'I',  'H',  'D',  'R', 0,
              1,    0x86, 0xA0, 0,   1,  0x86, 0xA0, 8,  6, 0, 0, 0,  0xA8, 0x52, 0x0B, 0xC8})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bitmap = MakeBitmap(2, 2, Opaque);
    try {
      bitmap->LoadFromBytes(c.data);
      ADD_FAILURE() << "no error raised";
    } catch (const EvxBitmapLoadingFailed& e) {
      EXPECT_STREQ(e.what(), "Loading bitmap failed.");
    }
    // The content stays as it was.
    EXPECT_EQ(bitmap->Width(), 2);
    EXPECT_EQ(PixelAt(*bitmap, 1, 0), Opaque(1, 0));
    EXPECT_THROW(TvxBitmap::CreateFromBytes(c.data), EvxBitmapLoadingFailed);
  }
}

TEST(BitmapCodecs, SavingFailures) {
  auto bitmap = MakeBitmap(4, 4, Opaque);
  try {
    bitmap->SaveToBytes(".xyz");
    ADD_FAILURE() << "no error raised";
  } catch (const EvxBitmapSavingFailed& e) {
    EXPECT_STREQ(e.what(), "Saving bitmap failed.");
  }
  EXPECT_THROW(TvxBitmap().SaveToBytes(".png"), EvxBitmapSavingFailed);
  EXPECT_THROW(TvxBitmap().SaveToBytes(), EvxBitmapSavingFailed);
}

TEST(BitmapFile, JpegNamedPngLoadsAndSavesAsJpeg) {
  std::vector<uint8_t> exif = SomeJPEG();
  exif[3] = 0xE1;  // the first segment becomes an APP1
  TvxScratchFile file("slide.png");
  file.Write(exif);

  TvxBitmap bitmap;
  ASSERT_TRUE(bitmap.LoadFromFile(file.Path()));
  EXPECT_EQ(bitmap.LoadDataType(), ".jpg");
  EXPECT_EQ(bitmap.Width(), 16);
  const std::vector<uint8_t> saved = bitmap.SaveToBytes();
  EXPECT_EQ(DetectImageKind(saved), ".jpg");

  // Without a loaded kind the default encoding is PNG.
  EXPECT_EQ(DetectImageKind(MakeBitmap(2, 2, Opaque)->SaveToBytes()), ".png");
}

TEST(BitmapFile, ExtensionDecidesWhenTheBytesDoNot) {
  // A JPEG without its JFIF segment starts FF D8 FF DB: only the name tells.
  const std::vector<uint8_t> jpeg = SomeJPEG();
  const size_t app0 = 4 + (jpeg[4] << 8 | jpeg[5]);
  std::vector<uint8_t> bare(jpeg.begin(), jpeg.begin() + 2);
  bare.insert(bare.end(), jpeg.begin() + 2 + app0 - 2, jpeg.end());
  ASSERT_EQ(DetectImageKind(bare), "");

  TvxScratchFile named("cache.jpg");
  named.Write(bare);
  TvxBitmap bitmap;
  EXPECT_TRUE(bitmap.LoadFromFile(named.Path()));
  EXPECT_EQ(bitmap.LoadDataType(), ".jpg");
  EXPECT_EQ(bitmap.Width(), 16);

  // No signature and no extension: false, nothing decoded, the kind forgotten.
  TvxScratchFile unnamed("cache");
  unnamed.Write(bare);
  EXPECT_FALSE(bitmap.LoadFromFile(unnamed.Path()));
  EXPECT_EQ(bitmap.LoadDataType(), "");
  EXPECT_EQ(bitmap.Width(), 16);

  // The same bytes from memory have no name to fall back on.
  EXPECT_FALSE(bitmap.LoadFromBytes(bare));
  EXPECT_THROW(TvxBitmap::CreateFromBytes(bare), EvxBitmapLoadingFailed);
}

TEST(BitmapFile, CreateFromFileAndLoadingErrors) {
  TvxScratchFile good("a.gif");
  good.Write(MakeBitmap(5, 3, Opaque)->SaveToBytes(".gif"));
  auto created = TvxBitmap::CreateFromFile(good.Path());
  EXPECT_EQ(created->LoadDataType(), ".gif");
  EXPECT_EQ(created->Width(), 5);

  TvxScratchFile damaged("b.jpg");
  damaged.Write(Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 0}));
  TvxBitmap bitmap;
  EXPECT_THROW(bitmap.LoadFromFile(damaged.Path()), EvxBitmapLoadingFailed);
  EXPECT_THROW(TvxBitmap::CreateFromFile(damaged.Path()), EvxBitmapLoadingFailed);

  TvxScratchFile unknown("c.txt");
  unknown.Write(Bytes({'h', 'e', 'l', 'l', 'o'}));
  EXPECT_THROW(bitmap.LoadFromFile(unknown.Path()), EvxBitmapLoadingFailed);
  EXPECT_THROW(bitmap.LoadFromFile(good.Path() + ".missing.png"), EvxBitmapLoadingFailed);
}
