#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugin/VX.ESD.KeyPicture.h"
#include "tests/support/Base64.h"
#include "uses/VX.BitmapCodecs.h"
#include "uses/VX.BitmapSurface.h"

namespace {

using vxtest::DecodeBase64;

// An opaque white image of the given size, encoded as `kind`.
std::vector<uint8_t> WhiteImage(int32_t width, int32_t height, const char* kind) {
  vx::TvxBitmapSurface surface(width, height);
  std::fill(surface.Pixels.begin(), surface.Pixels.end(), uint8_t{0xFF});
  return vx::EncodeImage(surface, kind).value();
}

// The picture decoded back: what the key shows.
vx::TvxBitmapSurface Shown(const std::string& picture) {
  const std::vector<uint8_t> png = DecodeBase64(picture);
  EXPECT_EQ(vx::DetectImageKind(png), ".png");
  return vx::DecodeImage(png, ".png").value_or(vx::TvxBitmapSurface{});
}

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
  const std::pair<size_t, const char*> vectors[] = {
      {0, ""},         {1, "Zg=="},     {2, "Zm8="},    {3, "Zm9v"},
      {4, "Zm9vYg=="}, {5, "Zm9vYmE="}, {6, "Zm9vYmFy"}};
  for (const auto& [size, expected] : vectors) {
    EXPECT_EQ(vx::EncodeBase64(std::span(bytes).first(size)), expected);
  }
}

struct FitCase {
  int32_t width, height;
  const char* kind;
  // A point inside the fitted image and one in the black band beside it.
  int32_t inX, inY, outX, outY;
};

TEST(KeyPicture, ImageIsFittedAndLetterBoxedOnBlack) {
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
  for (size_t i = 0; i < clear.Pixels.size(); i += 4)
    clear.Pixels[i] = clear.Pixels[i + 1] = clear.Pixels[i + 2] = 0xFF;
  const std::optional<std::string> picture =
      vx::MakeKeyPicture(vx::EncodeImage(clear, ".png").value());
  ASSERT_TRUE(picture);
  EXPECT_TRUE(IsBlack(Shown(*picture), 72, 72));
}

TEST(KeyPicture, DamagedOrOversizedImagesAreRefused) {
  std::vector<uint8_t> cut = WhiteImage(320, 180, ".jpg");
  cut.resize(cut.size() / 3);
  std::vector<uint8_t> garbage(4096, 0x5A);
  // A JPEG whose frame header claims 60000 × 60000 pixels.
  std::vector<uint8_t> huge = WhiteImage(16, 16, ".jpg");
  for (size_t at = 2; at + 9 < huge.size(); ++at) {
    if (huge[at] == 0xFF && (huge[at + 1] == 0xC0 || huge[at + 1] == 0xC2)) {
      huge[at + 5] = huge[at + 7] = 0xEA;  // 60000 = 0xEA60, big-endian
      huge[at + 6] = huge[at + 8] = 0x60;
      break;
    }
  }
  std::vector<uint8_t> tooMany(vx::kMaxKeyImageBytes + 1, 0);
  const std::vector<uint8_t> jpeg = WhiteImage(16, 16, ".jpg");
  std::copy(jpeg.begin(), jpeg.end(), tooMany.begin());

  // Each refusal says why, as its log line does.
  using enum vx::TvxKeyPictureFault;
  const std::pair<const std::vector<uint8_t>*, vx::TvxKeyPictureFault> cases[] = {
      {&cut, kUndecodable},
      {&garbage, kUnknownKind},
      {&huge, kUndecodable},
      {&tooMany, kTooManyBytes},
  };
  for (const auto& [image, expected] : cases) {
    SCOPED_TRACE(vx::KeyPictureFaultText(expected));
    vx::TvxKeyPictureFault fault = kNone;
    EXPECT_FALSE(vx::MakeKeyPicture(*image, vx::kKeyPictureSize, vx::kKeyPictureSize, &fault));
    EXPECT_EQ(fault, expected);
    EXPECT_FALSE(vx::MakeKeyPicture(*image));
  }
  vx::TvxKeyPictureFault fault = kNone;
  EXPECT_FALSE(vx::MakeKeyPicture({}, vx::kKeyPictureSize, vx::kKeyPictureSize, &fault));
  EXPECT_EQ(fault, kEmpty);
  EXPECT_STREQ(vx::KeyPictureFaultText(kUnknownKind), "is of an unknown kind");
}

}  // namespace
