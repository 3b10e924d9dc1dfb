// Live pictures as a user meets them, for our plug-in and for the floor side by side. The
// host starts the executable with a current-slide key that shows the output, a next-slide
// preview and a slides dial; the plug-in pairs with a line server it finds through the
// stand-in DNS-SD library, and the server changes the output picture again and again
// (1280x720 and 1920x1080 JPEGs in turn, each with its own hash), telling the plug-in by a
// status line as a real server does. Per run it reports
//   currentImage payload handed to the socket -> the key's setImage at the host, p50/p90/p99,
//   the processor time the plug-in used per change (all threads, without the stand-in
//   library's own thread),
//   resident memory after the changes and its peak over the process's life (/proc status).
// The floor is bench_floor_pictures, run in the same run on the same pictures: only the
// decode at scale, the resampling into the key and the PNG, one picture after the other;
// its per-picture time and processor time stand beside ours.
//
//   bench_livepictures [--runs N] [--changes N] [--gap-ms N] [--only plugin|floor] [--keep]
//
// A change waits for the key's picture of the one before, then --gap-ms more (above the
// live keys' 100 ms between two updates of one key, so that none is held back).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchLinks.h"
#include "bench/BenchPictures.h"
#include "bench/BenchProc.h"
#include "bench/BenchRun.h"
#include "plugin/VX.ESD.LiveKeys.h"
#include "plugin/VX.ESD.Plugin.h"

