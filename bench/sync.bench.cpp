// Uncontended lock cost and the wake-up latency of a looping thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "uses/VX.CriticalSection.h"
#include "uses/VX.HighResTickCount.h"
#include "uses/VX.ThreadLoop.h"

namespace {

void BM_CriticalSectionEnterLeave(benchmark::State& state) {
  vx::TvxCriticalSection lock;
  for (auto _ : state) {
    lock.Enter();
    lock.Leave();
  }
}
BENCHMARK(BM_CriticalSectionEnterLeave);

void BM_CriticalSectionReentry(benchmark::State& state) {
  vx::TvxCriticalSection lock;
  // Held across the whole loop, so each timed Enter is a re-entry by the owning thread; the Leave
  // after the loop balances this one.
  lock.Enter();
  for (auto _ : state) {
    lock.Enter();
    lock.Leave();
  }
  lock.Leave();
}
BENCHMARK(BM_CriticalSectionReentry);

// Notes when each pass begins.
class TStampingLoop : public vx::TvxThreadLoop {
 public:
  TStampingLoop() : TvxThreadLoop(true) {}
  std::atomic<int64_t> passStartUS{0};
  std::atomic<int> passes{0};

 protected:
  void DoExecute() override {
    // The time must be stored before the count goes up: the benchmark spins on the count and then
    // reads the time, so the other order could hand it the previous pass's time.
    passStartUS = vx::GetHighResTickCountUS();
    ++passes;
  }
};

// From UnPauseThread on an idle loop (AutoRepeatTime -1) to the start of its next pass.
void BM_ThreadLoopUnPauseLatency(benchmark::State& state) {
  auto loop = vx::MakeThread<TStampingLoop>();
  loop->UnPauseThread();
  std::vector<double> latencies;
  for (auto _ : state) {
    const int before = loop->passes;
    // Waits for the loop to go idle, so that the end of the previous pass is not counted as
    // wake-up time.
    loop->PausedEvent()->WaitFor(vx::kInfinite);
    const int64_t start = vx::GetHighResTickCountUS();
    loop->UnPauseThread();
    while (loop->passes == before) {
    }
    // Uses the loop's own time stamp, so any delay before this thread notices the new count is
    // left out.
    const double latency = static_cast<double>(loop->passStartUS - start);
    latencies.push_back(latency);
    state.SetIterationTime(latency / 1e6);
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    // With 5000 sorted samples these are indexes 2500 and 4950.
    state.counters["median_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
  }
}
BENCHMARK(BM_ThreadLoopUnPauseLatency)->UseManualTime()->Iterations(5000);

}  // namespace

BENCHMARK_MAIN();
