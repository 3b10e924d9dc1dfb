// Image kinds, the codecs behind them, and loading and saving through TvxBitmap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/BitmapFixtures.h"
#include "uses/VX.Bitmap.h"
#include "uses/VX.BitmapCodecs.h"
#include "uses/VX.BitmapPNG.h"

using namespace vx;
using namespace vx::test;

namespace {

// Taking int lets the callers mix characters and hex numbers in one list; each value is cut to a
// byte here.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  return std::vector<uint8_t>(values.begin(), values.end());
}

// Opaque, a few colours: every codec should give these back (JPEG nearly).
TvxPixel Opaque(int x, int y) {
  static const TvxPixel kColours[] = {
      {0, 0, 0, 255}, {255, 255, 255, 255}, {200, 40, 10, 255}, {16, 160, 240, 255}};
  // The colour changes every four pixels along either axis: (0, 0) is black, (4, 0) white, (4, 4)
  // the third colour, and (16, 0) black again.
  return kColours[(x / 4 + y / 4) % 4];
}

// Opaque, fully transparent and half transparent pixels.
TvxPixel Translucent(int x, int y) {
  // Alpha runs 255, 0, 128 along a row and starts one step later on each next row: (0, 0) is
  // opaque, (1, 0) transparent, (2, 0) half transparent.
  const uint8_t alpha = (x + y) % 3 == 0 ? 255 : (x + y) % 3 == 1 ? 0 : 128;
  const TvxPixel p = Opaque(x, y);
  return {p[0], p[1], p[2], alpha};
}

// Soft gradients, which survive JPEG's chroma subsampling closely.
TvxPixel Smooth(int x, int y) {
  // Nothing wraps at the 19 × 13 used below: red ends at 40 + 18 × 6 = 148, green at 200 - 12 × 8
  // = 104, blue at 90 + 54 + 36 = 180.
  return {uint8_t(40 + x * 6), uint8_t(200 - y * 8), uint8_t(90 + x * 3 + y * 3), 255};
}

// A JPEG as the codec writes it (starting FF D8 FF E0).
std::vector<uint8_t> SomeJPEG() {
  return MakeBitmap(16, 16, Opaque)->SaveToBytes(".jpg");
}

// The largest difference in any channel of any pixel. The loops follow the size of a, so b must be
// at least as large. With colourOfTransparent false, the colour is skipped where a has alpha 0,
// but alpha itself is still compared.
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
  // After FF D8 FF the fourth byte decides: E0 and E1 count as JPEG, DB gives no kind.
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
  // The extension is used only when the bytes give no kind, and it comes back as spelled: ".jpeg"
  // and ".JPG" are not turned into ".jpg".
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
  // Lossless formats must match exactly. JPEG may be off by 8 per channel. Translucent TIFF may be
  // off by 1, and its colour under alpha 0 is not compared.
  const Case cases[] = {
      {".png", ".png", Translucent, 0, true},    {".bmp", ".bmp", Opaque, 0, true},
      {".bmp", ".bmp", Translucent, 0, true},    {".tif", ".tiff", Opaque, 0, true},
      {".tiff", ".tiff", Translucent, 1, false}, {".gif", ".gif", Opaque, 0, true},
      {".jpg", ".jpg", Smooth, 8, true},         {".JPEG", ".jpg", Smooth, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    // Neither side is a multiple of 4 or 8, so a codec that pads rows or works in blocks has to
    // cut back to the true size.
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
    // The first limit bounds a side, the second the number of pixels. The picture has 19 × 13 =
    // 247: a side limit of 18 refuses the width, and 246 pixels is one too few. The exact values
    // above still pass.
    EXPECT_FALSE(DecodeImage(encoded, c.kind, {18, 19 * 13}));
    EXPECT_FALSE(DecodeImage(encoded, c.kind, {19, 19 * 13 - 1}));
  }
}

