// From a key press on the host link to its line at the presentation server:
// the real plug-in between a minimal host (a WebSocket server in this process)
// and a minimal remote-control server (a TCP server in this process), which it
// finds through the stand-in DNS-SD library and its network file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/VX.ESD.Plugin.h"
#include "uses/VX.JSON.h"
#include "uses/VX.JSONUtils.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(30);

// The host: sends frames, stamping the moment each is handed to the socket, and keeps
// count of the frames it receives.
class THost {
 public:
  THost() : FAcceptor(FIO, {asio::ip::make_address("127.0.0.1"), 0}) {
    FAcceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
      if (error) return;
      socket.set_option(tcp::no_delay(true));
      FSocket.emplace(std::move(socket));
      FSocket->async_accept([this](beast::error_code error) {
        if (error) return;
        FOpen = true;
        if (!FOutbox.empty()) Write();
        Read();
      });
    });
    FThread = std::thread([this] { FIO.run(); });
  }
  ~THost() {
    FIO.stop();
    FThread.join();
  }

  int Port() const { return FAcceptor.local_endpoint().port(); }

  // Queues a frame; with `stamp`, Stamp() then tells when it went to the socket.
  void Send(std::string text, bool stamp = false) {
    asio::post(FIO, [this, text = std::move(text), stamp]() mutable {
      FOutbox.push_back({std::move(text), stamp});
      if (FOpen && FOutbox.size() == 1) Write();
    });
  }
  Clock::time_point Stamp() {
    std::lock_guard guard(FLock);
    return FStamp;
  }

  bool WaitForFrames(std::size_t count) {
    std::unique_lock guard(FLock);
    return FChanged.wait_for(guard, kDeadline, [&] { return FFrames >= count; });
  }

 private:
  struct TOut {
    std::string Text;
    bool Stamp;
  };

  void Read() {
    FSocket->async_read(FBuffer, [this](beast::error_code error, std::size_t) {
      if (error) return;
      FBuffer.consume(FBuffer.size());
      {
        std::lock_guard guard(FLock);
        ++FFrames;
      }
      FChanged.notify_all();
      Read();
    });
  }
  void Write() {
    FSocket->text(true);
    if (FOutbox.front().Stamp) {
      std::lock_guard guard(FLock);
      FStamp = Clock::now();
    }
    FSocket->async_write(asio::buffer(FOutbox.front().Text),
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
  std::deque<TOut> FOutbox;
  bool FOpen = false;  // the handshake is done: frames may go out
  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::size_t FFrames = 0;
  Clock::time_point FStamp;
};

// The presentation server: pairs every client, answers each request with a status that
// allows control, and stamps the arrival of every "nextSlide" line.
class TServer {
 public:
  TServer() : FAcceptor(FIO, {asio::ip::make_address("127.0.0.1"), 0}) {
    Accept();
    FThread = std::thread([this] { FIO.run(); });
  }
  ~TServer() {
    FIO.stop();
    FThread.join();
  }

  int Port() const { return FAcceptor.local_endpoint().port(); }

  std::size_t Steps() {
    std::lock_guard guard(FLock);
    return FSteps.size();
  }
  // The arrival of the n-th "nextSlide" line (0-based), waiting for it.
  std::optional<Clock::time_point> WaitForStep(std::size_t index,
                                               std::chrono::milliseconds deadline) {
    std::unique_lock guard(FLock);
    if (!FChanged.wait_for(guard, deadline, [&] { return FSteps.size() > index; })) {
      return std::nullopt;
    }
    return FSteps[index];
  }

 private:
  struct TSession {
    explicit TSession(tcp::socket socket) : Socket(std::move(socket)) {}
    tcp::socket Socket;
    asio::streambuf Input;
    std::deque<std::string> Outbox;
  };

  void Accept() {
    FAcceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
      if (error) return;
      socket.set_option(tcp::no_delay(true));
      auto session = std::make_shared<TSession>(std::move(socket));
      Read(session);
      Accept();
    });
  }

  void Read(const std::shared_ptr<TSession>& session) {
    asio::async_read_until(session->Socket, session->Input, '\n',
                           [this, session](beast::error_code error, std::size_t length) {
                             if (error) return;
                             const auto now = Clock::now();
                             std::string line(length, '\0');
                             session->Input.sgetn(line.data(), length);
                             Answer(session, line, now);
                             Read(session);
                           });
  }

  void Answer(const std::shared_ptr<TSession>& session, const std::string& line,
              Clock::time_point arrival) {
    const auto message = vx::ParseJSONObject(line);
    if (!message) return;
    const std::string action = vx::GetJSONString(*message, "action");
    const std::string requestrev = vx::GetJSONString(*message, "requestrev");
    if (action == "nextSlide") {
      {
        std::lock_guard guard(FLock);
        FSteps.push_back(arrival);
      }
      FChanged.notify_all();
    }
    if (action == "connect") {
      Write(session, R"({"action":"connected"})");
      Write(session, R"({"action":"paired"})");
    }
    if (action == "heartbeat") {
      Write(session, R"({"action":"heartbeat"})");
      return;
    }
    // Revisions and image hash the client already has: it asks for no lists or pictures.
    Write(session, R"({"action":"status","logo":false,"black":false,"clear":false,"rectype":0,)"
                   R"("pres_rowid":"1","slide_rowid":"2","pres_no":"1","slide_no":"1",)"
                   R"("schedulerev":"-1","liverev":"-1","imagehash":"","permissions":1,)"
                   R"("requestrev":")" +
                       (requestrev.empty() ? std::string("0") : requestrev) + R"("})");
  }

  void Write(const std::shared_ptr<TSession>& session, std::string line) {
    session->Outbox.push_back(std::move(line) + "\r\n");
    if (session->Outbox.size() > 1) return;
    WriteNext(session);
  }
  void WriteNext(const std::shared_ptr<TSession>& session) {
    asio::async_write(session->Socket, asio::buffer(session->Outbox.front()),
                      [this, session](beast::error_code error, std::size_t) {
                        if (error) return;
                        session->Outbox.pop_front();
                        if (!session->Outbox.empty()) WriteNext(session);
                      });
  }

  asio::io_context FIO;
  tcp::acceptor FAcceptor;
  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<Clock::time_point> FSteps;
};

