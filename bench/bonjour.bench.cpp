// Discovery latency against the real avahi-daemon: from avahi-publish
// reporting "Established" to OnBonjourResolve in a running listener that, as
// the plug-in does, resolves each new service from OnServicesChanged.
// Needs the daemon running (scripts/avahi-up).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/AvahiPublisher.h"
#include "uses/VX.Bonjour.h"
#include "uses/VX.HighResTickCount.h"
#include "uses/VX.MainThread.h"

namespace {

using vx::TvxBonjourListenerBase;
using vx::TvxBonjourServiceItemRef;

// Each round publishes a fresh service and pumps CheckSynchronize until the resolve callback
// stamps its arrival. The callbacks and the loop share the wanted name and two time stamps, where
// 0 means not seen yet.
void BM_AvahiEstablishedToResolve(benchmark::State& state) {
  std::string output;
  if (vx::test::RunCommand("avahi-daemon --check", output) != 0) {
    state.SkipWithError("avahi-daemon is not running (scripts/avahi-up starts it)");
    return;
  }
  std::mutex lock;
  std::string wanted;
  std::atomic<int64_t> foundUS{0}, resolvedUS{0};
  vx::TvxBonjourListener listener;
  listener.SetDomain("local.");
  listener.SetServiceType("_lybremote._tcp.");
  listener.SetOnServicesChanged([&](TvxBonjourListenerBase* Sender) {
    for (int i = 0; i < Sender->GetServiceItemCount(); ++i) {
      auto item = Sender->GetServiceItem(i);
      // Every change walks the whole list again, so items already resolved are skipped.
      if (!item || item->Resolved()) continue;
      {
        // The lock ends before Resolve, so a resolve callback raised within that call could still
        // take it. The test for 0 keeps the first sighting when later changes list the service
        // again.
        std::lock_guard guard(lock);
        if (item->Name() == wanted && foundUS == 0) foundUS = vx::GetHighResTickCountUS();
      }
      item->Resolve(4000);
    }
  });
  listener.SetOnBonjourResolve([&](TvxBonjourListenerBase*, const TvxBonjourServiceItemRef& Item) {
    std::lock_guard guard(lock);
    if (Item->Name() == wanted) resolvedUS = vx::GetHighResTickCountUS();
  });
  listener.SetActive(true);
  if (!listener.Active()) {
    state.SkipWithError("browsing did not start (is Avahi's libdns_sd.so.1 installed?)");
    return;
  }

  std::vector<double> latencies, founds;
  int round = 0;
  for (auto _ : state) {
    // The process id and round number keep a service left from another round or run from being
    // taken for this one.
    const std::string name = "vx-bench-" + std::to_string(getpid()) + "-" + std::to_string(++round);
    {
      // Set before publishing, because the listener may find the service before WaitEstablished
      // returns. Name and stamps change under one lock, so a late callback for the old name can't
      // stamp the new round.
      std::lock_guard guard(lock);
      wanted = name;
      foundUS = 0;
      resolvedUS = 0;
    }
    vx::test::TAvahiPublisher publisher(name, "_lybremote._tcp", 41000 + round);
    if (!publisher.WaitEstablished(30)) {
      state.SkipWithError(("avahi-publish failed: " + publisher.Output()).c_str());
      break;
    }
    const int64_t establishedUS = vx::GetHighResTickCountUS();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The wait has to pump CheckSynchronize, not just sleep, for main-thread notices to be
    // delivered.
    while (resolvedUS == 0 && std::chrono::steady_clock::now() < deadline) {
      vx::CheckSynchronize(1);
    }
    if (resolvedUS == 0) {
      state.SkipWithError("the service was not resolved within 30 s");
      break;
    }
    // A resolve before the "Established" line was read counts as no delay.
    const double latency = std::max<double>(0, resolvedUS - establishedUS) / 1e6;
    latencies.push_back(latency);
    founds.push_back(std::max<double>(0, foundUS - establishedUS) / 1e6);
    // Only this latency counts as the iteration's time, in seconds; starting the publisher and the
    // settling pause stay out.
    state.SetIterationTime(latency);
    publisher.Stop();
    // Let the removal pass before the next round.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < settle) vx::CheckSynchronize(10);
  }
  // Sorted for the median: with 21 rounds, index 10 has ten values on either side. Both lists grow
  // together, so one empty check covers both.
  std::sort(latencies.begin(), latencies.end());
  std::sort(founds.begin(), founds.end());
  if (!latencies.empty()) {
    state.counters["median_ms"] = latencies[latencies.size() / 2] * 1000;
    state.counters["max_ms"] = latencies.back() * 1000;
    // The part up to OnServicesChanged on the main thread, which starts the resolve.
    state.counters["found_median_ms"] = founds[founds.size() / 2] * 1000;
  }
}
// The count is fixed because each round also spends at least half a second settling, which manual
// time doesn't show.
BENCHMARK(BM_AvahiEstablishedToResolve)
    ->UseManualTime()
    ->Iterations(21)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
