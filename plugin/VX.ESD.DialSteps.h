// The dial's turns as one net count of slide steps that goes out at a bounded pace: a
// flood of turns neither floods the server nor loses a step, and turns that cancel out
// move nothing. The count saturates, so no tick value can overflow it or carry the show
// far. Not thread-safe: the controller lock guards it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace vx {

// One step per interval: at most twenty slides a second.
inline constexpr std::chrono::milliseconds kDialStepInterval{50};
// The most steps carried: three seconds' worth, so the show never moves on for longer than
// that once the hand has stopped.
inline constexpr int32_t kMaxDialPending = 60;

class TvxDialSteps {
 public:
  using TClock = std::chrono::steady_clock;

  explicit TvxDialSteps(std::chrono::milliseconds Interval = kDialStepInterval,
                        int32_t MaxPending = kMaxDialPending);

  // Adds a turn's steps (negative to turn back) to the count, within ±MaxPending.
  void Add(int32_t Steps);
  // The step to send at `Now`: +1, -1, or 0 when none is pending or the last step went
  // out less than an interval ago. A step taken counts as sent; give it back with Add.
  int32_t Take(TClock::time_point Now);
  // How long after `Now` the next step may go; empty when none is pending.
  std::optional<std::chrono::milliseconds> NextDue(TClock::time_point Now) const;
  int32_t Pending() const { return FPending; }
  // Drops the steps not yet sent; the pace stays.
  void Clear() { FPending = 0; }

 private:
  const std::chrono::milliseconds FInterval;
  const int32_t FMaxPending;
  int32_t FPending = 0;
  std::optional<TClock::time_point> FLastStep;
};

}  // namespace vx
