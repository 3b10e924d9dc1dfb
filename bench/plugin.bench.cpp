// Start-up time, key refresh cost and resident memory of the plug-in, measured
// against a minimal host: a WebSocket server on 127.0.0.1 in this process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/VX.ESD.Plugin.h"
#include "streamdeck/ESDConnectionManager.h"
#include "uses/VX.Log.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto kDeadline = std::chrono::seconds(30);

// One host connection: keeps every text frame the plug-in sends, sends frames on request.
class TBenchHost {
 public:
  TBenchHost() : FAcceptor(FIO, {asio::ip::make_address("127.0.0.1"), 0}) {
    FAcceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
      if (error) return;
      FSocket.emplace(std::move(socket));
      FSocket->async_accept([this](beast::error_code error) {
        if (!error) Read();
      });
    });
    FThread = std::thread([this] { FIO.run(); });
  }
  ~TBenchHost() {
    FIO.stop();
    FThread.join();
  }

  int Port() const { return FAcceptor.local_endpoint().port(); }

  void Send(std::string text) {
    asio::post(FIO, [this, text = std::move(text)]() mutable {
      FOutbox.push_back(std::move(text));
      if (FOutbox.size() == 1) Write();
    });
  }

  // Waits until `count` frames have arrived; false on time-out.
  bool WaitForFrames(std::size_t count) {
    std::unique_lock guard(FLock);
    return FChanged.wait_for(guard, kDeadline, [&] { return FFrames.size() >= count; });
  }
  std::size_t FrameCount() {
    std::lock_guard guard(FLock);
    return FFrames.size();
  }
  std::string Frame(std::size_t index) {
    std::lock_guard guard(FLock);
    return FFrames.at(index);
  }
  // When the first frame arrived.
  std::chrono::steady_clock::time_point FirstFrameTime() {
    std::lock_guard guard(FLock);
    return FFirstFrame;
  }

 private:
  void Read() {
    FSocket->async_read(FBuffer, [this](beast::error_code error, std::size_t) {
      if (error) return;
      {
        std::lock_guard guard(FLock);
        if (FFrames.empty()) FFirstFrame = std::chrono::steady_clock::now();
        FFrames.push_back(beast::buffers_to_string(FBuffer.data()));
      }
      FBuffer.consume(FBuffer.size());
      FChanged.notify_all();
      Read();
    });
  }
  void Write() {
    if (!FSocket) return;
    FSocket->text(true);
    FSocket->async_write(asio::buffer(FOutbox.front()),
                         [this](beast::error_code error, std::size_t) {
                           if (error) return;
                           FOutbox.pop_front();
                           if (!FOutbox.empty()) Write();
                         });
  }

  asio::io_context FIO;
  tcp::acceptor FAcceptor;
  std::optional<websocket::stream<tcp::socket>> FSocket;
  beast::flat_buffer FBuffer;
  std::deque<std::string> FOutbox;
  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FFrames;
  std::chrono::steady_clock::time_point FFirstFrame;
};

std::string ExecutableDir() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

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

// The plug-in as a child process with its own lock folder; ended with SIGTERM.
class TPluginProcess {
 public:
  explicit TPluginProcess(int port) {
    char folder[] = "/tmp/plugin-bench-XXXXXX";
    FRuntimeDir = ::mkdtemp(folder);
    const std::string exe = ExecutableDir() + "/Lyrabell.ESD.Plugin";
    std::vector<std::string> argv = {
        exe,
        "-port",
        std::to_string(port),
        "-pluginUUID",
        "5B0D27A1C3E94F6A8D1B2C3D4E5F6A7B",
        "-registerEvent",
        "registerPlugin",
        "-info",
        R"({"application":{"font":"ui-sans-serif","platform":"linux"},)"
        R"("devices":[{"id":"6E6F-11EC","name":"Stream Deck"}]})"};
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + FRuntimeDir};
    for (char** entry = environ; *entry; ++entry) {
      if (!std::string_view(*entry).starts_with("XDG_RUNTIME_DIR=")) env.emplace_back(*entry);
    }
    std::vector<char*> args, vars;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) vars.push_back(e.data());
    vars.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, ExecutableDir().c_str());
    if (posix_spawn(&FPid, exe.c_str(), &actions, nullptr, args.data(), vars.data()) != 0)
      FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TPluginProcess() {
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      int status = 0;
      ::waitpid(FPid, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(FRuntimeDir, ignored);
  }
  pid_t Pid() const { return FPid; }

  // Resident set size in kB from /proc.
  long ResidentKB() const {
    std::ifstream status("/proc/" + std::to_string(FPid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
  }

 private:
  pid_t FPid = -1;
  std::string FRuntimeDir;
};

// From the start of the process to its registration frame arriving at the host.
void BM_StartToRegistration(benchmark::State& state) {
  for (auto _ : state) {
    TBenchHost host;
    const auto start = std::chrono::steady_clock::now();
    TPluginProcess plugin(host.Port());
    if (plugin.Pid() <= 0 || !host.WaitForFrames(1)) {
      state.SkipWithError("the plug-in did not register");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(host.FirstFrameTime() - start).count());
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
  TBenchHost host;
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
  const std::size_t before = fixture.host.FrameCount();
  for (auto _ : state) fixture.plugin->UpdateActions();
  state.counters["frames"] = static_cast<double>(fixture.host.FrameCount() - before);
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
    TBenchHost host;
    TPluginProcess plugin(host.Port());
    if (plugin.Pid() <= 0 || !host.WaitForFrames(1)) {
      state.SkipWithError("the plug-in did not register");
      return;
    }
    std::size_t expected = 1;
    for (int key = 0; key < kKeys; ++key) {
      const std::string action = KeyAction(key);
      host.Send(
          R"({"event":"willAppear","action":")" + action + R"(","context":"K)" +
          std::to_string(key) +
          R"(","device":"6E6F-11EC","payload":{"settings":{},"coordinates":{"column":0,"row":0},"state":0,"isInMultiAction":false}})");
      expected += 2 + (vx::IsGotoAction(action) ? 1 : 0);
    }
    if (!host.WaitForFrames(expected)) {
      state.SkipWithError("frames went missing");
      return;
    }
    state.counters["rss_kB"] = static_cast<double>(plugin.ResidentKB());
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
