// The resampling filters: nearest neighbour, box and bilinear, in integer
// fixed point with 15 fraction bits. Works only on the memory it is given.
#pragma once

#include "uses/VX.BitmapDataSource.h"
#include "uses/VX.BitmapTypes.h"

namespace vx {

enum class TvxResampleFilter { None, Nearest, Box, Bilinear };

// The filter ResampleData applies to this pair, or None when it leaves `Dst` alone
// (formats differ or are not RGBA/BGRA, or a size is 0).
TvxResampleFilter ResampleFilterFor(const TvxBitmapDataSource& Dst, const TvxBitmapDataSource& Src,
                                    TvxResampleQuality Quality);

// Stretches `Src` over the whole of `Dst`; the aspect ratio is not kept.
void ResampleData(TvxBitmapDataSource& Dst, const TvxBitmapDataSource& Src,
                  TvxResampleQuality Quality);

}  // namespace vx
