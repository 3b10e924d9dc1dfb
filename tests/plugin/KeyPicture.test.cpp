/*
 * Builds images in memory, turns them into key pictures and looks at single pixels of the result.
 * Encoded image bytes go into MakeKeyPicture, which returns Base64 text of a PNG; Shown decodes
 * that text so that colours, bands and sizes can be checked. Other tests cover the Base64
 * functions themselves, the guard's frame and fill, the reasons for refusing an image, and the
 * reduced size at which a JPEG is decoded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugin/VX.ESD.KeyPicture.h"
#include "tests/support/Base64.h"
#include "uses/VX.BitmapCodecs.h"
#include "uses/VX.BitmapJPEG.h"
#include "uses/VX.BitmapSurface.h"
#include "uses/VX.BitmapUtils.h"

namespace {

using vxtest::DecodeBase64;

// An opaque white image of the given size, encoded as `kind`.
std::vector<uint8_t> WhiteImage(int32_t width, int32_t height, const char* kind) {
  vx::TvxBitmapSurface surface(width, height);
  // Filling every byte with 0xFF sets the alpha channel as well, which makes the white opaque.
  std::fill(surface.Pixels.begin(), surface.Pixels.end(), uint8_t{0xFF});
  return vx::EncodeImage(surface, kind).value();
}

// The picture decoded back: what the key shows.
vx::TvxBitmapSurface Shown(const std::string& picture) {
  const std::vector<uint8_t> png = DecodeBase64(picture);
  // The picture must be a PNG whatever kind of image went in.
  EXPECT_EQ(vx::DetectImageKind(png), ".png");
  return vx::DecodeImage(png, ".png").value_or(vx::TvxBitmapSurface{});
}

// Pixels are four bytes: blue, green, red, alpha. The colours have some slack because JPEG does
// not keep them exactly, but alpha must be exactly 0xFF: a band left transparent is not black.
bool IsBlack(const vx::TvxBitmapSurface& s, int32_t x, int32_t y) {
  const uint8_t* p = s.ScanLine(y) + size_t(x) * 4;
  return p[0] < 8 && p[1] < 8 && p[2] < 8 && p[3] == 0xFF;
}

bool IsWhite(const vx::TvxBitmapSurface& s, int32_t x, int32_t y) {
  const uint8_t* p = s.ScanLine(y) + size_t(x) * 4;
  return p[0] > 240 && p[1] > 240 && p[2] > 240 && p[3] == 0xFF;
}

TEST(KeyPicture, Base64MatchesKnownVectors) {
  const std::string text = "foobar";
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  // Prefixes of one word cover each remainder of the length divided by three: one byte left over
  // gives two characters and "==", two give three characters and "=", none gives no padding.
  const std::pair<size_t, const char*> vectors[] = {
      {0, ""},         {1, "Zg=="},     {2, "Zm8="},    {3, "Zm9v"},
      {4, "Zm9vYg=="}, {5, "Zm9vYmE="}, {6, "Zm9vYmFy"}};
  for (const auto& [size, expected] : vectors) {
    EXPECT_EQ(vx::EncodeBase64(std::span(bytes).first(size)), expected);
  }
}

TEST(KeyPicture, Base64DecodesWhatItEncodesAndRefusesOtherText) {
  const std::string text = "foobar";
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  // Size 0 is included: empty text decodes to an empty vector, which is a success and not the
  // empty optional of a refusal.
  for (size_t size = 0; size <= bytes.size(); ++size) {
    const std::span<const uint8_t> part = std::span(bytes).first(size);
    const std::string encoded = vx::EncodeBase64(part);
    EXPECT_EQ(vx::DecodeBase64(encoded), std::vector<uint8_t>(part.begin(), part.end())) << encoded;
  }
  // In turn: a character outside the alphabet, a single leftover character (6 bits, too few for a
  // byte), a space inside the text, and data after the padding.
  for (const char* bad : {"Zm9v!", "Zm9vY", "Zm 9v", "Zg=a"}) {
    EXPECT_FALSE(vx::DecodeBase64(bad)) << bad;
  }
}

// A guarded key's picture: its frame, and a fill from the bottom up to the share given,
// over the usual picture.
TEST(KeyPicture, GuardPictureFramesAndFillsTheUsualOne) {
  const std::string white = vx::EncodeBase64(WhiteImage(144, 144, ".png"));
  // White has high red too, so the low blue is what tells amber from the untouched picture.
  const auto amber = [](const vx::TvxBitmapSurface& s, int32_t x, int32_t y) {
    const uint8_t* p = s.ScanLine(y) + size_t(x) * 4;
    return p[2] > 200 && p[0] < 100;  // red high, blue low
  };
  struct Case {
    // Empty means armed with nothing to fill, the same meaning an empty ArmingFraction has for a
    // key waiting for its second press.
    std::optional<double> fill;
    bool lowFilled, highFilled;
  };
  // The points checked are 24 and 124 rows above the bottom edge of 144. A fill of 0.5 reaches 72
  // rows up, so it covers the first and not the second.
  const Case cases[] = {
      {std::nullopt, false, false}, {0.0, false, false}, {0.5, true, false}, {1.0, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fill ? std::to_string(*c.fill) : "armed");
    const std::optional<std::string> picture = vx::MakeGuardPicture(white, c.fill);
    ASSERT_TRUE(picture);
    const vx::TvxBitmapSurface shown = Shown(*picture);
    ASSERT_EQ(shown.Width, 144);
    EXPECT_TRUE(amber(shown, 0, 72));    // the frame
    EXPECT_TRUE(amber(shown, 72, 143));  // the frame
    // Filled is tested only as no longer white, which leaves the fill's exact shade open.
    EXPECT_EQ(!IsWhite(shown, 72, 120), c.lowFilled);
    EXPECT_EQ(!IsWhite(shown, 72, 20), c.highFilled);
  }
  // Refused are text that is not Base64 and a usable Base64 text that holds a small BMP.
  EXPECT_FALSE(vx::MakeGuardPicture("not a picture", 0.5));
  EXPECT_FALSE(vx::MakeGuardPicture(vx::EncodeBase64(WhiteImage(8, 8, ".bmp")), 0.5));
}

// An image size with two points to look at on the finished key. A negative outX says the image
// leaves no band.
struct FitCase {
  int32_t width, height;
  const char* kind;
  // A point inside the fitted image and one in the black band beside it.
  int32_t inX, inY, outX, outY;
};

TEST(KeyPicture, ImageIsFittedAndLetterBoxedOnBlack) {
  // For 320 × 180 the image takes 81 of 144 rows, which leaves bands of about 31 rows, so row 10
  // is black. For 4000 × 100 only about 4 rows around the middle are white: row 72 is inside and
  // row 30 is not.
  const FitCase cases[] = {
      {320, 180, ".jpg", 72, 72, 72, 10},   // wide: 144 × 81, bands above and below
      {180, 320, ".jpg", 72, 72, 10, 72},   // tall: bands left and right
      {200, 200, ".png", 1, 1, -1, -1},     // square: no band
      {4000, 100, ".png", 72, 72, 72, 30},  // very wide: 144 × 4
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const std::optional<std::string> picture =
        vx::MakeKeyPicture(WhiteImage(c.width, c.height, c.kind));
    ASSERT_TRUE(picture);
    const vx::TvxBitmapSurface shown = Shown(*picture);
    ASSERT_EQ(shown.Width, vx::kKeyPictureSize);
    ASSERT_EQ(shown.Height, vx::kKeyPictureSize);
    EXPECT_TRUE(IsWhite(shown, c.inX, c.inY));
    if (c.outX >= 0) {
      EXPECT_TRUE(IsBlack(shown, c.outX, c.outY));
    }
  }
}

TEST(KeyPicture, TransparentImageShowsOnBlack) {
  vx::TvxBitmapSurface clear(64, 64);  // transparent white
  // The colour bytes become white while alpha stays 0. If alpha were ignored the key would turn
  // white, so a black centre shows that it was applied.
  for (size_t i = 0; i < clear.Pixels.size(); i += 4)
    clear.Pixels[i] = clear.Pixels[i + 1] = clear.Pixels[i + 2] = 0xFF;
  const std::optional<std::string> picture =
      vx::MakeKeyPicture(vx::EncodeImage(clear, ".png").value());
  ASSERT_TRUE(picture);
  EXPECT_TRUE(IsBlack(Shown(*picture), 72, 72));
}

TEST(KeyPicture, DamagedOrOversizedImagesAreRefused) {
  std::vector<uint8_t> cut = WhiteImage(320, 180, ".jpg");
  // Keeps the start of the file, so the kind is still recognised and the fault is damage, not an
  // unknown kind.
  cut.resize(cut.size() / 3);
  std::vector<uint8_t> garbage(4096, 0x5A);
  // A JPEG whose frame header claims 60000 × 60000 pixels.
  std::vector<uint8_t> huge = WhiteImage(16, 16, ".jpg");
  // Looks for the frame header, marker 0xFFC0 (baseline) or 0xFFC2 (progressive), starting after
  // the two-byte start marker. After the marker come two bytes of length and one of precision, so
  // the height is at offsets 5 and 6 and the width at 7 and 8. The loop's bound keeps those
  // offsets inside the data.
  for (size_t at = 2; at + 9 < huge.size(); ++at) {
    if (huge[at] == 0xFF && (huge[at + 1] == 0xC0 || huge[at + 1] == 0xC2)) {
      huge[at + 5] = huge[at + 7] = 0xEA;  // 60000 = 0xEA60, big-endian
      huge[at + 6] = huge[at + 8] = 0x60;
      break;
    }
  }
  // One byte over the limit, with a valid JPEG at the front, so that the byte count is the only
  // reason to refuse it.
  std::vector<uint8_t> tooMany(vx::kMaxKeyImageBytes + 1, 0);
  const std::vector<uint8_t> jpeg = WhiteImage(16, 16, ".jpg");
  std::copy(jpeg.begin(), jpeg.end(), tooMany.begin());

  // Each refusal says why, as its log line does.
  using enum vx::TvxKeyPictureFault;
  const std::pair<const std::vector<uint8_t>*, vx::TvxKeyPictureFault> cases[] = {
      {&cut, kDamaged},
      {&garbage, kUnknownKind},
      {&huge, kTooLarge},
      {&tooMany, kTooLarge},
  };
  for (const auto& [image, expected] : cases) {
    SCOPED_TRACE(vx::KeyPictureFaultText(expected));
    // Starts as kNone, so a refusal that fails to report its reason does not pass.
    vx::TvxKeyPictureFault fault = kNone;
    EXPECT_FALSE(vx::MakeKeyPicture(*image, vx::kKeyPictureSize, vx::kKeyPictureSize, &fault));
    EXPECT_EQ(fault, expected);
    // The fault pointer may be left out; the refusal is the same.
    EXPECT_FALSE(vx::MakeKeyPicture(*image));
  }
  vx::TvxKeyPictureFault fault = kNone;
  // No bytes at all has a fault of its own, apart from damaged and unknown.
  EXPECT_FALSE(vx::MakeKeyPicture({}, vx::kKeyPictureSize, vx::kKeyPictureSize, &fault));
  EXPECT_EQ(fault, kEmpty);
  EXPECT_STREQ(vx::KeyPictureFaultText(kUnknownKind), "is not a picture kind the plug-in reads");
  EXPECT_STREQ(vx::KeyPictureFaultText(kDamaged), "is damaged");
  EXPECT_STREQ(vx::KeyPictureFaultText(kTooLarge), "is too large");
}

struct ScaleCase {
  int32_t width, height;
  int32_t decodedWidth, decodedHeight;  // for a 144 × 144 key, letter-boxed
};

// The decoder scales in eighths and rounds up. For 1001 × 563, 1/8 gives 126 × 71, too narrow for
// 144 × 81, and 2/8 gives 251 × 141, which is enough. For 145 × 145, 7/8 gives 127, so only the
// full size fills 144.
const ScaleCase kScaleCases[] = {
    {1280, 720, 160, 90},    // 1/8 fills 144 × 81
    {1920, 1080, 240, 135},  // 1/8
    {720, 1280, 90, 160},    // tall: 81 × 144
    {1152, 1152, 144, 144},  // 1/8 exactly
    {300, 200, 150, 100},    // 1/2 for 144 × 96; 3/8 would leave 113 × 75
    {400, 400, 150, 150},    // 3/8
    {1001, 563, 251, 141},   // odd: 1/8 gives 126 wide, short of 144
    {145, 145, 145, 145},    // 7/8 would be 127: full size
    {100, 100, 100, 100},    // smaller than the key: never scaled down
};

// The fitted place of a width × height image on the key.
vx::TvxRect PlaceOnKey(int32_t width, int32_t height) {
  vx::TvxRect fit;
  vx::FitRect(fit, vx::kKeyPictureSize, vx::kKeyPictureSize, width, height, false, 2);
  return fit;
}

TEST(KeyPicture, JpegIsDecodedAtTheSmallestScaleThatFillsItsPlace) {
  for (const ScaleCase& c : kScaleCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const vx::TvxRect fit = PlaceOnKey(c.width, c.height);
    const vx::TvxJPEGSize size = vx::JPEGDecodeSize(c.width, c.height, fit.Width(), fit.Height());
    EXPECT_EQ(size, (vx::TvxJPEGSize{c.decodedWidth, c.decodedHeight}));
    // The decoded image must cover its place so that it is only ever shrunk afterwards, except
    // where the original is itself smaller: 100 × 100 has no more pixels to give.
    EXPECT_GE(size.Width, std::min(fit.Width(), c.width));
    EXPECT_GE(size.Height, std::min(fit.Height(), c.height));

    const std::vector<uint8_t> jpeg = WhiteImage(c.width, c.height, ".jpg");
    // The size read from the header is the full one, not the reduced size the decode below
    // produces.
    EXPECT_EQ(vx::ReadJPEGSize(jpeg), (vx::TvxJPEGSize{c.width, c.height}));
    const std::optional<vx::TvxBitmapSurface> decoded =
        vx::DecodeJPEGAtLeast(jpeg, {}, fit.Width(), fit.Height());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Width, c.decodedWidth);
    EXPECT_EQ(decoded->Height, c.decodedHeight);
  }
  // The limits hold for the full size, however small the decode.
  const std::vector<uint8_t> jpeg = WhiteImage(64, 64, ".jpg");
  // Each call breaks one limit: 4096 pixels against 4095 allowed, then a side of 64 against 63.
  // The 1 × 1 target would permit a tiny decode, so checking the reduced size would let both
  // through.
  EXPECT_FALSE(vx::DecodeJPEGAtLeast(jpeg, {8192, 64 * 64 - 1}, 1, 1));
  EXPECT_FALSE(vx::DecodeJPEGAtLeast(jpeg, {63, 8192 * 8192}, 1, 1));
}

// Runs the sizes of the scale table through the whole path, to show that decoding at a reduced
// size neither shifts nor mirrors the image and keeps the order of the colour channels.
TEST(KeyPicture, ScaledJpegKeepsItsColoursInPlace) {
  // Four quadrants: red, green, blue, white (BGRA).
  const uint8_t colours[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
  for (const ScaleCase& c : kScaleCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    vx::TvxBitmapSurface surface(c.width, c.height);
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        // Doubling before the division gives 0 for the first half and 1 for the second, also for
        // odd sizes: at width 145, column 72 gives 0 and column 73 gives 1. The row counts twice,
        // so the index runs red, green, blue, white.
        const uint8_t* colour = colours[(y * 2 / c.height) * 2 + x * 2 / c.width];
        uint8_t* p = surface.ScanLine(y) + size_t(x) * 4;
        std::copy(colour, colour + 3, p);
        p[3] = 0xFF;
      }
    }
    const std::optional<std::string> picture =
        vx::MakeKeyPicture(vx::EncodeImage(surface, ".jpg").value());
    ASSERT_TRUE(picture);
    const vx::TvxBitmapSurface shown = Shown(*picture);
    ASSERT_EQ(shown.Width, vx::kKeyPictureSize);
    ASSERT_EQ(shown.Height, vx::kKeyPictureSize);
    const vx::TvxRect fit = PlaceOnKey(c.width, c.height);
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
      // The centre of the quadrant, at 1/4 or 3/4 of the fitted place: columns 36 and 108 when it
      // is 144 wide. This stays clear of the borders, where scaling and JPEG mix neighbouring
      // colours.
      const int32_t x = fit.Left + fit.Width() * (1 + 2 * (quadrant % 2)) / 4;
      const int32_t y = fit.Top + fit.Height() * (1 + 2 * (quadrant / 2)) / 4;
      const uint8_t* p = shown.ScanLine(y) + size_t(x) * 4;
      for (int channel = 0; channel < 3; ++channel) {
        // The slack of 24 allows for JPEG loss and scaling, yet is far too small to confuse two of
        // the colours.
        EXPECT_NEAR(p[channel], colours[quadrant][channel], 24)
            << "quadrant " << quadrant << " channel " << channel;
      }
    }
    // Only images with a band have something to check here. The point is the middle of the upper
    // band, away from the image's edge.
    if (fit.Top > 0) {
      EXPECT_TRUE(IsBlack(shown, 72, fit.Top / 2));
    }
    if (fit.Left > 0) {
      EXPECT_TRUE(IsBlack(shown, fit.Left / 2, 72));
    }
  }
}

}  // namespace