std::string ExecutableDir() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

// The plug-in with its own folders, finding `server` on the stand-in network.
class TPlugin {
 public:
  TPlugin(int hostPort, int serverPort) {
    char folder[] = "/tmp/keypress-bench-XXXXXX";
    FFolder = ::mkdtemp(folder);
    const std::string network = FFolder + "/network";
    std::ofstream(network) << "Bench\t127.0.0.1\t" << serverPort << "\n";
    const std::string exe = ExecutableDir() + "/Lyrabell.ESD.Plugin";
    std::vector<std::string> argv = {
        exe,
        "-port",
        std::to_string(hostPort),
        "-pluginUUID",
        "5B0D27A1C3E94F6A8D1B2C3D4E5F6A7B",
        "-registerEvent",
        "registerPlugin",
        "-info",
        R"({"application":{"platform":"linux"},"devices":[{"id":"DEV","name":"Stream Deck"}]})"};
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + FFolder,
                                    "XDG_DATA_HOME=" + FFolder + "/data",
                                    "LD_LIBRARY_PATH=" + ExecutableDir() + "/../fake-dnssd/network",
                                    "VX_FAKE_DNSSD_NETWORK=" + network};
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view name(*entry);
      if (!name.starts_with("XDG_") && !name.starts_with("LD_LIBRARY_PATH=")) {
        env.emplace_back(*entry);
      }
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
    if (posix_spawn(&FPid, exe.c_str(), &actions, nullptr, args.data(), vars.data()) != 0) {
      FPid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TPlugin() {
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      int status = 0;
      ::waitpid(FPid, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }
  pid_t Pid() const { return FPid; }

 private:
  pid_t FPid = -1;
  std::string FFolder;
};

std::string KeyEvent(const char* event, const char* context, const char* action) {
  return std::string(R"({"event":")") + event + R"(","action":")" + action + R"(","context":")" +
         context +
         R"(","device":"DEV","payload":{"settings":{},"coordinates":{"column":0,"row":0},)"
         R"("state":0,"isInMultiAction":false}})";
}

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
  TPlugin plugin(host.Port(), server.Port());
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
