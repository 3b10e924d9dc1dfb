// PNG settings for key pictures: the time to encode one 144x144 picture and the bytes it
// takes (counter "bytes", the mean), per zlib level, row filter and channels, over three
// kinds of content: key pictures of photos and of text slides (made from output pictures as
// the live keys make them) and the plug-in's own action pictures.
#include <benchmark/benchmark.h>
#include <png.h>

#include <boost/archive/iterators/binary_from_base64.hpp>
#include <boost/archive/iterators/transform_width.hpp>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchPictures.h"
#include "plugin/VX.ESD.Images.h"
#include "plugin/VX.ESD.KeyPicture.h"
#include "uses/VX.BitmapDataSource.h"
#include "uses/VX.BitmapPNG.h"
#include "uses/VX.BitmapResample.h"
#include "uses/VX.BitmapUtils.h"

using namespace vx;

namespace {

// An output picture fitted into a black key, as the live keys do before the PNG.
TvxBitmapSurface KeySurface(const std::vector<uint8_t>& jpeg) {
  // value() throws when the picture cannot be read, so a bad input stops the benchmark instead of
  // thinning out the set.
  const auto size = ReadJPEGSize(jpeg).value();
  TvxRect fit;
  // The place is worked out before decoding, because the decoder picks its scale from the width
  // and height wanted here.
  FitRect(fit, kKeyPictureSize, kKeyPictureSize, size.Width, size.Height, false, 2);
  TvxBitmapSurface source = DecodeJPEGAtLeast(jpeg, {}, fit.Width(), fit.Height()).value();
  TvxBitmapSurface scaled(fit.Width(), fit.Height()), key(kKeyPictureSize, kKeyPictureSize);
  // Byte 3 of each BGRA pixel is alpha. Setting it makes the bars around the picture opaque, which
  // matters to the encodings that keep the alpha channel.
  for (size_t i = 3; i < key.Pixels.size(); i += 4) key.Pixels[i] = 0xFF;
  const TvxBitmapDataSource from(TvxPixelFormat::BGRA, source.Pixels.data(), source.Pitch(),
                                 source.Width, source.Height);
  TvxBitmapDataSource to(TvxPixelFormat::BGRA, scaled.Pixels.data(), scaled.Pitch(), scaled.Width,
                         scaled.Height);
  ResampleData(to, from, TvxResampleQuality::rqHigh);
  for (int32_t y = 0; y < scaled.Height; ++y) {
    // Goes row by row because a key row can be longer than a scaled one. Left counts pixels and
    // the offset bytes, so a Left of 10 starts at byte 40. The copy brings the picture's own alpha
    // along.
    std::memcpy(key.ScanLine(fit.Top + y) + size_t(fit.Left) * 4, scaled.ScanLine(y),
                size_t(scaled.Pitch()));
  }
  return key;
}

// The order is the index into the array that Surfaces builds, and KEY_PNG pastes the names, so a
// new kind needs a place in both.
enum class TContent { Photos, Text, Actions };

// The first call makes the pictures of all three kinds and later calls only index them. Measure
// calls this ahead of its timed loop, so the making is not measured.
const std::vector<TvxBitmapSurface>& Surfaces(TContent content) {
  static const auto made = [] {
    std::vector<TvxBitmapSurface> kinds[3];
    // OutputPicture: photos at 0, 1, 4, 5 ..., text slides at 2, 3, 6, 7 ...
    for (int n = 0; n < 16; ++n) {
      // n / 2 groups the pictures in pairs and % 2 alternates the pairs: 0 and 1 go to kinds[0], 2
      // and 3 to kinds[1], 4 and 5 to kinds[0] again, eight to each in the end.
      kinds[(n / 2) % 2 == 0 ? 0 : 1].push_back(KeySurface(vxbench::OutputPicture(n)));
    }
    using namespace boost::archive::iterators;
    using TDecoder = transform_width<binary_from_base64<const char*>, 8, 6>;
    // The image file is looked for beside the executable, so the benchmark can be started from any
    // working directory.
    const auto dir = std::filesystem::canonical("/proc/self/exe").parent_path();
    for (const auto& [name, text] : LoadBase64Images((dir / kBase64ImagesFile).string())) {
      std::string bytes(TDecoder(text.data()), TDecoder(text.data() + text.size()));
      // The decoder turns '=' into zero bits, which leaves one surplus byte per '=' at the end.
      // "TWE=" decodes to 3 bytes, pad is 4 - 2 - 1 = 1, and 2 bytes remain. The min keeps the
      // subtraction from wrapping when the text is nothing but padding.
      const size_t pad = text.size() - text.find_last_not_of('=') - 1;
      bytes.resize(bytes.size() - std::min(pad, bytes.size()));
      const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
      // An image that does not decode is left out; should none decode, Measure reports the empty
      // list.
      if (auto surface = DecodePNG({data, bytes.size()}, {})) {
        kinds[2].push_back(std::move(*surface));
      }
    }
    // A lambda cannot return a C array, so the three lists are copied into a std::array.
    return std::to_array(kinds);
  }();
  return made[size_t(content)];
}

// What the bitmap layer did before: libpng's simplified writer, called once to measure
// and once to write.
std::optional<std::vector<uint8_t>> EncodeTwice(const TvxBitmapSurface& surface) {
  png_image image;
  // libpng wants the whole struct zeroed, its opaque pointer included, and the version set before
  // the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(surface.Width);
  image.height = png_uint_32(surface.Height);
  image.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  // With no memory given, libpng still compresses the whole picture to learn its size, so this
  // call costs about as much as the one that writes.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, surface.Pixels.data(), surface.Pitch(),
                                 nullptr))
    return {};
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, surface.Pixels.data(),
                                 surface.Pitch(), nullptr))
    return {};
  out.resize(size);
  return out;
}

