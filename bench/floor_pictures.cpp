// The floor of the live pictures: only the work a key picture needs, one picture after the
// other, with nothing around it. Each JPEG of the folder (001.jpg, 002.jpg, ..., read one at
// a time) is decoded at the smallest scale that still fills its place on the key,
// resampled into the place, set on a black key, encoded as PNG as the plug-in encodes key
// pictures, and put in base64. Prints one line per picture, "picture <wall ms> <cpu ms>",
// then "memory <resident kB> <peak kB>".
//
//   bench_floor_pictures FOLDER
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plugin/VX.ESD.KeyPicture.h"
#include "uses/VX.BitmapDataSource.h"
#include "uses/VX.BitmapJPEG.h"
#include "uses/VX.BitmapPNG.h"
#include "uses/VX.BitmapResample.h"
#include "uses/VX.BitmapUtils.h"

namespace {

double CpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

bool KeyPicture(const std::vector<uint8_t>& jpeg, std::string& picture) {
  const auto size = vx::ReadJPEGSize(jpeg);
  if (!size) return false;
  constexpr int32_t side = vx::kKeyPictureSize;
  vx::TvxRect fit;
  vx::FitRect(fit, side, side, size->Width, size->Height, false, 2);
  auto source = vx::DecodeJPEGAtLeast(jpeg, {}, fit.Width(), fit.Height());
  if (!source) return false;
  vx::TvxBitmapSurface scaled(fit.Width(), fit.Height()), key(side, side);
  const vx::TvxBitmapDataSource from(vx::TvxPixelFormat::BGRA, source->Pixels.data(),
                                     source->Pitch(), source->Width, source->Height);
  vx::TvxBitmapDataSource to(vx::TvxPixelFormat::BGRA, scaled.Pixels.data(), scaled.Pitch(),
                             scaled.Width, scaled.Height);
  vx::ResampleData(to, from, vx::TvxResampleQuality::rqHigh);
  for (int32_t y = 0; y < scaled.Height; ++y) {
    std::memcpy(key.ScanLine(fit.Top + y) + size_t(fit.Left) * 4, scaled.ScanLine(y),
                size_t(scaled.Pitch()));
  }
  const auto png = vx::EncodePNG(key, vx::kKeyPicturePNG);
  if (!png) return false;
  picture = vx::EncodeBase64(*png);
  return true;
}

long StatusKB(const std::string& status, const char* name) {
  const std::size_t at = status.find(name);
  return at == std::string::npos
             ? -1
             : std::strtol(status.c_str() + at + std::strlen(name), nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  std::string picture;
  int count = 0;
  for (;; ++count) {
    // Read outside the timing, and only one at a time, as the plug-in holds them.
    char name[32];
    std::snprintf(name, sizeof name, "/%03d.jpg", count + 1);
    std::ifstream file(std::string(argv[1]) + name, std::ios::binary);
    if (!file) break;
    const std::vector<uint8_t> jpeg((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
    const auto wallFrom = std::chrono::steady_clock::now();
    const double cpuFrom = CpuMs();
    if (!KeyPicture(jpeg, picture)) return 1;
    const double cpu = CpuMs() - cpuFrom;
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallFrom)
            .count();
    std::printf("picture %.4f %.4f\n", wall, cpu);
  }
  if (count == 0) return 1;
  std::ifstream statusFile("/proc/self/status");
  const std::string status((std::istreambuf_iterator<char>(statusFile)),
                           std::istreambuf_iterator<char>());
  std::printf("memory %ld %ld\n", StatusKB(status, "VmRSS:"), StatusKB(status, "VmHWM:"));
  return 0;
}
