// Output pictures for the live-picture benchmarks, as a presentation server sends them:
// JPEGs from libjpeg-turbo (JFIF header), 1280x720 and 1920x1080 in turn, photos and
// text slides in turn, each one different, with detail enough that decoding costs what
// a real one does.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "uses/VX.BitmapJPEG.h"
#include "uses/VX.BitmapSurface.h"

namespace vxbench {

// A photo: soft shapes over a sky-like gradient, with a grain that JPEG has to keep.
inline void DrawPhoto(vx::TvxBitmapSurface& surface, std::mt19937& random) {
  constexpr int kCells = 24;  // a coarse random field, smoothly interpolated
  std::uniform_real_distribution<float> unit(0.f, 1.f);
  std::vector<float> field((kCells + 1) * (kCells + 1) * 3);
  for (float& value : field) value = unit(random);
  std::normal_distribution<float> grain(0.f, 6.f);
  const float hue = unit(random);
  for (int32_t y = 0; y < surface.Height; ++y) {
    uint8_t* row = surface.ScanLine(y);
    const float fy = float(y) * kCells / float(surface.Height);
    const int cy = std::min(int(fy), kCells - 1);
    const float ty = fy - float(cy);
    for (int32_t x = 0; x < surface.Width; ++x) {
      const float fx = float(x) * kCells / float(surface.Width);
      const int cx = std::min(int(fx), kCells - 1);
      const float tx = fx - float(cx);
      for (int c = 0; c < 3; ++c) {
        const auto at = [&](int i, int j) { return field[((j * (kCells + 1)) + i) * 3 + c]; };
        const float top = at(cx, cy) + (at(cx + 1, cy) - at(cx, cy)) * tx;
        const float bottom = at(cx, cy + 1) + (at(cx + 1, cy + 1) - at(cx, cy + 1)) * tx;
        const float sky =
            0.5f + 0.5f * std::sin(float(y) / float(surface.Height) * 3.f + hue * 6.f + float(c));
        const float value = 255.f * (0.55f * (top + (bottom - top) * ty) + 0.45f * sky);
        row[4 * x + c] = uint8_t(std::clamp(value + grain(random), 0.f, 255.f));
      }
      row[4 * x + 3] = 0xFF;
    }
  }
}

// A text slide: lines of glyph-sized marks, light on a dark ground.
inline void DrawText(vx::TvxBitmapSurface& surface, std::mt19937& random) {
  const uint8_t ground[3] = {uint8_t(random() % 60), uint8_t(random() % 40), uint8_t(20)};
  for (int32_t y = 0; y < surface.Height; ++y) {
    uint8_t* row = surface.ScanLine(y);
    for (int32_t x = 0; x < surface.Width; ++x) {
      for (int c = 0; c < 3; ++c) row[4 * x + c] = ground[c];
      row[4 * x + 3] = 0xFF;
    }
  }
  const int32_t size = surface.Height / 14;  // the height of a letter
  for (int32_t line = 0; line < 6; ++line) {
    const int32_t top = surface.Height / 8 + line * size * 2;
    int32_t x = surface.Width / 12 + int32_t(random() % 40);
    const int32_t end =
        surface.Width - surface.Width / 12 - int32_t(random() % (surface.Width / 3));
    while (x < end) {
      const int32_t width = size / 3 + int32_t(random() % uint32_t(size / 2));
      // A letter: a few strokes, some with a part above or below the line.
      for (int32_t stroke = 0; stroke < 3; ++stroke) {
        const int32_t left = x + int32_t(random() % uint32_t(width));
        const int32_t rise = random() % 4 == 0 ? size / 3 : 0;
        for (int32_t y = top - rise; y < top + size && y < surface.Height; ++y) {
          uint8_t* row = surface.ScanLine(y);
          for (int32_t dx = 0; dx < std::max(2, size / 9) && left + dx < surface.Width; ++dx) {
            for (int c = 0; c < 3; ++c) row[4 * (left + dx) + c] = 0xF0;
          }
        }
      }
      x += width + (random() % 6 == 0 ? size / 2 : size / 8);  // now and then a space
    }
  }
}

// The n-th output picture: even ones 1280x720, odd ones 1920x1080; photos and text slides
// alternate in pairs, so that each size has both.
inline std::vector<uint8_t> OutputPicture(int n) {
  const bool large = n % 2 == 1;
  vx::TvxBitmapSurface surface(large ? 1920 : 1280, large ? 1080 : 720);
  std::mt19937 random(uint32_t(n) * 7919u + 17u);
  if ((n / 2) % 2 == 0) {
    DrawPhoto(surface, random);
  } else {
    DrawText(surface, random);
  }
  return vx::EncodeJPEG(surface).value_or(std::vector<uint8_t>{});
}

}  // namespace vxbench
