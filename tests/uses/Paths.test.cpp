// File names are UTF-8 text inside the program: a name that is not ASCII reaches the
// system as given through every unit that opens files, and comes back the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/BitmapFixtures.h"
#include "support/TestSystem.h"
#include "uses/VX.Bitmap.h"
#include "uses/VX.BitmapCodecs.h"
#include "uses/VX.Paths.h"
#include "uses/VX.Streams.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// Han characters encode to bytes that code page 1252 reads otherwise than Latin-1.
const std::string kName = "J\xC3\xBCrgen \xE6\x9D\x8E";

// The names the system lists in a folder, as UTF-8.
std::set<std::string> Listed(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.insert(UTF8FromPath(entry.path().filename()));
  }
  return names;
}

class PathsTest : public testing::Test {
 protected:
  void SetUp() override { FFolder = vxtest::MakeTempFolder("vxpaths-") + "/" + kName; }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(PathFromUTF8(FFolder).parent_path(), ignored);
  }
  std::string FFolder;
};

TEST_F(PathsTest, TextAndPathsConvertBothWays) {
  const fs::path folder = PathFromUTF8(FFolder);
  EXPECT_EQ(UTF8FromPath(folder), FFolder);
  EXPECT_TRUE(folder.filename().u8string() == u8"J\u00FCrgen \u674E");
  ASSERT_TRUE(fs::create_directories(folder));
  EXPECT_EQ(Listed(folder.parent_path()), std::set<std::string>{kName});
}

TEST_F(PathsTest, StreamsWriteAndReadNamesThatAreNotASCII) {
  fs::create_directories(PathFromUTF8(FFolder));
  const std::string file = FFolder + "/" + kName + ".bin";
  TvxMemoryStream saved;
  saved.Write("abc", 3);
  saved.SaveToFile(file);
  EXPECT_EQ(Listed(PathFromUTF8(FFolder)), std::set<std::string>{kName + ".bin"});

  TvxMemoryStream loaded;
  loaded.LoadFromFile(file);
  EXPECT_EQ(loaded.ByteString(), "abc");
  TvxMemoryStream retried;
  EXPECT_TRUE(retried.LoadFromFileRetry(file));
  EXPECT_EQ(retried.Size(), 3);
  EXPECT_TRUE(saved.SaveToFileRetry(FFolder + "/" + kName + ".2"));
  EXPECT_TRUE(fs::exists(PathFromUTF8(FFolder + "/" + kName + ".2")));
}

TEST_F(PathsTest, BitmapsLoadNamesThatAreNotASCII) {
  fs::create_directories(PathFromUTF8(FFolder));
  const std::string file = FFolder + "/" + kName + ".png";
  const std::vector<uint8_t> png = test::MakeBitmap(5, 3, [](int, int) {
                                     return test::TvxPixel{10, 20, 30, 255};
                                   })->SaveToBytes(".png");
  std::ofstream(PathFromUTF8(file), std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));

  EXPECT_EQ(DetectImageKindOfFile(file), ".png");
  TvxBitmap bitmap;
  ASSERT_TRUE(bitmap.LoadFromFile(file));
  EXPECT_EQ(bitmap.Width(), 5);
  EXPECT_EQ(TvxBitmap::CreateFromFile(file)->Height(), 3);
  // With no signature the kind comes from the name.
  const std::string unknown = FFolder + "/" + kName + ".\xC3\xBC";
  std::ofstream(PathFromUTF8(unknown)) << "text";
  EXPECT_EQ(DetectImageKindOfFile(unknown), ".\xC3\xBC");
}

// Whether a name is a link, asked of the system itself: the cache never empties a
// folder through one.
TEST_F(PathsTest, LinksAreToldFromFolders) {
  const fs::path folder = PathFromUTF8(FFolder);
  fs::create_directories(folder / "real");
  std::ofstream(folder / "file") << "x";
  EXPECT_FALSE(sys::IsLinkOrJunction(folder / "real"));
  EXPECT_FALSE(sys::IsLinkOrJunction(folder / "file"));
  EXPECT_FALSE(sys::IsLinkOrJunction(folder / "missing"));
  const std::string missing =
      vxtest::MakeFolderLink(UTF8FromPath(folder / "link"), UTF8FromPath(folder / "real"));
  if (!missing.empty()) GTEST_SKIP() << missing;
  EXPECT_TRUE(sys::IsLinkOrJunction(folder / "link"));
  EXPECT_TRUE(fs::is_directory(folder / "link"));
  vxtest::RemoveFolderLink(UTF8FromPath(folder / "link"));
}

}  // namespace
}  // namespace vx