namespace {

using namespace vxbench;

struct TSettings {
  TSides Sides;
  int Changes = 50;
  int GapMs = 150;
};

// One run's figures; absent where the run did not get that far.
struct TFigures {
  std::optional<double> P50Ms, P90Ms, P99Ms, MaxMs;
  std::optional<double> CpuPerChangeMs;
  std::optional<double> RssMB, AnonMB, PeakMB;
};

constexpr char kSlide[] = "SLIDE";
constexpr char kShowOutput[] = R"({"showOutput":true})";

// The pictures of a run: the first is on the output when the plug-in pairs, every change
// brings the next one. Made once, and written to a folder for the floor.
const std::vector<std::vector<uint8_t>>& Pictures(int changes) {
  static const std::vector<std::vector<uint8_t>> pictures = [changes] {
    std::vector<std::vector<uint8_t>> made;
    for (int n = 0; n <= changes; ++n) made.push_back(OutputPicture(n));
    return made;
  }();
  return pictures;
}

std::string PictureFolder(int changes) {
  static const std::string folder = [changes] {
    char name[] = "/tmp/live-pictures-XXXXXX";
    const std::string made = ::mkdtemp(name);
    const auto& pictures = Pictures(changes);
    for (std::size_t n = 1; n < pictures.size(); ++n) {
      char file[32];
      std::snprintf(file, sizeof file, "/%03zu.jpg", n);
      std::ofstream(made + file, std::ios::binary)
          .write(reinterpret_cast<const char*>(pictures[n].data()),
                 static_cast<std::streamsize>(pictures[n].size()));
    }
    return made;
  }();
  return folder;
}

// The arrivals of the current-slide key's pictures at the host.
class TSlidePictures {
 public:
  void Arrived(std::string_view frame, Clock::time_point at) {
    if (frame.find(R"("event":"setImage")") == std::string_view::npos ||
        frame.find(std::string(R"("context":")") + kSlide + '"') == std::string_view::npos) {
      return;
    }
    {
      std::lock_guard guard(FLock);
      FArrivals.push_back(at);
    }
    FChanged.notify_all();
  }
  std::size_t Count() {
    std::lock_guard guard(FLock);
    return FArrivals.size();
  }
  std::optional<Clock::time_point> WaitFor(std::size_t index) {
    std::unique_lock guard(FLock);
    if (!FChanged.wait_for(guard, kDeadline, [&] { return FArrivals.size() > index; })) {
      return std::nullopt;
    }
    return FArrivals[index];
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<Clock::time_point> FArrivals;
};

void ReadMemory(pid_t pid, TFigures& figures) {
  const std::string status = "\n" + ReadFile("/proc/" + std::to_string(pid) + "/status");
  figures.RssMB = ProcField(status, "VmRSS");
  figures.PeakMB = ProcField(status, "VmHWM");
  const std::string rollup = "\n" + ReadFile("/proc/" + std::to_string(pid) + "/smaps_rollup");
  figures.AnonMB = ProcField(rollup, "Anonymous");
}

void Summarise(std::vector<double> samples, TFigures& figures) {
  const TSpread spread = Spread(std::move(samples));
  figures.P50Ms = spread.P50;
  figures.P90Ms = spread.P90;
  figures.P99Ms = spread.P99;
  figures.MaxMs = spread.Max;
}

TFigures RunOurs(const TSettings& settings) {
  TFigures figures;
  const auto& pictures = Pictures(settings.Changes);
  TLinkedPlugin run(pictures[0], ExecutableDir() + "/Lyrabell.ESD.Plugin", {}, settings.Sides.Keep);
  TServer& server = run.Server;
  THost& host = run.Host;
  TSlidePictures slide;
  host.Observe(
      [&slide](std::string_view frame, Clock::time_point at) { slide.Arrived(frame, at); });
  if (!run.Registered()) return figures;
  host.Send(kDeviceDidConnect);
  host.SetSettings(kSlide, kShowOutput, vx::kActionSlide);
  host.Send(KeyEvent("willAppear", "LB", vx::kActionLB, 0, 0));
  host.Send(KeyEvent("willAppear", kSlide, vx::kActionSlide, 1, 0, kShowOutput));
  host.Send(KeyEvent("willAppear", "PREVIEW", vx::kActionNextPreview, 2, 0));
  host.Send(KeyEvent("willAppear", "DIAL", vx::kActionDial, 0, 1));

  // Connect with the LB key once the server is listed; paired, the plug-in fetches the
  // picture on the output and the key shows it.
  const auto fetched = [&] {
    return server.WaitForPictureSent(0, std::chrono::seconds(5)).has_value();
  };
  if (!run.Pair("LB", fetched, std::chrono::milliseconds(500))) return figures;

  const double cpuFrom = ThreadsCpuMs(run.Plugin.Pid(), false);
  std::vector<double> samples;
  for (int change = 1; change <= settings.Changes; ++change) {
    const std::size_t shown = slide.Count();
    const std::size_t sent = server.PicturesSent();
    server.ChangeOutput(pictures[std::size_t(change)]);
    const auto payload = server.WaitForPictureSent(sent, kDeadline);
    const auto arrived = payload ? slide.WaitFor(shown) : std::nullopt;
    if (!arrived) {
      std::fprintf(stderr, "change %d got no key picture at the host\n", change);
      return figures;
    }
    samples.push_back(std::chrono::duration<double, std::milli>(*arrived - *payload).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(settings.GapMs));
  }
  figures.CpuPerChangeMs = (ThreadsCpuMs(run.Plugin.Pid(), false) - cpuFrom) / settings.Changes;
  Summarise(std::move(samples), figures);
  ReadMemory(run.Plugin.Pid(), figures);
  return figures;
}

// The floor prints one line per picture, "picture <wall ms> <cpu ms>", then "memory <rss
// kB> <peak kB>".
TFigures RunFloor(const TSettings& settings) {
  TFigures figures;
  const std::string folder = PictureFolder(settings.Changes);
  const std::string output = folder + "/floor.txt";
  std::string executable = ExecutableDir() + "/bench_floor_pictures";
  std::string argument = folder;
  char* argv[] = {executable.data(), argument.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the floor failed\n");
    return figures;
  }
  std::ifstream lines(output);
  std::vector<double> samples;
  double cpu = 0;
  for (std::string kind; lines >> kind;) {
    double a = 0, b = 0;
    lines >> a >> b;
    if (kind == "picture") {
      samples.push_back(a);
      cpu += b;
    } else if (kind == "memory") {
      figures.RssMB = a / 1024;
      figures.PeakMB = b / 1024;
    }
  }
  if (samples.empty()) return figures;
  figures.CpuPerChangeMs = cpu / double(samples.size());
  Summarise(std::move(samples), figures);
  return figures;
}

// ---- report ----

constexpr TRow<TFigures> kRows[] = {
    {"payload -> key picture, p50", "ms", &TFigures::P50Ms},
    {"  p90", "ms", &TFigures::P90Ms},
    {"  p99", "ms", &TFigures::P99Ms},
    {"  max", "ms", &TFigures::MaxMs},
    {"processor time per change", "ms", &TFigures::CpuPerChangeMs},
    {"resident after the changes", "MB", &TFigures::RssMB},
    {"  of which anonymous", "MB", &TFigures::AnonMB},
    {"  peak", "MB", &TFigures::PeakMB},
};

void PrintRun(const char* who, int run, const TFigures& f) {
  std::printf(
      "%-6s run %d: picture p50/p90/p99 %.2f/%.2f/%.2f ms, cpu per change %.2f ms, "
      "rss %.2f MB (anon %.2f, peak %.2f), load %.2f\n",
      who, run, Shown(f.P50Ms), Shown(f.P90Ms), Shown(f.P99Ms), Shown(f.CpuPerChangeMs),
      Shown(f.RssMB), Shown(f.AnonMB), Shown(f.PeakMB), Load());
  std::fflush(stdout);
}

bool ParseArguments(int argc, char** argv, TSettings& settings) {
  if (!ParseOptions(
          argc, argv, settings.Sides,
          {.Numbers = {{"--changes", &settings.Changes}, {"--gap-ms", &settings.GapMs}}})) {
    return false;
  }
  return settings.Changes >= 1 && settings.Sides.Runs >= 1;
}

}  // namespace

int main(int argc, char** argv) {
  TSettings settings;
  if (!ParseArguments(argc, argv, settings)) {
    return Usage(argv[0], "[--runs N] [--changes N] [--gap-ms N] [--only plugin|floor] [--keep]");
  }
  CompareRuns<TFigures>(
      settings.Sides, [&](bool floor) { return floor ? RunFloor(settings) : RunOurs(settings); },
      PrintRun, kRows, "(the floor's \"payload -> key picture\" is its time per picture)");
  if (settings.Sides.Floor && !settings.Sides.Keep) {
    std::error_code ignored;
    std::filesystem::remove_all(PictureFolder(settings.Changes), ignored);
  }
  return 0;
}
