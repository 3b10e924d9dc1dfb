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
#include "plugin/VX.ESD.LiveKeys.h"
#include "plugin/VX.ESD.Plugin.h"
#include "uses/VX.BitmapJPEG.h"

namespace {

using namespace vxbench;

struct TSettings {
  int Runs = 3;
  int Presses = 500;
  int GapMs = 5;
  int IdleSeconds = 10;
  bool Plugin = true;
  bool Floor = true;
  bool Keep = false;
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
  TServer server(settings.Live ? OutputPicture() : std::vector<uint8_t>{});
  THost host;
  TPluginProcess plugin(
      {.Executable = ExecutableDir() + (floor ? "/bench_floor_relay" : "/Lyrabell.ESD.Plugin"),
       .HostPort = host.Port(),
       .ServerPort = server.Port(),
       .Wrapper = floor ? std::vector<std::string>() : settings.Wrapper,
       .KeepFolder = settings.Keep});
  if (settings.Keep) std::fprintf(stderr, "stderr: %s\n", plugin.StderrPath().c_str());
  if (plugin.Pid() <= 0 || !host.WaitForFrames(1)) {
    std::fprintf(stderr, "the process did not register\n");
    return figures;
  }
  figures.StartCpuMs = ThreadsCpuMs(plugin.Pid());
  figures.StartMs =
      std::chrono::duration<double, std::milli>(*host.FirstFrame() - plugin.Started()).count();

  host.Send(R"({"event":"deviceDidConnect","device":"DEV","deviceInfo":{"name":"Stream Deck"}})");
  const std::vector<TKey> keys = Keys(settings.Live);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const bool showsOutput = std::string_view(keys[i].Action) == vx::kActionSlide;
    if (showsOutput) host.SetSettings(keys[i].Context, kShowOutput, keys[i].Action);
    host.Send(KeyEvent("willAppear", keys[i].Context, keys[i].Action, static_cast<int>(i % 8),
                       static_cast<int>(i / 8), showsOutput ? kShowOutput : "{}"));
  }

  // Connect with the LB key once the server is listed, then wait until a step gets through.
  bool ready = false;
  for (const auto until = Clock::now() + kDeadline; !ready && Clock::now() < until;) {
    host.Send(KeyEvent("keyDown", "K00", vx::kActionLB));
    host.Send(KeyEvent("keyUp", "K00", vx::kActionLB));
    for (int tries = 0; tries < 10 && !ready; ++tries) {
      host.Send(KeyEvent("keyDown", kNextContext, vx::kActionNextSlide));
      host.Send(KeyEvent("keyUp", kNextContext, vx::kActionNextSlide));
      ready = server.WaitForStep(0, std::chrono::milliseconds(100)).has_value();
    }
  }
  if (!ready) {
    std::fprintf(stderr, "the process did not reach the server\n");
    return figures;
  }
  host.WaitForQuiet(std::chrono::milliseconds(300));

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
  if (!samples.empty()) {
    std::sort(samples.begin(), samples.end());
    figures.P50Us = Percentile(samples, 0.50);
    figures.P90Us = Percentile(samples, 0.90);
    figures.P99Us = Percentile(samples, 0.99);
    figures.MaxUs = samples.back();
  }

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

struct TRow {
  const char* Name;
  const char* Unit;
  std::optional<double> TFigures::*Field;
};

constexpr TRow kRows[] = {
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

struct TSummary {
  std::optional<double> Median, Low, High;
};

TSummary Summarise(const std::vector<TFigures>& runs, std::optional<double> TFigures::*field) {
  std::vector<double> values;
  for (const TFigures& run : runs) {
    if (run.*field) values.push_back(*(run.*field));
  }
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

std::string Cell(const TSummary& summary) {
  if (!summary.Median) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.3g [%.3g..%.3g]", *summary.Median, *summary.Low,
                *summary.High);
  return text;
}

void Report(const std::vector<TFigures>& ours, const std::vector<TFigures>& floor,
            const std::vector<double>& loads) {
  std::printf("\n%-30s %-4s %-26s %-26s %s\n", "median [min..max]", "", "ours", "floor",
              "ours/floor");
  for (const TRow& row : kRows) {
    const TSummary a = Summarise(ours, row.Field), b = Summarise(floor, row.Field);
    char ratio[32] = "-";
    if (a.Median && b.Median && *b.Median > 0) {
      std::snprintf(ratio, sizeof ratio, "%.2f", *a.Median / *b.Median);
    }
    std::printf("%-30s %-4s %-26s %-26s %s\n", row.Name, row.Unit, Cell(a).c_str(), Cell(b).c_str(),
                ratio);
  }
  std::printf("load average (1 min) at each run:");
  for (double load : loads) std::printf(" %.2f", load);
  std::printf(" on %ld CPUs\n", sysconf(_SC_NPROCESSORS_ONLN));
}

void PrintRun(const char* who, int run, const TFigures& f) {
  const auto v = [](const std::optional<double>& x) { return x ? *x : -1.0; };
  std::printf(
      "%-6s run %d: start %.2f ms (cpu %.1f ms), key p50/p90/p99 %.0f/%.0f/%.0f us, "
      "rss %.2f MB (anon %.2f), %.0f threads, idle cpu %.2f ms (stat %.0f ms), load %.2f\n",
      who, run, v(f.StartMs), v(f.StartCpuMs), v(f.P50Us), v(f.P90Us), v(f.P99Us), v(f.RssMB),
      v(f.AnonMB), v(f.Threads), v(f.IdleCpuPreciseMs), v(f.IdleCpuMs), Load());
  std::fflush(stdout);
}

std::optional<TSettings> ParseArguments(int argc, char** argv) {
  TSettings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--runs" && hasValue) {
      settings.Runs = std::atoi(argv[++i]);
    } else if (arg == "--presses" && hasValue) {
      settings.Presses = std::atoi(argv[++i]);
    } else if (arg == "--gap-ms" && hasValue) {
      settings.GapMs = std::atoi(argv[++i]);
    } else if (arg == "--idle-s" && hasValue) {
      settings.IdleSeconds = std::atoi(argv[++i]);
    } else if (arg == "--only" && hasValue) {
      const std::string who = argv[++i];
      if (who != "plugin" && who != "floor") return std::nullopt;
      settings.Plugin = who == "plugin";
      settings.Floor = who == "floor";
    } else if (arg == "--live") {
      settings.Live = true;
    } else if (arg == "--keep") {
      settings.Keep = true;
    } else if (arg == "--wrap" && hasValue) {
      std::istringstream words(argv[++i]);
      for (std::string word; words >> word;) settings.Wrapper.push_back(word);
    } else {
      return std::nullopt;
    }
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<TSettings> settings = ParseArguments(argc, argv);
  if (!settings) {
    std::fprintf(stderr,
                 "usage: %s [--runs N] [--presses N] [--gap-ms N] [--idle-s N] "
                 "[--only plugin|floor] [--live] [--keep] [--wrap COMMAND]\n",
                 argv[0]);
    return 2;
  }
  std::vector<TFigures> ours, floor;
  std::vector<double> loads;
  // Interleaved, so that both see the same machine.
  for (int run = 1; run <= settings->Runs; ++run) {
    if (settings->Plugin) {
      loads.push_back(Load());
      ours.push_back(Run(*settings, false));
      PrintRun("ours", run, ours.back());
    }
    if (settings->Floor) {
      loads.push_back(Load());
      floor.push_back(Run(*settings, true));
      PrintRun("floor", run, floor.back());
    }
  }
  Report(ours, floor, loads);
  return 0;
}