TEST(BitmapCodecs, PngEveryLevelAndFilterKeepsEveryPixel) {
  struct Case {
    TvxPNGOptions options;
    uint8_t colourType;  // in the header: 6 with alpha, 2 without
  };
  const Case cases[] = {
      {{0, TvxPNGFilter::None, false}, 6},    {{1, TvxPNGFilter::Sub, true}, 2},
      {{1, TvxPNGFilter::Up, true}, 2},       {{3, TvxPNGFilter::Average, false}, 6},
      {{6, TvxPNGFilter::Paeth, true}, 2},    {{9, TvxPNGFilter::Adaptive, false}, 6},
      {{6, TvxPNGFilter::Adaptive, true}, 2},
  };
  // Wide enough for several compressed blocks, with noise that no filter predicts.
  TvxBitmapSurface surface(301, 97);
  // A fixed seed gives the same noise on every run, so a failure can be repeated.
  uint32_t noise = 12345;
  for (size_t i = 0; i < surface.Pixels.size(); ++i) {
    noise = noise * 1103515245u + 12345u;
    // Every fourth byte is alpha and runs 0, 127, 254 from pixel to pixel, so the source is never
    // fully opaque and leaving alpha out makes a visible difference. The other bytes take the
    // generator's top eight bits.
    surface.Pixels[i] = i % 4 == 3 ? uint8_t(i / 4 % 3 * 127) : uint8_t(noise >> 24);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.options.Level << " " << int(c.options.Filter) << " " << c.options.Opaque);
    const std::optional<std::vector<uint8_t>> png = EncodePNG(surface, c.options);
    ASSERT_TRUE(png);
    ASSERT_GT(png->size(), 25u);
    // Byte 25 is the colour type: 8 bytes of signature, 4 of chunk length, 4 of chunk type, 4 each
    // for width and height, and 1 for the bit depth come before it.
    EXPECT_EQ((*png)[25], c.colourType);
    const std::optional<TvxBitmapSurface> back = DecodePNG(*png, {});
    ASSERT_TRUE(back);
    ASSERT_EQ(back->Width, surface.Width);
    ASSERT_EQ(back->Height, surface.Height);
    // Left out, alpha reads back opaque; the colours are kept as they were either way.
    std::vector<uint8_t> expected = surface.Pixels;
    if (c.options.Opaque) {
      for (size_t i = 3; i < expected.size(); i += 4) expected[i] = 0xFF;
    }
    EXPECT_TRUE(back->Pixels == expected);
  }
  // Levels end at 9, and a surface without pixels cannot be encoded; both give an empty result,
  // not an exception.
  EXPECT_FALSE(EncodePNG(surface, {10, TvxPNGFilter::None, false}));
  EXPECT_FALSE(EncodePNG(TvxBitmapSurface(), {}));
}

TEST(BitmapCodecs, GifKeepsTransparencyAndQuantizesManyColours) {
  // Only the diagonal is transparent. The 56 other pixels have a colour each, which fits a palette
  // of 256, so an exact match can be asked for below.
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
  // The quantized picture may be off by up to 48 in any channel.
  EXPECT_LE(MaxDifference(*gradient, loaded), 48);
}

