// Measures and geometry for bitmaps: fitting a picture into a box, rounding
// rules, and the luminance coverage of mapped pixels.
#pragma once

#include <cstdint>

#include "uses/VX.BitmapDataSource.h"
#include "uses/VX.BitmapTypes.h"

namespace vx {

// Nearest integer, halves to the even neighbour (40.5 -> 40, 41.5 -> 42).
double RoundHalfEven(double Value);

// `Value` rounded to `Digits` decimals, halves away from zero.
double RoundToDigits(double Value, int32_t Digits);

// Fits an image of ImageWidth × ImageHeight into a box of BoxWidth × BoxHeight,
// keeping the image's aspect ratio, centred in the box. With `KeepOffset` the
// result is moved by the rectangle's incoming left and top. Ratios equal to
// `Digits` decimals count as equal, and the box size is taken as it is.
void FitRect(TvxRect& R, double BoxWidth, double BoxHeight, double ImageWidth, double ImageHeight,
             bool KeepOffset, int32_t Digits);

// The share, in percent (0 to 100), of pixels that fall into the most
// populated band of 16 consecutive luminance levels. 0 for an empty image or
// a format other than BGRA and BGR.
int32_t GetLuminaceCoverage(const TvxBitmapDataSource& Source);

}  // namespace vx
