// The whole key path as a user meets it, for our plug-in and for the floor relay side by
// side: the host starts the executable with 33 visible keys of several actions, the
// plug-in pairs with a line server it finds through the stand-in DNS-SD library, and the
// host presses the next-slide key 500 times 5 ms apart, each press followed by the
// plug-in's key refresh; then the link sits idle for 10 s. Per run it reports
//   start -> registration frame (and the CPU the process used by then),
//   keyDown frame -> request line at the server, p50/p90/p99,
//   resident memory once paired with the keys shown (from /proc/<pid>/smaps_rollup),
//   the CPU of the idle period (per thread from /proc/<pid>/task/*/schedstat, without the
//   stand-in library's own file-reading thread; and from /proc/<pid>/stat with it),
// and after the runs the median, the spread and the ratio of ours to the floor.
//
//   bench_keypath [--runs N] [--presses N] [--gap-ms N] [--idle-s N]
//                 [--only plugin|floor] [--live] [--keep] [--wrap "valgrind --tool=callgrind"]
//
// With --live the last three keys are a current-slide key that shows the output, a next-slide
// preview and a slides dial, and every step changes the server's output picture (a 1280x720
// JPEG), so that the plug-in makes key pictures while the presses go on.
// With --wrap the plug-in runs under that command (a profiler); --keep leaves each run's
// folder, stderr.log included, in /tmp.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchLinks.h"
#include "bench/BenchProc.h"
#include "bench/BenchRun.h"
#include "plugin/VX.ESD.LiveKeys.h"
#include "plugin/VX.ESD.Plugin.h"
#include "uses/VX.BitmapJPEG.h"

namespace {

using namespace vxbench;

struct TSettings {
  TSides Sides;
  int Presses = 500;
  int GapMs = 5;
  int IdleSeconds = 10;
  bool Live = false;
  std::vector<std::string> Wrapper;
};

// One run's figures; absent where the run did not get that far.
struct TFigures {
  std::optional<double> StartMs, StartCpuMs;
  std::optional<double> P50Us, P90Us, P99Us, MaxUs;
  std::optional<double> RssMB, AnonMB, Threads;
  std::optional<double> IdleCpuMs, IdleCpuPreciseMs;
};

// The keys on the device: the two the benchmark presses, then keys of the other actions.
struct TKey {
  std::string Context;
  const char* Action;
};

constexpr int kKeys = 33;
constexpr char kNextContext[] = "K01";

std::vector<TKey> Keys(bool live) {
  // The plug-in's other keys, as the action table lists them.
  std::vector<const char*> others;
  for (const vx::TvxActionRow& row : vx::ActionTable()) {
    if (row.Kind == vx::TvxActionKind::Key && row.Action != vx::kActionLB) {
      others.push_back(row.Action.data());
    }
  }
  std::vector<TKey> keys = {{"K00", vx::kActionLB}, {kNextContext, vx::kActionNextSlide}};
  for (int i = 2; i < kKeys; ++i) {
    char context[8];
    std::snprintf(context, sizeof context, "K%02d", i);
    keys.push_back({context, others[(i - 2) % others.size()]});
  }
  if (live) {
    keys[kKeys - 3].Action = vx::kActionSlide;
    keys[kKeys - 2].Action = vx::kActionNextPreview;
    keys[kKeys - 1].Action = vx::kActionDial;
  }
  return keys;
}

constexpr char kShowOutput[] = R"({"showOutput":true})";

// A 1280x720 output picture with detail, so that decoding it costs what a real one does.
// Made once, at the first live run.
const std::vector<uint8_t>& OutputPicture() {
  static const std::vector<uint8_t> picture = [] {
    vx::TvxBitmapSurface surface(1280, 720);
    for (int32_t y = 0; y < surface.Height; ++y) {
      uint8_t* row = surface.ScanLine(y);
      for (int32_t x = 0; x < surface.Width; ++x) {
        row[4 * x] = static_cast<uint8_t>(x * 7 + y);
        row[4 * x + 1] = static_cast<uint8_t>((x ^ y) * 3);
        row[4 * x + 2] = static_cast<uint8_t>(y * 5 - x);
        row[4 * x + 3] = 255;
      }
    }
    return vx::EncodeJPEG(surface).value_or(std::vector<uint8_t>{});
  }();
  return picture;
}

// ---- one run ----

TFigures Run(const TSettings& settings, bool floor) {
  TFigures figures;
  TLinkedPlugin run(settings.Live ? OutputPicture() : std::vector<uint8_t>{},
                    ExecutableDir() + (floor ? "/bench_floor_relay" : "/Lyrabell.ESD.Plugin"),
                    floor ? std::vector<std::string>() : settings.Wrapper, settings.Sides.Keep);
  TServer& server = run.Server;
  THost& host = run.Host;
  const TPluginProcess& plugin = run.Plugin;
  if (!run.Registered()) return figures;
  figures.StartCpuMs = ThreadsCpuMs(plugin.Pid());
  figures.StartMs =
      std::chrono::duration<double, std::milli>(*host.FirstFrame() - plugin.Started()).count();

  host.Send(kDeviceDidConnect);
  const std::vector<TKey> keys = Keys(settings.Live);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const bool showsOutput = std::string_view(keys[i].Action) == vx::kActionSlide;
    if (showsOutput) host.SetSettings(keys[i].Context, kShowOutput, keys[i].Action);
    host.Send(KeyEvent("willAppear", keys[i].Context, keys[i].Action, static_cast<int>(i % 8),
                       static_cast<int>(i / 8), showsOutput ? kShowOutput : "{}"));
  }