namespace {

// A BMP with a 40-byte header; `palette` holds blue, green, red, 0 per entry.
std::vector<uint8_t> MakeBMP(int32_t width, int32_t height, uint16_t bpp,
                             const std::vector<uint8_t>& palette,
                             const std::vector<uint8_t>& rows) {
  // The pixel data starts after the 14-byte file header, the 40-byte info header and the palette:
  // two entries of four bytes give 54 + 8 = 62.
  const uint32_t offset = 54 + static_cast<uint32_t>(palette.size());
  std::vector<uint8_t> file = {'B', 'M'};
  auto put = [&](uint32_t value, int bytes) {
    // Lowest byte first, as BMP stores numbers: 62 in four bytes becomes 62, 0, 0, 0.
    for (int i = 0; i < bytes; ++i) file.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(offset + static_cast<uint32_t>(rows.size()), 4), put(0, 4), put(offset, 4);
  // The cast keeps the bits of a negative height, so -2 is written as FE FF FF FF.
  put(40, 4), put(static_cast<uint32_t>(width), 4), put(static_cast<uint32_t>(height), 4);
  put(1, 2), put(bpp, 2), put(0, 4), put(static_cast<uint32_t>(rows.size()), 4);
  put(0, 4), put(0, 4), put(static_cast<uint32_t>(palette.size() / 4), 4), put(0, 4);
  file.insert(file.end(), palette.begin(), palette.end());
  // The rows go in as given, so the caller must already have padded each one to a multiple of four
  // bytes.
  file.insert(file.end(), rows.begin(), rows.end());
  return file;
}

}  // namespace

TEST(BitmapCodecs, BmpRowOrderAndShortPalettes) {
  // A negative height stores the rows top-down.
  const auto topDown = DecodeImage(MakeBMP(1, -2, 24, {}, Bytes({1, 2, 3, 0, 4, 5, 6, 0})), ".bmp");
  // Each row is one pixel of three bytes and a padding zero. The row 1, 2, 3 comes first in the
  // file and must come first in the result.
  ASSERT_TRUE(topDown);
  EXPECT_EQ(std::vector<uint8_t>(topDown->Pixels.begin(), topDown->Pixels.end()),
            Bytes({1, 2, 3, 255, 4, 5, 6, 255}));

  // Two palette entries, pixels using indexes 0, 1 and 7: the missing entry reads as black.
  const auto shortPalette = DecodeImage(
      MakeBMP(3, 1, 8, Bytes({10, 20, 30, 0, 40, 50, 60, 0}), Bytes({0, 1, 7, 0})), ".bmp");
  ASSERT_TRUE(shortPalette);
  // Cut short by one byte: not read as if zeros followed.
  const std::vector<uint8_t> whole =
      MakeBMP(3, 1, 8, Bytes({10, 20, 30, 0, 40, 50, 60, 0}), Bytes({0, 1, 7, 0}));
  // The byte cut off is only the last row's padding, yet the file is still refused.
  EXPECT_FALSE(DecodeImage(std::span(whole).first(whole.size() - 1), ".bmp"));
  EXPECT_EQ(std::vector<uint8_t>(shortPalette->Pixels.begin(), shortPalette->Pixels.end()),
            Bytes({10, 20, 30, 255, 40, 50, 60, 255, 0, 0, 0, 255}));
}

TEST(BitmapCodecs, CorruptDataRaisesLoadingFailed) {
  const std::vector<uint8_t> png = MakeBitmap(19, 13, Opaque)->SaveToBytes(".png");
  const std::vector<uint8_t> gif = MakeBitmap(19, 13, Opaque)->SaveToBytes(".gif");
  const std::vector<uint8_t> tiff = MakeBitmap(19, 13, Opaque)->SaveToBytes(".tiff");
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  };
  // Each entry begins with a signature that is recognised, so the failure has to come from the
  // decoder and not from detection. In the last one, 00 01 86 A0 is 100000, given for both width
  // and height.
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
    // Each case starts from a bitmap with known pixels, so a failed load that had already replaced
    // something would show below.
    auto bitmap = MakeBitmap(2, 2, Opaque);
    try {
      bitmap->LoadFromBytes(c.data);
      // Reached only when LoadFromBytes returns without throwing.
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
  // An empty bitmap cannot be saved, whether the kind is named or left to the default.
  EXPECT_THROW(TvxBitmap().SaveToBytes(".png"), EvxBitmapSavingFailed);
  EXPECT_THROW(TvxBitmap().SaveToBytes(), EvxBitmapSavingFailed);
}

TEST(BitmapFile, JpegNamedPngLoadsAndSavesAsJpeg) {
  std::vector<uint8_t> exif = SomeJPEG();
  exif[3] = 0xE1;  // the first segment becomes an APP1
  TvxScratchFile file("slide.png");
  // Bytes and name disagree here: the content says JPEG, the name PNG.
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
  // Bytes 4 and 5 hold the segment's length, high byte first, counting themselves but not the
  // marker. Adding the 4 bytes before them gives the index of the next marker: a length of 16
  // gives 20.
  const size_t app0 = 4 + (jpeg[4] << 8 | jpeg[5]);
  std::vector<uint8_t> bare(jpeg.begin(), jpeg.begin() + 2);
  // Only the FF D8 is kept from the start; the copy goes on at index app0, because the + 2 and - 2
  // cancel out.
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
  // The width is still that of the earlier load: returning false drops the kind but leaves the
  // pixels alone.
  EXPECT_EQ(bitmap.Width(), 16);

  // The same bytes from memory have no name to fall back on.
  EXPECT_FALSE(bitmap.LoadFromBytes(bare));
  // Where the member function reports an unknown kind with false, the creating one has no bitmap
  // to return and throws.
  EXPECT_THROW(TvxBitmap::CreateFromBytes(bare), EvxBitmapLoadingFailed);
}

TEST(BitmapFile, CreateFromFileAndLoadingErrors) {
  TvxScratchFile good("a.gif");
  good.Write(MakeBitmap(5, 3, Opaque)->SaveToBytes(".gif"));
  auto created = TvxBitmap::CreateFromFile(good.Path());
  EXPECT_EQ(created->LoadDataType(), ".gif");
  EXPECT_EQ(created->Width(), 5);

  TvxScratchFile damaged("b.jpg");
  // The four signature bytes are enough to be taken for a JPEG, but nothing that can be decoded
  // follows.
  damaged.Write(Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 0}));
  TvxBitmap bitmap;
  EXPECT_THROW(bitmap.LoadFromFile(damaged.Path()), EvxBitmapLoadingFailed);
  EXPECT_THROW(TvxBitmap::CreateFromFile(damaged.Path()), EvxBitmapLoadingFailed);

  TvxScratchFile unknown("c.txt");
  unknown.Write(Bytes({'h', 'e', 'l', 'l', 'o'}));
  // Unlike the file without an extension above, this one throws: with no known signature ".txt"
  // becomes the kind, and no codec handles it.
  EXPECT_THROW(bitmap.LoadFromFile(unknown.Path()), EvxBitmapLoadingFailed);
  EXPECT_THROW(bitmap.LoadFromFile(good.Path() + ".missing.png"), EvxBitmapLoadingFailed);
}

