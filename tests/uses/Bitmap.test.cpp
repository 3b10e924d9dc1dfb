// TvxBitmap: clearing, assignment, thumbnails, resizing and its lock.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/BitmapFixtures.h"
#include "uses/VX.Bitmap.h"
#include "uses/VX.BitmapCodecs.h"

using namespace vx;
using namespace vx::test;

namespace {

// 2 × 2 blocks of alternating black and white.
TvxPixel Checker(int x, int y) {
  // Integer division numbers the blocks: (2, 0) gives 1 + 0, odd, so white; (0, 0) and (2, 2) give
  // even sums, so black.
  const uint8_t v = (x / 2 + y / 2) % 2 ? 255 : 0;
  return {v, v, v, 255};
}

}  // namespace

TEST(Bitmap, ClearFillsWithOpaqueBlack) {
  TvxBitmap bitmap(2, 2);
  // A new bitmap starts with all four bytes zero, alpha included, while Clear sets alpha to 255.
  EXPECT_EQ(PixelAt(bitmap, 1, 1), (TvxPixel{0, 0, 0, 0}));
  bitmap.Clear(3, 2);
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.Height(), 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelAt(bitmap, x, y), (TvxPixel{0, 0, 0, 255}));
  EXPECT_EQ(bitmap.GetLuminaceCoverage(), 100);
}

TEST(Bitmap, AssignmentCarriesTheLoadedKind) {
  auto jpeg = MakeBitmap(6, 4, Checker);
  TvxBitmap loaded;
  ASSERT_TRUE(loaded.LoadFromBytes(jpeg->SaveToBytes(".jpg")));

  TvxBitmap copy, other;
  copy.Assign(loaded);
  loaded.AssignTo(other);
  for (const TvxBitmap* b : {&copy, &other}) {
    EXPECT_EQ(b->LoadDataType(), ".jpg");
    EXPECT_EQ(b->Width(), 6);
    EXPECT_EQ(PixelAt(*b, 5, 3), PixelAt(loaded, 5, 3));
    // Saving without an extension uses the carried kind, so this shows that the kind steers the
    // encoder and is not just a label.
    EXPECT_EQ(DetectImageKind(b->SaveToBytes()), ".jpg");
  }
  // Assigning a bitmap that was never loaded clears the kind.
  copy.Assign(TvxBitmap(1, 1));
  EXPECT_EQ(copy.LoadDataType(), "");
  EXPECT_EQ(copy.Width(), 1);
}

TEST(Bitmap, ThumbnailFilters) {
  auto checker = MakeBitmap(4, 4, Checker);
  // Nearest neighbour picks the block's first pixel; the box averages a 2 × 2 block.
  auto low = checker->CreateThumbnail(2, 2, TvxResampleQuality::rqLow);
  // Thumbnail pixel (1, 0) stands for source columns 2 to 3 and rows 0 to 1, which is a white
  // block.
  EXPECT_EQ(PixelAt(*low, 1, 0), (TvxPixel{255, 255, 255, 255}));
  auto striped = MakeBitmap(4, 4, [](int x, int y) {
    const uint8_t v = (x + y) % 2 ? 200 : 100;
    return TvxPixel{v, v, v, 255};
  });
  // The first 2 × 2 block holds 100, 200, 200, 100: its first pixel is 100 and its mean 150, so
  // the two filters cannot be mistaken for each other.
  EXPECT_EQ(PixelAt(*striped->CreateThumbnail(2, 2, TvxResampleQuality::rqLow), 0, 0)[0], 100);
  EXPECT_EQ(PixelAt(*striped->CreateThumbnail(2, 2, TvxResampleQuality::rqHigh), 0, 0)[0], 150);

  // From an empty bitmap: a new bitmap of the size asked for.
  auto blank = TvxBitmap().CreateThumbnail(3, 2, TvxResampleQuality::rqHigh);
  EXPECT_EQ(blank->Width(), 3);
  EXPECT_EQ(PixelAt(*blank, 2, 1), (TvxPixel{0, 0, 0, 0}));
}

