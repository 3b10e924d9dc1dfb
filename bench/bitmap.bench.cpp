// Resampling throughput of the pixel filters, in megapixels per second of the
// source read and the destination written.
#include <benchmark/benchmark.h>

#include "uses/VX.BitmapResample.h"
#include "uses/VX.BitmapSurface.h"

using namespace vx;

namespace {

void Resample(benchmark::State& state, int32_t sw, int32_t sh, int32_t dw, int32_t dh,
              TvxResampleQuality quality, TvxResampleFilter expected) {
  TvxBitmapSurface src(sw, sh), dst(dw, dh);
  for (size_t i = 0; i < src.Pixels.size(); ++i)
    src.Pixels[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  const TvxBitmapDataSource from(TvxPixelFormat::BGRA, src.Pixels.data(), src.Pitch(), sw, sh);
  TvxBitmapDataSource to(TvxPixelFormat::BGRA, dst.Pixels.data(), dst.Pitch(), dw, dh);
  if (ResampleFilterFor(to, from, quality) != expected) {
    state.SkipWithError("unexpected filter");
    return;
  }
  for (auto _ : state) {
    ResampleData(to, from, quality);
    benchmark::DoNotOptimize(dst.Pixels.data());
    benchmark::ClobberMemory();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["src_Mpix/s"] =
      benchmark::Counter(runs * sw * sh / 1e6, benchmark::Counter::kIsRate);
  state.counters["dst_Mpix/s"] =
      benchmark::Counter(runs * dw * dh / 1e6, benchmark::Counter::kIsRate);
}

// A slide image to a key-sized thumbnail.
void BM_ResampleBox1920x1080To144x81(benchmark::State& state) {
  Resample(state, 1920, 1080, 144, 81, TvxResampleQuality::rqHigh, TvxResampleFilter::Box);
}
BENCHMARK(BM_ResampleBox1920x1080To144x81)->Unit(benchmark::kMillisecond);

void BM_ResampleBilinear800x600To1600x1200(benchmark::State& state) {
  Resample(state, 800, 600, 1600, 1200, TvxResampleQuality::rqHigh, TvxResampleFilter::Bilinear);
}
BENCHMARK(BM_ResampleBilinear800x600To1600x1200)->Unit(benchmark::kMillisecond);

void BM_ResampleNearest1920x1080To144x81(benchmark::State& state) {
  Resample(state, 1920, 1080, 144, 81, TvxResampleQuality::rqLow, TvxResampleFilter::Nearest);
}
BENCHMARK(BM_ResampleNearest1920x1080To144x81)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
