// Start-up time, key refresh cost and resident memory of the plug-in, measured
// against a minimal host: a WebSocket server on 127.0.0.1 in this process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchLinks.h"
#include "bench/BenchProc.h"
#include "plugin/VX.ESD.Plugin.h"
#include "streamdeck/ESDConnectionManager.h"
#include "uses/VX.Log.h"

namespace {

using namespace vxbench;

constexpr int kKeys = 32;

// The action of key number `key`: the plug-in's keys in turn, as the action table lists them.
std::string KeyAction(int key) {
  static const std::vector<std::string> kActions = [] {
    std::vector<std::string> actions;
    for (const vx::TvxActionRow& row : vx::ActionTable()) {
      if (row.Kind == vx::TvxActionKind::Key) actions.emplace_back(row.Action);
    }
    return actions;
  }();
  return kActions[key % kActions.size()];
}

// The plug-in as a child process with its own folders, on the machine's DNS-SD library.
TPluginProcess::TOptions PluginAt(const THost& host) {
  return {.Executable = ExecutableDir() + "/Lyrabell.ESD.Plugin", .HostPort = host.Port()};
}

// From the start of the process to its registration frame arriving at the host.
void BM_StartToRegistration(benchmark::State& state) {
  for (auto _ : state) {
    THost host;
    const auto start = Clock::now();
    TPluginProcess plugin(PluginAt(host));
    if (plugin.Pid() <= 0 || !host.WaitForFrames(1)) {
      state.SkipWithError("the plug-in did not register");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*host.FirstFrame() - start).count());
  }
}
BENCHMARK(BM_StartToRegistration)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(25)
    ->ReportAggregatesOnly(true);

// The controller in this process, its link open to the host, with 32 visible keys.
struct TInProcessPlugin {
  THost host;
  std::unique_ptr<TESDConnectionManager> manager;
  vx::TVXESDPlugin* plugin = nullptr;

  bool Start() {
    vx::TvxRef<vx::TVXESDPlugin> controller = vx::MakeRef<vx::TVXESDPlugin>();
    plugin = controller.get();
    manager = std::make_unique<TESDConnectionManager>(host.Port(), "BENCH", "registerPlugin", "{}",
                                                      vx::TvxRef<IESDConnectionDelegate>(plugin));
    if (!manager->Run() || !host.WaitForFrames(1)) return false;
    std::size_t expected = 1;
    for (int key = 0; key < kKeys; ++key) {
      const std::string action = KeyAction(key);
      plugin->WillAppearForAction(action, "K" + std::to_string(key), "DEV", nullptr);
      // getSettings, then the new key's picture and title; the others are unchanged.
      expected += 2 + (vx::IsGotoAction(action) ? 1 : 0);
    }
    return host.WaitForFrames(expected);
  }
};

void UpdateActions32(benchmark::State& state) {
  TInProcessPlugin fixture;
  if (!fixture.Start()) {
    state.SkipWithError("no link to the host");
    return;
  }
  // Nothing the keys show changes, so a refresh only compares and sends no frame.
  const std::size_t before = fixture.host.Frames();
  for (auto _ : state) fixture.plugin->UpdateActions();
  state.counters["frames"] = static_cast<double>(fixture.host.Frames() - before);
}

// CPU of the calling thread: choosing every picture and title and finding them unchanged.
void BM_UpdateActions32Keys(benchmark::State& state) {
  UpdateActions32(state);
}
BENCHMARK(BM_UpdateActions32Keys)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// CPU of the whole process, the link's writer and this host's reader included.
void BM_UpdateActions32KeysProcessCPU(benchmark::State& state) {
  UpdateActions32(state);
}
BENCHMARK(BM_UpdateActions32KeysProcessCPU)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Resident memory of the running plug-in once 32 keys are visible and drawn.
void BM_ResidentMemory32Keys(benchmark::State& state) {
  for (auto _ : state) {
    THost host;
    TPluginProcess plugin(PluginAt(host));
    if (plugin.Pid() <= 0 || !host.WaitForFrames(1)) {
      state.SkipWithError("the plug-in did not register");
      return;
    }
    std::size_t expected = 1;
    for (int key = 0; key < kKeys; ++key) {
      const std::string action = KeyAction(key);
      host.Send(KeyEvent("willAppear", "K" + std::to_string(key), action));
      expected += 2 + (vx::IsGotoAction(action) ? 1 : 0);
    }
    if (!host.WaitForFrames(expected)) {
      state.SkipWithError("frames went missing");
      return;
    }
    const auto rss =
        ProcField("\n" + ReadFile("/proc/" + std::to_string(plugin.Pid()) + "/status"), "VmRSS");
    state.counters["rss_kB"] = rss ? *rss * 1024 : -1.0;
  }
}
BENCHMARK(BM_ResidentMemory32Keys)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The controller and the link log every event; keep the figures readable.
int main(int argc, char** argv) {
  vx::SetDebugLogSink([](std::string_view) {});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
