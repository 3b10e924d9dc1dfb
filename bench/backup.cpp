// A backup server beside the main one, as a user meets it. Ours is the plug-in with a
// backup chosen, the floor the same plug-in without one. The host presses the next-slide
// key 300 times 5 ms apart; per run it reports
//   keyDown frame -> request line at the main server, p50 and p99 (both sides),
//   keyDown frame -> request line at the backup server, p50 and p99, and its p50 over the
//     main's of the same run (ours),
// and then, 20 times (ours): the main server drops every connection and the backup's
// operator switches the black screen at once, and
//   drop -> the first black-key picture that shows the backup's black screen,
//   drop -> a press sent right after it reaching the backup,
// each the median of the 20; the host's wake then brings the main back, and it catches up
// with the backup before the next.
//
//   bench_backup [--runs N] [--presses N] [--only plugin|floor] [--keep]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchLinks.h"
#include "bench/BenchRun.h"
#include "plugin/VX.ESD.Actions.h"
#include "plugin/VX.ESD.Images.h"

namespace {

using namespace vxbench;

struct TSettings {
  TSides Sides;
  int Presses = 300;
  int GapMs = 5;
};

constexpr int kDrops = 20;

struct TFigures {
  std::optional<double> MainP50Us, MainP99Us, BackupP50Us, BackupP99Us, BackupToMain;
  std::optional<double> FailoverMs, DropPressMs;
};

constexpr char kLB[] = "K00";
constexpr char kNext[] = "K01";
constexpr char kBlack[] = "K02";

// The black key's pictures as they arrive: lit (black on) or not.
class TBlackKey {
 public:
  explicit TBlackKey(THost& host) {
    const vx::TvxImageTable pictures =
        vx::LoadBase64Images(ExecutableDir() + "/" + vx::kBase64ImagesFile);
    FLit = pictures.at("black_pressed");
    FUnlit = pictures.at("black_released");
    host.Observe([this](std::string_view frame, Clock::time_point arrival) {
      if (frame.find(R"("setImage")") == std::string_view::npos ||
          frame.find(std::string(R"("context":")") + kBlack + "\"") == std::string_view::npos) {
        return;
      }
      const bool lit = frame.find(FLit) != std::string_view::npos;
      if (!lit && frame.find(FUnlit) == std::string_view::npos) return;
      {
        std::lock_guard guard(FLock);
        FShown.push_back({arrival, lit});
      }
      FChanged.notify_all();
    });
  }