// Takes the pictures in turn, so the time and the "bytes" mean cover the whole kind. A run that
// stops partway through a round leans towards the first ones: 10 iterations over 8 pictures count
// the first two twice.
template <typename TEncode>
void Measure(benchmark::State& state, TContent content, TEncode encode) {
  const auto& surfaces = Surfaces(content);
  if (surfaces.empty()) {
    state.SkipWithError("no pictures");
    return;
  }
  size_t next = 0, bytes = 0, pictures = 0;
  for (auto _ : state) {
    const auto png = encode(surfaces[next]);
    if (!png) {
      // SkipWithError only marks the run as failed; the return is what leaves the loop and keeps
      // png->size() off an empty result.
      state.SkipWithError("not encoded");
      return;
    }
    bytes += png->size();
    ++pictures;
    next = (next + 1) % surfaces.size();
  }
  state.counters["bytes"] = double(bytes) / double(pictures);
}

void BM_KeyPNG_Today(benchmark::State& state, TContent content) {
  Measure(state, content, EncodeTwice);
}

void BM_KeyPNG(benchmark::State& state, TContent content, int level, TvxPNGFilter filter,
               bool opaque) {
  const TvxPNGOptions options{level, filter, opaque};
  Measure(state, content, [&](const TvxBitmapSurface& s) { return EncodePNG(s, options); });
}

// Takes its settings from the shared constant, so this row follows when kKeyPicturePNG changes.
void BM_KeyPNG_Chosen(benchmark::State& state, TContent content) {
  Measure(state, content, [](const TvxBitmapSurface& s) { return EncodePNG(s, kKeyPicturePNG); });
}

constexpr auto A = TvxPNGFilter::Adaptive;
constexpr auto N = TvxPNGFilter::None;
constexpr auto S = TvxPNGFilter::Sub;
constexpr auto U = TvxPNGFilter::Up;
constexpr auto P = TvxPNGFilter::Paeth;

// content is pasted into the benchmark's name and also names the enumerator: Photos gives
// BM_KeyPNG/Photos_3_none_rgb with TContent::Photos. The level, filter and channels in a name are
// plain text, so they must be changed together with the arguments after them; rgb goes with opaque
// = true. The last entry has no semicolon because the line that uses the macro brings it.
#define KEY_PNG(content)                                                                  \
  BENCHMARK_CAPTURE(BM_KeyPNG_Today, content##_simplified_twice_6_adaptive_rgba,          \
                    TContent::content)                                                    \
      ->Unit(benchmark::kMicrosecond);                                                    \
  BENCHMARK_CAPTURE(BM_KeyPNG, content##_6_adaptive_rgba, TContent::content, 6, A, false) \
      ->Unit(benchmark::kMicrosecond);                                                    \
  BENCHMARK_CAPTURE(BM_KeyPNG, content##_6_adaptive_rgb, TContent::content, 6, A, true)   \
      ->Unit(benchmark::kMicrosecond);                                                    \
  BENCHMARK_CAPTURE(BM_KeyPNG, content##_3_adaptive_rgb, TContent::content, 3, A, true)   \
      ->Unit(benchmark::kMicrosecond);                                                    \
  BENCHMARK_CAPTURE(BM_KeyPNG, content##_3_none_rgb, TContent::content, 3, N, true)       \
      ->Unit(benchmark::kMicrosecond);                                                    \
  BENCHMARK_CAPTURE(BM_KeyPNG, content##_1_adaptive_rgb, TContent::content, 1, A, true)   \
      ->Unit(benchmark::kMicrosecond);                                                    \
  BENCHMARK_CAPTURE(BM_KeyPNG, content##_1_none_rgb, TContent::content, 1, N, true)       \
      ->Unit(benchmark::kMicrosecond);                                                    \
  BENCHMARK_CAPTURE(BM_KeyPNG, content##_1_sub_rgb, TContent::content, 1, S, true)        \
      ->Unit(benchmark::kMicrosecond);                                                    \
  BENCHMARK_CAPTURE(BM_KeyPNG, content##_1_up_rgb, TContent::content, 1, U, true)         \
      ->Unit(benchmark::kMicrosecond);                                                    \
  BENCHMARK_CAPTURE(BM_KeyPNG, content##_1_paeth_rgb, TContent::content, 1, P, true)      \
      ->Unit(benchmark::kMicrosecond);                                                    \
  BENCHMARK_CAPTURE(BM_KeyPNG, content##_0_none_rgb, TContent::content, 0, N, true)       \
      ->Unit(benchmark::kMicrosecond);                                                    \
  BENCHMARK_CAPTURE(BM_KeyPNG_Chosen, content##_chosen, TContent::content)                \
      ->Unit(benchmark::kMicrosecond)

// These lines only register the benchmarks; no picture is made until one of them runs.
KEY_PNG(Photos);
KEY_PNG(Text);
KEY_PNG(Actions);

}  // namespace

// The generated main takes the library's options, so --benchmark_filter=Text_1_ runs just the
// level 1 rows of the text slides.
BENCHMARK_MAIN();