TEST(Bitmap, Resize) {
  struct Case {
    int32_t width, height;
  };
  // Larger, smaller, one direction only, and the same size (a plain copy).
  for (const Case c : {Case{1600, 1200}, Case{200, 150}, Case{800, 300}, Case{800, 600}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    auto bitmap = MakeBitmap(800, 600, [](int, int) { return TvxPixel{10, 20, 30, 255}; });
    bitmap->Resize(c.width, c.height);
    EXPECT_EQ(bitmap->Width(), c.width);
    EXPECT_EQ(bitmap->Height(), c.height);
    // With a single colour everywhere, resampling must give it back exactly. The last pixel would
    // show a right or bottom edge left unfilled.
    EXPECT_EQ(PixelAt(*bitmap, c.width - 1, c.height - 1), (TvxPixel{10, 20, 30, 255}));
  }

  TvxBitmap empty;
  empty.Resize(4, 3);
  EXPECT_EQ(empty.Width(), 4);
  EXPECT_EQ(PixelAt(empty, 3, 2), (TvxPixel{0, 0, 0, 0}));
}

TEST(Bitmap, ResizeMaintainScale) {
  struct Case {
    int32_t width, height, boxW, boxH, outW, outH;
  };
  // The smaller of the two ratios scales both sides. For 1920 × 1080 in 72 × 72 that is 72 / 1920
  // = 0.0375, and 1080 × 0.0375 = 40.5. A smaller picture is enlarged: 1600 × 900 grows by 1.2 to
  // fill 1920 × 1080.
  const Case cases[] = {
      {1920, 1080, 72, 72, 72, 40},  // 40.5 rounds half to even
      {1080, 1920, 72, 72, 40, 72},        {100, 100, 72, 72, 72, 72},
      {1600, 900, 1920, 1080, 1920, 1080}, {72, 40, 72, 72, 72, 40},  // already fitting: untouched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    auto bitmap = MakeBitmap(c.width, c.height, Checker);
    bitmap->ResizeMaintainScale(c.boxW, c.boxH);
    EXPECT_EQ(bitmap->Width(), c.outW);
    EXPECT_EQ(bitmap->Height(), c.outH);
  }
}

TEST(Bitmap, MapDescribesThePixelsAndHoldsTheLock) {
  TvxBitmap bitmap(3, 2);
  {
    TvxBitmapMap map = bitmap.Map();
    ASSERT_TRUE(map);
    EXPECT_EQ(map.Data().PixelFormat, TvxPixelFormat::BGRA);
    // Three pixels of four bytes, without padding.
    EXPECT_EQ(map.Data().Pitch, 12);
    EXPECT_EQ(map.Data().BytesPerPixel, 4u);
    // Byte 8 is the first channel of the pixel at x = 2, since 8 / 4 = 2; it is read back below as
    // PixelAt(bitmap, 2, 1)[0].
    map.Data().RowAt(1)[8] = 77;

    bool resized = false;
    std::thread other([&] {
      bitmap.SetSize(1, 1);
      resized = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(resized);  // waits for the mapping to end
    // Must be read before Unmap: afterwards the other thread may shrink the bitmap to 1 × 1.
    EXPECT_EQ(PixelAt(bitmap, 2, 1)[0], 77);
    // Must come before join, or this thread would wait for one that waits for the mapping.
    map.Unmap();
    EXPECT_FALSE(map);
    other.join();
    EXPECT_TRUE(resized);
  }
  // An empty bitmap has no pixels to map, so the map tests false.
  EXPECT_FALSE(TvxBitmap().Map());
}

TEST(Bitmap, OneBitmapFromSeveralThreads) {
  auto bitmap = MakeBitmap(64, 48, Checker);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Adding t shifts each thread's turn, so at equal i the four threads do four different
        // things. Over 20 rounds each thread takes every branch five times.
        switch ((t + i) % 4) {
          case 0:
            bitmap->Resize(32 + i, 24 + i);
            break;
          case 1:
            bitmap->ResizeMaintainScale(40, 40);
            break;
          case 2:
            EXPECT_FALSE(bitmap->SaveToBytes(".png").empty());
            break;
          default:
            EXPECT_GE(bitmap->GetLuminaceCoverage(), 0);
            // Copies from the shared bitmap while other threads may be resizing it.
            TvxBitmap().Assign(*bitmap);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(bitmap->IsEmpty());
}