  std::size_t Count() {
    std::lock_guard guard(FLock);
    return FShown.size();
  }
  // The first picture from the index-th on that is lit as asked.
  std::optional<Clock::time_point> WaitFor(std::size_t from, bool lit) {
    std::unique_lock guard(FLock);
    std::optional<Clock::time_point> found;
    FChanged.wait_for(guard, kDeadline, [&] {
      for (std::size_t i = from; i < FShown.size(); ++i) {
        if (FShown[i].second == lit) {
          found = FShown[i].first;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::string FLit, FUnlit;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::pair<Clock::time_point, bool>> FShown;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

TFigures Run(const TSettings& settings, bool floor) {
  TFigures figures;
  TLinkedPlugin run({}, ExecutableDir() + "/Lyrabell.ESD.Plugin", {}, settings.Sides.Keep);
  TServer backup;
  TServer& main = run.Server;
  THost& host = run.Host;
  TBlackKey black(host);
  if (!run.Registered()) return figures;

  std::string lb =
      R"({"command":"server","value":"127.0.0.1:)" + std::to_string(main.Port()) + "\"";
  if (!floor) lb += R"(,"backup":"127.0.0.1:)" + std::to_string(backup.Port()) + "\"";
  host.SetSettings(kLB, lb + "}", vx::kActionLB);
  host.Send(kDeviceDidConnect);
  host.Send(KeyEvent("willAppear", kLB, vx::kActionLB, 0, 0));
  host.Send(KeyEvent("willAppear", kNext, vx::kActionNextSlide, 1, 0));
  host.Send(KeyEvent("willAppear", kBlack, vx::kActionBlack, 2, 0));

  const std::string press = KeyEvent("keyDown", kNext, vx::kActionNextSlide, 1, 0);
  const std::string release = KeyEvent("keyUp", kNext, vx::kActionNextSlide, 1, 0);
  // Paired with both: a step gets through to each.
  const auto stepped = [&] {
    for (int tries = 0; tries < 10; ++tries) {
      const std::size_t atMain = main.Steps(), atBackup = backup.Steps();
      host.Send(press);
      host.Send(release);
      if (main.WaitForStep(atMain, std::chrono::milliseconds(100)) &&
          (floor || backup.WaitForStep(atBackup, std::chrono::milliseconds(100)))) {
        return true;
      }
    }
    return false;
  };
  if (!run.Pair(kLB, stepped, std::chrono::milliseconds(500))) return figures;

  std::vector<double> toMain, toBackup;
  auto next = Clock::now();
  for (int i = 0; i < settings.Presses; ++i) {
    std::this_thread::sleep_until(next);
    next += std::chrono::milliseconds(settings.GapMs);
    const std::size_t atMain = main.Steps(), atBackup = backup.Steps();
    host.Send(press, true);
    const auto mainArrived = main.WaitForStep(atMain, std::chrono::seconds(5));
    const auto backupArrived = floor ? std::optional<Clock::time_point>()
                                     : backup.WaitForStep(atBackup, std::chrono::seconds(5));
    if (!mainArrived || (!floor && !backupArrived)) {
      std::fprintf(stderr, "press %d got no line at a server\n", i);
      return figures;
    }
    const auto stamp = host.Stamp();
    toMain.push_back(std::chrono::duration<double, std::micro>(*mainArrived - stamp).count());
    if (backupArrived) {
      toBackup.push_back(std::chrono::duration<double, std::micro>(*backupArrived - stamp).count());
    }
    host.Send(release);
  }
  const TSpread mainSpread = Spread(std::move(toMain));
  figures.MainP50Us = mainSpread.P50;
  figures.MainP99Us = mainSpread.P99;
  if (floor) return figures;
  const TSpread backupSpread = Spread(std::move(toBackup));
  figures.BackupP50Us = backupSpread.P50;
  figures.BackupP99Us = backupSpread.P99;
  if (mainSpread.P50 && backupSpread.P50)
    figures.BackupToMain = *backupSpread.P50 / *mainSpread.P50;

  // The main fails and comes back, again and again.
  host.WaitForQuiet(std::chrono::milliseconds(500));
  std::vector<double> failovers, dropPresses;
  for (int drop = 0; drop < kDrops; ++drop) {
    const bool blackNow = !backup.Black();
    const std::size_t shown = black.Count();
    const std::size_t atBackup = backup.Steps();
    const Clock::time_point dropped = main.CloseSessions();
    backup.PushBlack(blackNow);
    host.Send(press, true);
    host.Send(release);
    const auto reached = backup.WaitForStep(atBackup, std::chrono::seconds(5));
    const auto showsBackup = black.WaitFor(shown, blackNow);
    if (!reached || !showsBackup) {
      std::fprintf(stderr, "drop %d: the backup did not take over\n", drop);
      return figures;
    }
    dropPresses.push_back(Ms(*reached - dropped));
    failovers.push_back(Ms(*showsBackup - dropped));
    // The wake tries the main again at once; it is brought to the backup's screen first.
    host.Send(R"({"event":"systemDidWakeUp"})");
    const auto until = Clock::now() + kDeadline;
    while (main.Black() != blackNow && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (main.Black() != blackNow) {
      std::fprintf(stderr, "drop %d: the main did not catch up\n", drop);
      return figures;
    }
    host.WaitForQuiet(std::chrono::milliseconds(500));
  }
  figures.FailoverMs = Median(failovers);
  figures.DropPressMs = Median(dropPresses);
  return figures;
}

constexpr TRow<TFigures> kRows[] = {
    {"keyDown -> main line, p50", "us", &TFigures::MainP50Us},
    {"  p99", "us", &TFigures::MainP99Us},
    {"keyDown -> backup line, p50", "us", &TFigures::BackupP50Us},
    {"  p99", "us", &TFigures::BackupP99Us},
    {"  backup p50 / main p50, same run", "", &TFigures::BackupToMain},
    {"main drops -> keys show backup, median 20", "ms", &TFigures::FailoverMs},
    {"main drops -> press at backup, median 20", "ms", &TFigures::DropPressMs},
};

void PrintRun(const char* who, int run, const TFigures& f) {
  std::printf(
      "%-6s run %d: main p50/p99 %.0f/%.0f us, backup p50/p99 %.0f/%.0f us (x%.2f), "
      "failover %.1f ms, press after drop %.1f ms, load %.2f\n",
      who, run, Shown(f.MainP50Us), Shown(f.MainP99Us), Shown(f.BackupP50Us), Shown(f.BackupP99Us),
      Shown(f.BackupToMain), Shown(f.FailoverMs), Shown(f.DropPressMs), Load());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  TSettings settings;
  if (!ParseOptions(
          argc, argv, settings.Sides,
          {.Numbers = {{"--presses", &settings.Presses}, {"--gap-ms", &settings.GapMs}}})) {
    return Usage(argv[0], "[--runs N] [--presses N] [--gap-ms N] [--only plugin|floor] [--keep]");
  }
  CompareRuns<TFigures>(
      settings.Sides, [&](bool floor) { return Run(settings, floor); }, PrintRun, kRows,
      "ours: a backup chosen; floor: the same plug-in without one");
  return 0;
}
