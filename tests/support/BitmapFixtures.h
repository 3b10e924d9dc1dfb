// Small helpers for bitmap tests: pixel patterns, pixel reads and scratch files.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "uses/VX.Bitmap.h"
#include "uses/VX.Paths.h"

namespace vx::test {

using TvxPixel = std::array<uint8_t, 4>;  // blue, green, red, alpha

// Calls pixel(x, y) row by row from y = 0. The row pointer is fetched anew for each y, so nothing
// here depends on how rows are laid out in memory.
inline void FillBitmap(TvxBitmap& bitmap, const std::function<TvxPixel(int, int)>& pixel) {
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      const TvxPixel p = pixel(x, y);
      std::copy(p.begin(), p.end(), row + x * 4);
    }
  }
}

inline std::unique_ptr<TvxBitmap> MakeBitmap(int32_t width, int32_t height,
                                             const std::function<TvxPixel(int, int)>& pixel) {
  auto bitmap = std::make_unique<TvxBitmap>(width, height);
  FillBitmap(*bitmap, pixel);
  return bitmap;
}

// A pixel takes four bytes, so x = 2 reads bytes 8 to 11 of the row. x is not checked here and
// must be below Width().
inline TvxPixel PixelAt(const TvxBitmap& bitmap, int32_t x, int32_t y) {
  const uint8_t* p = bitmap.ScanLine(y) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

// A file in a folder of its own, removed with the object. Names are UTF-8.
class TvxScratchFile {
 public:
  // The process id keeps test programs that run at once apart, the counter the objects within one.
  // Only the folder is made here; the file appears with Write.
  explicit TvxScratchFile(const std::string& name)
      : FFolder(std::filesystem::temp_directory_path() /
                ("vxbitmap-" + std::to_string(getpid()) + "-" + std::to_string(++Counter()))),
        FPath(FFolder / PathFromUTF8(name)) {
    std::filesystem::create_directories(FFolder);
  }
  ~TvxScratchFile() {
    // With an error_code a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }
  std::string Path() const { return UTF8FromPath(FPath); }
  void Write(const std::vector<uint8_t>& bytes) const {
    std::ofstream(FPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

 private:
  static int& Counter() {
    static int counter = 0;
    return counter;
  }
  // Must stay declared before FPath, which is initialised from it.
  std::filesystem::path FFolder;
  std::filesystem::path FPath;
};

}  // namespace vx::test
