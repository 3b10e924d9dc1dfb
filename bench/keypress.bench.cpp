// From a key press on the host link to its line at the presentation server:
// the real plug-in between a minimal host (a WebSocket server in this process)
// and a minimal remote-control server (a TCP server in this process), which it
// finds through the stand-in DNS-SD library and its network file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchLinks.h"
#include "plugin/VX.ESD.Plugin.h"

namespace {

using namespace vxbench;

// Presses the next-slide key `state` times, each after the last has settled, and reports
// the time from the frame leaving the host to its line reaching the server.
void MeasureKeyPresses(benchmark::State& state, THost& host, TServer& server) {
  std::vector<double> samples;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let the last refresh end
    const std::size_t index = server.Steps();
    host.Send(KeyEvent("keyDown", "NEXT", vx::kActionNextSlide), true);
    const auto arrived = server.WaitForStep(index, std::chrono::seconds(5));
    if (!arrived) {
      state.SkipWithError("a key press got no line at the server");
      return;
    }
    const Clock::time_point pressed = host.Stamp();
    host.Send(KeyEvent("keyUp", "NEXT", vx::kActionNextSlide));
    const double seconds = std::chrono::duration<double>(*arrived - pressed).count();
    samples.push_back(seconds * 1e6);
    state.SetIterationTime(seconds);
  }
  std::sort(samples.begin(), samples.end());
  const auto percentile = [&samples](double p) {
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(p * samples.size()))];
  };
  state.counters["p50_us"] = percentile(0.50);
  state.counters["p90_us"] = percentile(0.90);
  state.counters["p99_us"] = percentile(0.99);
  state.counters["max_us"] = samples.back();
}

void BM_KeyPressToServerLine(benchmark::State& state) {
  TServer server;
  THost host;
  TPluginProcess::TOptions options;
  options.Executable = ExecutableDir() + "/Lyrabell.ESD.Plugin";
  options.HostPort = host.Port();
  options.ServerPort = server.Port();
  TPluginProcess plugin(options);
  if (plugin.Pid() <= 0 || !host.WaitForFrames(1)) {
    state.SkipWithError("the plug-in did not register");
    return;
  }
  host.Send(R"({"event":"deviceDidConnect","device":"DEV","deviceInfo":{"name":"Stream Deck"}})");
  host.Send(KeyEvent("willAppear", "LB", vx::kActionLB));
  host.Send(KeyEvent("willAppear", "NEXT", vx::kActionNextSlide));

  // Connect with the LB key once the server is listed, then wait until a step gets through.
  bool ready = false;
  for (const auto until = Clock::now() + kDeadline; !ready && Clock::now() < until;) {
    host.Send(KeyEvent("keyDown", "LB", vx::kActionLB));
    for (int tries = 0; tries < 10 && !ready; ++tries) {
      host.Send(KeyEvent("keyDown", "NEXT", vx::kActionNextSlide));
      ready = server.WaitForStep(0, std::chrono::milliseconds(100)).has_value();
    }
  }
  if (!ready) {
    state.SkipWithError("the plug-in did not connect to the server");
    return;
  }
  MeasureKeyPresses(state, host, server);
}
BENCHMARK(BM_KeyPressToServerLine)
    ->UseManualTime()
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);

// The floor of the same path on the same machine at the same time: a relay thread that
// does nothing but turn each key-down frame into a line.
class TRelay {
 public:
  TRelay(int hostPort, int serverPort) : FHost(FIO), FServer(FIO) {
    const auto loopback = asio::ip::make_address("127.0.0.1");
    FHost.next_layer().connect({loopback, static_cast<unsigned short>(hostPort)});
    FHost.next_layer().set_option(tcp::no_delay(true));
    FHost.handshake("127.0.0.1", "/");
    FServer.connect({loopback, static_cast<unsigned short>(serverPort)});
    FServer.set_option(tcp::no_delay(true));
    FRelay = std::thread([this] { Relay(); });
    FDrain = std::thread([this] { Drain(); });
  }
  ~TRelay() {
    ::shutdown(FHost.next_layer().native_handle(), SHUT_RDWR);
    ::shutdown(FServer.native_handle(), SHUT_RDWR);
    FRelay.join();
    FDrain.join();
  }

 private:
  void Relay() {
    beast::flat_buffer buffer;
    beast::error_code error;
    const std::string line = "{\"action\":\"nextSlide\",\"requestrev\":0}\r\n";
    for (;;) {
      FHost.read(buffer, error);
      if (error) return;
      const bool keyDown =
          beast::buffers_to_string(buffer.data()).find("keyDown") != std::string::npos;
      buffer.consume(buffer.size());
      if (keyDown) asio::write(FServer, asio::buffer(line), error);
    }
  }
  // The server's answers, read and dropped.
  void Drain() {
    char data[4096];
    beast::error_code error;
    while (FServer.read_some(asio::buffer(data), error) > 0) {
    }
  }

  asio::io_context FIO;
  websocket::stream<tcp::socket> FHost;
  tcp::socket FServer;
  std::thread FRelay;
  std::thread FDrain;
};

void BM_MinimalRelayFloor(benchmark::State& state) {
  TServer server;
  THost host;
  TRelay relay(host.Port(), server.Port());
  MeasureKeyPresses(state, host, server);
}
BENCHMARK(BM_MinimalRelayFloor)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
