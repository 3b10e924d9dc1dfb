// The frame of the drivers run by hand that set our plug-in beside a floor: their common
// options, a run's three parties up to the pairing, the spread of a run's samples, and the
// runs, interleaved, each printed as it ends and then summed up in one table.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/BenchLinks.h"
#include "bench/BenchProc.h"
#include "plugin/VX.ESD.Plugin.h"

namespace vxbench {

inline constexpr char kDeviceDidConnect[] =
    R"({"event":"deviceDidConnect","device":"DEV","deviceInfo":{"name":"Stream Deck"}})";

// The options every driver takes: --runs N, --only plugin|floor and --keep.
struct TSides {
  int Runs = 3;
  bool Plugin = true;
  bool Floor = true;
  bool Keep = false;
};

// A driver's own options, each an option name with where its value goes.
struct TOptionTable {
  std::vector<std::pair<std::string_view, int*>> Numbers = {};
  std::vector<std::pair<std::string_view, bool*>> Flags = {};
  std::vector<std::pair<std::string_view, std::string*>> Texts = {};
};

// False on an option neither knows, or one without its value.
inline bool ParseOptions(int argc, char** argv, TSides& sides, const TOptionTable& own) {
  const auto find = [](const auto& table, std::string_view name) {
    const auto at = std::find_if(table.begin(), table.end(),
                                 [name](const auto& entry) { return entry.first == name; });
    return at == table.end() ? nullptr : at->second;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--runs" && hasValue) {
      sides.Runs = std::atoi(argv[++i]);
    } else if (arg == "--only" && hasValue) {
      const std::string_view who = argv[++i];
      if (who != "plugin" && who != "floor") return false;
      sides.Plugin = who == "plugin";
      sides.Floor = who == "floor";
    } else if (arg == "--keep") {
      sides.Keep = true;
    } else if (int* number = find(own.Numbers, arg); number && hasValue) {
      *number = std::atoi(argv[++i]);
    } else if (bool* flag = find(own.Flags, arg)) {
      *flag = true;
    } else if (std::string* text = find(own.Texts, arg); text && hasValue) {
      *text = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

// Tells how to call the driver; its exit status.
inline int Usage(const char* program, const char* options) {
  std::fprintf(stderr, "usage: %s %s\n", program, options);
  return 2;
}

// A run's parties: the line server, the host and the plug-in process started against both.
struct TLinkedPlugin {
  TLinkedPlugin(std::vector<uint8_t> outputPicture, std::string executable,
                std::vector<std::string> wrapper, bool keep)
      : Server(std::move(outputPicture)),
        Plugin({.Executable = std::move(executable),
                .HostPort = Host.Port(),
                .ServerPort = Server.Port(),
                .Wrapper = std::move(wrapper),
                .KeepFolder = keep}) {
    if (keep) std::fprintf(stderr, "stderr: %s\n", Plugin.StderrPath().c_str());
  }

  bool Registered() {
    if (Plugin.Pid() > 0 && Host.WaitForFrames(1)) return true;
    std::fprintf(stderr, "the process did not register\n");
    return false;
  }

  // Presses the LB key, once the server is listed, until `reached` (which waits a while
  // itself) sees the plug-in at the server; then lets the link settle for `quiet`.
  bool Pair(std::string_view lbContext, const std::function<bool()>& reached,
            std::chrono::milliseconds quiet) {
    bool ready = false;
    for (const auto until = Clock::now() + kDeadline; !ready && Clock::now() < until;) {
      Host.Send(KeyEvent("keyDown", lbContext, vx::kActionLB));
      Host.Send(KeyEvent("keyUp", lbContext, vx::kActionLB));
      ready = reached();
    }
    if (!ready) {
      std::fprintf(stderr, "the process did not reach the server\n");
      return false;
    }
    Host.WaitForQuiet(quiet);
    return true;
  }

  TServer Server;
  THost Host;
  TPluginProcess Plugin;
};

// p50, p90, p99 and the largest of a run's samples; all absent without samples.
struct TSpread {
  std::optional<double> P50, P90, P99, Max;
};

inline TSpread Spread(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  return {Percentile(samples, 0.50), Percentile(samples, 0.90), Percentile(samples, 0.99),
          samples.back()};
}

// A line of the table: one figure of the runs.
template <class TFigures>
struct TRow {
  const char* Name;
  const char* Unit;
  std::optional<double> TFigures::*Field;
};

// "median [min..max]" of one figure over the runs that got it, "-" over none.
template <class TFigures>
std::string Cell(const std::vector<TFigures>& runs, std::optional<double> TFigures::*field,
                 std::optional<double>& median) {
  std::vector<double> values;
  for (const TFigures& run : runs) {
    if (run.*field) values.push_back(*(run.*field));
  }
  if (values.empty()) return "-";
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  char text[64];
  std::snprintf(text, sizeof text, "%.3g [%.3g..%.3g]", *median, values.front(), values.back());
  return text;
}

// Runs ours and the floor in turn, so that both see the same machine, printing each run as
// it ends; then the table of medians with the ratio of ours to the floor, `note` under it.
template <class TFigures>
void CompareRuns(const TSides& sides, const std::function<TFigures(bool floor)>& run,
                 void (*printRun)(const char* who, int run, const TFigures&),
                 std::span<const TRow<TFigures>> rows, const char* note = nullptr) {
  std::vector<TFigures> ours, floor;
  std::vector<double> loads;
  for (int n = 1; n <= sides.Runs; ++n) {
    if (sides.Plugin) {
      loads.push_back(Load());
      ours.push_back(run(false));
      printRun("ours", n, ours.back());
    }
    if (sides.Floor) {
      loads.push_back(Load());
      floor.push_back(run(true));
      printRun("floor", n, floor.back());
    }
  }
  std::printf("\n%-30s %-4s %-26s %-26s %s\n", "median [min..max]", "", "ours", "floor",
              "ours/floor");
  for (const TRow<TFigures>& row : rows) {
    std::optional<double> a, b;
    const std::string left = Cell(ours, row.Field, a), right = Cell(floor, row.Field, b);
    char ratio[32] = "-";
    if (a && b && *b > 0) std::snprintf(ratio, sizeof ratio, "%.2f", *a / *b);
    std::printf("%-30s %-4s %-26s %-26s %s\n", row.Name, row.Unit, left.c_str(), right.c_str(),
                ratio);
  }
  if (note) std::printf("%s\n", note);
  std::printf("load average (1 min) at each run:");
  for (double load : loads) std::printf(" %.2f", load);
  std::printf(" on %ld CPUs\n", sysconf(_SC_NPROCESSORS_ONLN));
}

// A run's figure as printed, -1 where the run did not get it.
inline double Shown(const std::optional<double>& figure) {
  return figure ? *figure : -1.0;
}

}  // namespace vxbench
