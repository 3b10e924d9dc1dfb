/*
 * Provides rounding helpers, fits a picture into a box and measures how strongly an image's
 * luminance is concentrated. FitRect uses both rounding rules: decimals to compare aspect ratios,
 * half-to-even for the final edges. The luminance measure stands apart and works in integers only.
 */
#include "uses/VX.BitmapUtils.h"

#include <array>
#include <cfenv>
#include <climits>
#include <cmath>

namespace vx {

double RoundHalfEven(double Value) {
  if (!std::isfinite(Value)) return Value;
  const double lower = std::floor(Value);
  const double fraction = Value - lower;
  if (fraction > 0.5) return lower + 1;
  if (fraction < 0.5) return lower;
  // A tie goes to the even neighbour, also below zero: -2.5 has lower -3, which is odd, so the
  // result is -2.
  return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

double RoundToDigits(double Value, int32_t Digits) {
  const double scale = std::pow(10.0, Digits);
  return std::round(Value * scale) / scale;
}

namespace {

// Saturates, because casting an out-of-range double to an integer is undefined.
int32_t ToInt32(double value) {
  if (!(value > INT32_MIN)) return value < 0 ? INT32_MIN : 0;  // NaN gives 0
  if (value >= INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(value);
}

}  // namespace

void FitRect(TvxRect& R, double BoxWidth, double BoxHeight, double ImageWidth, double ImageHeight,
             bool KeepOffset, int32_t Digits) {
  // Division by zero is handled below; keep a caller's trap settings out of it.
  std::fenv_t environment;
  std::feholdexcept(&environment);

  const double a = BoxHeight != 0 ? BoxWidth / BoxHeight : 0;
  const double s = ImageHeight != 0 ? ImageWidth / ImageHeight : 0;
  double width, height;
  // With 2 digits, a 160 × 90 box and a 1600 × 901 image both round to 1.78, so the image fills
  // the box without a thin border.
  if (RoundToDigits(a, Digits) == RoundToDigits(s, Digits)) {
    width = BoxWidth;
    height = BoxHeight;
  } else if (BoxWidth * ImageHeight > BoxHeight * ImageWidth) {
    // The box is relatively wider, so height limits: a square image in a 200 × 100 box becomes 100
    // × 100 with Left 50.
    height = BoxHeight;
    width = BoxHeight * s;
  } else {
    width = BoxWidth;
    height = s != 0 ? BoxWidth / s : 0;
  }

  if (!KeepOffset) R.Left = R.Top = 0;
  R.Left = ToInt32(R.Left + RoundHalfEven((BoxWidth - width) / 2));
  R.Top = ToInt32(R.Top + RoundHalfEven((BoxHeight - height) / 2));
  // Added to the already rounded Left, so the rounding of the offset cannot change the width.
  R.Right = ToInt32(R.Left + RoundHalfEven(width));
  R.Bottom = ToInt32(R.Top + RoundHalfEven(height));

  // feupdateenv raises the pending exceptions again under the caller's settings, so they are
  // cleared first.
  std::feclearexcept(FE_ALL_EXCEPT);
  std::feupdateenv(&environment);
}

int32_t GetLuminaceCoverage(const TvxBitmapDataSource& Source) {
  const bool supported =
      Source.PixelFormat == TvxPixelFormat::BGRA || Source.PixelFormat == TvxPixelFormat::BGR;
  if (!supported || Source.Width <= 0 || Source.Height <= 0 || !Source.Data) return 0;

  // The weights 3, 4 and 1 for red, green and blue sum to 8, so the shifted level stays within 0
  // to 255.
  std::array<uint64_t, 256> bins{};
  for (int32_t y = 0; y < Source.Height; ++y) {
    const uint8_t* p = Source.RowAt(y);
    for (int32_t x = 0; x < Source.Width; ++x, p += Source.BytesPerPixel)
      ++bins[(3u * p[2] + p[0] + 4u * p[1]) >> 3];
  }
  // Bands shorter than 16 at either end never hold more than a full band.
  uint64_t band = 0;
  for (int level = 0; level < 16; ++level) band += bins[level];
  uint64_t best = band;
  for (int start = 1; start <= 240; ++start) {
    // Slides the window by one level; the last start, 240, covers 240 to 255.
    band += bins[start + 15] - bins[start - 1];
    if (band > best) best = band;
  }

  // best × 100 ÷ pixels, rounded half to even, in exact integers.
  const uint64_t pixels = static_cast<uint64_t>(Source.Width) * Source.Height;
  const uint64_t scaled = best * 100;
  uint64_t percent = scaled / pixels;
  const uint64_t twiceRest = 2 * (scaled % pixels);
  // 3 of 8 pixels give 37 rest 4, a tie on an odd number, hence 38; 1 of 8 stays at 12.
  if (twiceRest > pixels || (twiceRest == pixels && percent % 2 == 1)) ++percent;
  return static_cast<int32_t>(percent);
}

}  // namespace vx
