// Resampling throughput of the pixel filters, in megapixels per second of the
// source read and the destination written, and the cost of one live key picture.
#include <benchmark/benchmark.h>

#include "plugin/VX.ESD.KeyPicture.h"
#include "uses/VX.BitmapCodecs.h"
#include "uses/VX.BitmapResample.h"
#include "uses/VX.BitmapSurface.h"

using namespace vx;

namespace {

// Shared body of the three resampling benchmarks: it fills a source once, checks which filter the
// sizes and quality select, then times ResampleData alone.
void Resample(benchmark::State& state, int32_t sw, int32_t sh, int32_t dw, int32_t dh,
              TvxResampleQuality quality, TvxResampleFilter expected) {
  TvxBitmapSurface src(sw, sh), dst(dw, dh);
  // The cast keeps the low byte, and i / 4096 shifts the pattern by one every 4096 bytes: byte 0
  // gives 0, while byte 4096 gives 28673, stored as 1.
  for (size_t i = 0; i < src.Pixels.size(); ++i)
    src.Pixels[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  const TvxBitmapDataSource from(TvxPixelFormat::BGRA, src.Pixels.data(), src.Pitch(), sw, sh);
  TvxBitmapDataSource to(TvxPixelFormat::BGRA, dst.Pixels.data(), dst.Pitch(), dw, dh);
  // Without this check, a change in filter selection would go unnoticed and the result would be
  // reported under the wrong filter's name.
  if (ResampleFilterFor(to, from, quality) != expected) {
    state.SkipWithError("unexpected filter");
    return;
  }
  for (auto _ : state) {
    ResampleData(to, from, quality);
    // Together with ClobberMemory this makes the written pixels count as used, so the compiler
    // can't drop the work.
    benchmark::DoNotOptimize(dst.Pixels.data());
    benchmark::ClobberMemory();
  }
  // As a double, it keeps the pixel products out of 32-bit integer arithmetic. kIsRate then
  // divides the total by the elapsed time.
  const double runs = static_cast<double>(state.iterations());
  state.counters["src_Mpix/s"] =
      benchmark::Counter(runs * sw * sh / 1e6, benchmark::Counter::kIsRate);
  state.counters["dst_Mpix/s"] =
      benchmark::Counter(runs * dw * dh / 1e6, benchmark::Counter::kIsRate);
}

// A slide image to a key-sized thumbnail.
void BM_ResampleBox1920x1080To144x81(benchmark::State& state) {
  // Each destination pixel covers about 13.3 source pixels in each direction (1920 / 144 and 1080
  // / 81).
  Resample(state, 1920, 1080, 144, 81, TvxResampleQuality::rqHigh, TvxResampleFilter::Box);
}
BENCHMARK(BM_ResampleBox1920x1080To144x81)->Unit(benchmark::kMillisecond);

void BM_ResampleBilinear800x600To1600x1200(benchmark::State& state) {
  // Doubling both sides reads 0.48 and writes 1.92 megapixels, so dst_Mpix/s is four times
  // src_Mpix/s.
  Resample(state, 800, 600, 1600, 1200, TvxResampleQuality::rqHigh, TvxResampleFilter::Bilinear);
}
BENCHMARK(BM_ResampleBilinear800x600To1600x1200)->Unit(benchmark::kMillisecond);

void BM_ResampleNearest1920x1080To144x81(benchmark::State& state) {
  // Same sizes as the box case, so the two can be compared directly.
  Resample(state, 1920, 1080, 144, 81, TvxResampleQuality::rqLow, TvxResampleFilter::Nearest);
}
BENCHMARK(BM_ResampleNearest1920x1080To144x81)->Unit(benchmark::kMillisecond);

}  // namespace

// One live key picture from an output picture: decode, fit into the key, PNG, base64.
void BM_KeyPictureFromJPEG1920x1080(benchmark::State& state) {
  TvxBitmapSurface output(1920, 1080);
  for (int32_t y = 0; y < output.Height; ++y) {
    uint8_t* row = output.ScanLine(y);
    for (int32_t x = 0; x < output.Width; ++x) {
      // The divisors keep each gradient within a byte: the largest values are 239, 215 and 249, so
      // none wraps.
      row[x * 4] = static_cast<uint8_t>(x / 8);
      row[x * 4 + 1] = static_cast<uint8_t>(y / 5);
      row[x * 4 + 2] = static_cast<uint8_t>((x + y) / 12);
      row[x * 4 + 3] = 0xFF;
    }
  }
  // Encoded once outside the loop, so the encoding isn't timed.
  const std::vector<uint8_t> jpeg = EncodeImage(output, ".jpg").value();
  for (auto _ : state) {
    std::optional<std::string> picture = MakeKeyPicture(jpeg);
    if (!picture) {
      state.SkipWithError("refused");
      return;
    }
    benchmark::DoNotOptimize(picture->data());
  }
}
BENCHMARK(BM_KeyPictureFromJPEG1920x1080)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