TEST(BitmapStream, LoadAndSaveAtThePosition) {
  TvxMemoryStream stream;
  // Three bytes in front put the image at position 3, so a load that started from the beginning
  // would fail.
  stream.Write("abc", 3);
  MakeBitmap(5, 4, Opaque)->SaveToStream(stream, ".gif");
  const int64_t end = stream.Size();

  stream.SetPosition(3);
  TvxBitmap bitmap;
  ASSERT_TRUE(bitmap.LoadFromStream(stream));
  EXPECT_EQ(bitmap.LoadDataType(), ".gif");
  EXPECT_EQ(bitmap.Width(), 5);
  // Loading leaves the position behind the image, here the end of the stream.
  EXPECT_EQ(stream.Position(), end);

  // Not an image from here on: false, the position stays.
  stream.SetPosition(1);
  // From position 1 the first four bytes are "bcGI", which match no signature.
  EXPECT_FALSE(bitmap.LoadFromStream(stream));
  EXPECT_EQ(stream.Position(), 1);
  EXPECT_EQ(bitmap.Width(), 5);

  // The one-argument save writes the loaded kind after what is there.
  TvxBitmap gif;
  stream.SetPosition(3);
  ASSERT_TRUE(gif.LoadFromStream(stream));
  TvxMemoryStream out;
  out.Write("xy", 2);
  gif.SaveToStream(out);
  // Skips the two bytes "xy", so the kind is detected from what the save appended.
  EXPECT_EQ(DetectImageKind(std::span(out.Memory() + 2, static_cast<size_t>(out.Size() - 2))),
            ".gif");

  out.SetPosition(2);
  auto created = TvxBitmap::CreateFromStream(out);
  EXPECT_EQ(created->LoadDataType(), ".gif");
  EXPECT_EQ(created->Height(), 4);
}

TEST(BitmapStream, ReadDataTakesTheLengthPrefixedForm) {
  const std::vector<uint8_t> png = MakeBitmap(3, 2, Opaque)->SaveToBytes(".png");
  // Builds two filler bytes, a four-byte length with the lowest byte first, the image, then
  // "after". The length is passed separately so that it can disagree with the image. The position
  // is left at 2, on the length.
  auto block = [](const std::vector<uint8_t>& image, uint32_t length) {
    TvxMemoryStream s;
    s.Write("--", 2);
    const uint8_t head[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16),
                             uint8_t(length >> 24)};
    s.Write(head, 4);
    s.Write(image.data(), static_cast<int64_t>(image.size()));
    s.Write("after", 5);
    s.SetPosition(2);
    return s;
  };

  TvxMemoryStream good = block(png, static_cast<uint32_t>(png.size()));
  TvxBitmap bitmap;
  bitmap.ReadData(good);
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(PixelAt(bitmap, 2, 1), Opaque(2, 1));
  char after[5];
  // Reading "after" next shows that ReadData stopped exactly at the end of the block.
  ASSERT_EQ(good.Read(after, 5), 5);
  EXPECT_EQ(std::string(after, 5), "after");

  // Damaged: the error, and the position still moves past the block.
  const std::vector<uint8_t> damaged(png.begin(), png.begin() + 20);
  TvxMemoryStream bad = block(damaged, static_cast<uint32_t>(damaged.size()));
  try {
    bitmap.ReadData(bad);
    ADD_FAILURE() << "no error raised";
  } catch (const EvxBitmapLoadingFailed& e) {
    EXPECT_STREQ(e.what(), "Loading bitmap failed.");
  }
  // Two filler bytes, four of length and the block's 20 make 26, although decoding failed.
  EXPECT_EQ(bad.Position(), 2 + 4 + 20);
  // The width of 3 comes from the good block read earlier; the failed read kept it.
  EXPECT_EQ(bitmap.Width(), 3);

  // A length beyond the stream's end decodes what is there.
  TvxMemoryStream tooLong = block(png, 1u << 30);
  bitmap.ReadData(tooLong);
  // The position moves by the stated length, not by what was there, and so ends far past the end
  // of the stream.
  EXPECT_EQ(tooLong.Position(), 2 + 4 + (1 << 30));
}
