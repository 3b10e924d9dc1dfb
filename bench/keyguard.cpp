// A black key set to fire once held for 1 s: the host starts the executable, the plug-in
// pairs with a line server it finds through the stand-in DNS-SD library, and the host holds
// the key down 20 times, releasing each after the line has come. Per press it measures the
// time from the hold's end (the keyDown frame plus the hold time) to the key's status line
// at the server, which the guard's timer sends; it reports the median, p90 and largest of
// each run, and the median over the runs.
//
//   bench_keyguard [--runs N] [--presses N] [--keep]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchLinks.h"
#include "bench/BenchRun.h"
#include "plugin/VX.ESD.Actions.h"

namespace {

using namespace vxbench;

constexpr char kLBContext[] = "K00";
constexpr char kNextContext[] = "K01";
constexpr char kBlackContext[] = "K02";
constexpr auto kHold = std::chrono::milliseconds(1000);
constexpr char kHoldSettings[] = R"({"confirm":"hold","holdMs":1000})";

struct TFigures {
  std::optional<double> P50Ms, P90Ms, MaxMs;
};

TFigures Run(int presses, bool keep) {
  TFigures figures;
  TLinkedPlugin run({}, ExecutableDir() + "/Lyrabell.ESD.Plugin", {}, keep);
  TServer& server = run.Server;
  THost& host = run.Host;
  if (!run.Registered()) return figures;

  host.Send(kDeviceDidConnect);
  host.Send(KeyEvent("willAppear", kLBContext, vx::kActionLB, 0, 0));
  host.Send(KeyEvent("willAppear", kNextContext, vx::kActionNextSlide, 1, 0));
  host.SetSettings(kBlackContext, kHoldSettings, vx::kActionBlack);
  host.Send(KeyEvent("willAppear", kBlackContext, vx::kActionBlack, 2, 0, kHoldSettings));
  const auto stepped = [&] {
    for (int tries = 0; tries < 10; ++tries) {
      host.Send(KeyEvent("keyDown", kNextContext, vx::kActionNextSlide, 1, 0));
      host.Send(KeyEvent("keyUp", kNextContext, vx::kActionNextSlide, 1, 0));
      if (server.WaitForStep(0, std::chrono::milliseconds(100))) return true;
    }
    return false;
  };
  if (!run.Pair(kLBContext, stepped, std::chrono::milliseconds(300))) return figures;

  const std::string press =
      KeyEvent("keyDown", kBlackContext, vx::kActionBlack, 2, 0, kHoldSettings);
  const std::string release =
      KeyEvent("keyUp", kBlackContext, vx::kActionBlack, 2, 0, kHoldSettings);
  std::vector<double> samples;
  for (int i = 0; i < presses; ++i) {
    const std::size_t index = server.Statuses();
    host.Send(press, true);
    const auto arrived = server.WaitForStatus(index, kHold + std::chrono::seconds(5));
    if (!arrived) {
      std::fprintf(stderr, "hold %d got no line at the server\n", i);
      return figures;
    }
    samples.push_back(
        std::chrono::duration<double, std::milli>(*arrived - (host.Stamp() + kHold)).count());
    host.Send(release);
    host.WaitForQuiet(std::chrono::milliseconds(200));
  }
  const TSpread spread = Spread(std::move(samples));
  figures.P50Ms = spread.P50;
  figures.P90Ms = spread.P90;
  figures.MaxMs = spread.Max;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  TSides sides;
  int presses = 20;
  if (!ParseOptions(argc, argv, sides, {.Numbers = {{"--presses", &presses}}})) {
    return Usage(argv[0], "[--runs N] [--presses N] [--keep]");
  }
  std::vector<double> medians;
  for (int run = 1; run <= sides.Runs; ++run) {
    const TFigures f = Run(presses, sides.Keep);
    std::printf("run %d: hold end -> status line p50/p90/max %.2f/%.2f/%.2f ms, load %.2f\n", run,
                Shown(f.P50Ms), Shown(f.P90Ms), Shown(f.MaxMs), Load());
    std::fflush(stdout);
    if (f.P50Ms) medians.push_back(*f.P50Ms);
  }
  if (medians.empty()) return 1;
  std::sort(medians.begin(), medians.end());
  std::printf("median of the runs' medians: %.2f ms (hold %lld ms, %d presses a run)\n",
              medians[medians.size() / 2], static_cast<long long>(kHold.count()), presses);
  return 0;
}
