/*
 * Keeps a signed count that Add raises or lowers and Take works off towards zero, one step at a
 * time; Take and NextDue both measure the interval from the last step taken.
 */
#include "plugin/VX.ESD.DialSteps.h"

#include <algorithm>

namespace vx {

TvxDialSteps::TvxDialSteps(std::chrono::milliseconds Interval, int32_t MaxPending)
    : FInterval(Interval), FMaxPending(std::max(MaxPending, 0)) {}

void TvxDialSteps::Add(int32_t Steps) {
  // Summed wide, so that no value of either can overflow before the clamp.
  const int64_t sum = int64_t(FPending) + Steps;
  FPending = int32_t(std::clamp<int64_t>(sum, -FMaxPending, FMaxPending));
}

int32_t TvxDialSteps::Take(TClock::time_point Now) {
  if (FPending == 0 || (FLastStep && Now - *FLastStep < FInterval)) return 0;
  FLastStep = Now;
  const int32_t step = FPending > 0 ? 1 : -1;
  FPending -= step;
  return step;
}

std::optional<std::chrono::milliseconds> TvxDialSteps::NextDue(TClock::time_point Now) const {
  if (FPending == 0) return std::nullopt;
  if (!FLastStep) return std::chrono::milliseconds(0);
  // Rounded up, because a remaining 0.4 ms cut to 0 would wake the caller before Take lets a step
  // go.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*FLastStep + FInterval - Now);
  return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace vx