  // Connect with the LB key once the server is listed, then wait until a step gets through.
  const auto stepped = [&] {
    for (int tries = 0; tries < 10; ++tries) {
      host.Send(KeyEvent("keyDown", kNextContext, vx::kActionNextSlide));
      host.Send(KeyEvent("keyUp", kNextContext, vx::kActionNextSlide));
      if (server.WaitForStep(0, std::chrono::milliseconds(100))) return true;
    }
    return false;
  };
  if (!run.Pair("K00", stepped, std::chrono::milliseconds(300))) return figures;

  const std::string press = KeyEvent("keyDown", kNextContext, vx::kActionNextSlide, 1, 0);
  const std::string release = KeyEvent("keyUp", kNextContext, vx::kActionNextSlide, 1, 0);
  std::vector<double> samples;
  auto next = Clock::now();
  for (int i = 0; i < settings.Presses; ++i) {
    std::this_thread::sleep_until(next);
    next += std::chrono::milliseconds(settings.GapMs);
    const std::size_t index = server.Steps();
    host.Send(press, true);
    const auto arrived = server.WaitForStep(index, std::chrono::seconds(5));
    if (!arrived) {
      std::fprintf(stderr, "press %d got no line at the server\n", i);
      return figures;
    }
    samples.push_back(std::chrono::duration<double, std::micro>(*arrived - host.Stamp()).count());
    host.Send(release);
  }
  const TSpread spread = Spread(std::move(samples));
  figures.P50Us = spread.P50;
  figures.P90Us = spread.P90;
  figures.P99Us = spread.P99;
  figures.MaxUs = spread.Max;

  host.WaitForQuiet(std::chrono::milliseconds(300));
  const std::string proc = "/proc/" + std::to_string(plugin.Pid());
  const std::string memory = "\n" + ReadFile(proc + "/smaps_rollup");
  figures.RssMB = ProcField(memory, "Rss");
  figures.AnonMB = ProcField(memory, "Anonymous");
  figures.Threads = std::distance(std::filesystem::directory_iterator(proc + "/task"),
                                  std::filesystem::directory_iterator());

  const auto idleFrom = ProcessCpuMs(plugin.Pid());
  const double preciseFrom = ThreadsCpuMs(plugin.Pid(), false);
  std::this_thread::sleep_for(std::chrono::seconds(settings.IdleSeconds));
  const auto idleTo = ProcessCpuMs(plugin.Pid());
  if (idleFrom && idleTo) figures.IdleCpuMs = *idleTo - *idleFrom;
  figures.IdleCpuPreciseMs = ThreadsCpuMs(plugin.Pid(), false) - preciseFrom;
  return figures;
}

// ---- report ----

constexpr TRow<TFigures> kRows[] = {
    {"start -> registration frame", "ms", &TFigures::StartMs},
    {"  CPU used by then", "ms", &TFigures::StartCpuMs},
    {"keyDown -> request line, p50", "us", &TFigures::P50Us},
    {"  p90", "us", &TFigures::P90Us},
    {"  p99", "us", &TFigures::P99Us},
    {"  max", "us", &TFigures::MaxUs},
    {"resident, paired, 33 keys", "MB", &TFigures::RssMB},
    {"  of which anonymous", "MB", &TFigures::AnonMB},
    {"  threads", "", &TFigures::Threads},
    {"CPU while idle", "ms", &TFigures::IdleCpuPreciseMs},
    {"  from stat, stand-in incl.", "ms", &TFigures::IdleCpuMs},
};

void PrintRun(const char* who, int run, const TFigures& f) {
  std::printf(
      "%-6s run %d: start %.2f ms (cpu %.1f ms), key p50/p90/p99 %.0f/%.0f/%.0f us, "
      "rss %.2f MB (anon %.2f), %.0f threads, idle cpu %.2f ms (stat %.0f ms), load %.2f\n",
      who, run, Shown(f.StartMs), Shown(f.StartCpuMs), Shown(f.P50Us), Shown(f.P90Us),
      Shown(f.P99Us), Shown(f.RssMB), Shown(f.AnonMB), Shown(f.Threads), Shown(f.IdleCpuPreciseMs),
      Shown(f.IdleCpuMs), Load());
  std::fflush(stdout);
}

bool ParseArguments(int argc, char** argv, TSettings& settings) {
  std::string wrap;
  if (!ParseOptions(argc, argv, settings.Sides,
                    {.Numbers = {{"--presses", &settings.Presses},
                                 {"--gap-ms", &settings.GapMs},
                                 {"--idle-s", &settings.IdleSeconds}},
                     .Flags = {{"--live", &settings.Live}},
                     .Texts = {{"--wrap", &wrap}}})) {
    return false;
  }
  std::istringstream words(wrap);
  for (std::string word; words >> word;) settings.Wrapper.push_back(word);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  TSettings settings;
  if (!ParseArguments(argc, argv, settings)) {
    return Usage(argv[0],
                 "[--runs N] [--presses N] [--gap-ms N] [--idle-s N] "
                 "[--only plugin|floor] [--live] [--keep] [--wrap COMMAND]");
  }
  CompareRuns<TFigures>(
      settings.Sides, [&](bool floor) { return Run(settings, floor); }, PrintRun, kRows);
  return 0;
}
