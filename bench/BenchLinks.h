// The two ends of the key path for the benchmarks that run a plug-in process: a
// minimal host (a WebSocket server) and a minimal presentation server (a TCP server
// with one JSON object per line), each on its own thread in the benchmark process,
// and the plug-in process itself with a folder of its own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "uses/VX.JSON.h"
#include "uses/VX.JSONUtils.h"

extern char** environ;

namespace vxbench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

inline constexpr auto kDeadline = std::chrono::seconds(30);

// The host: sends frames, stamping the moment each is handed to the socket, keeps count
// of the frames it receives and the arrival of the first (the registration), and answers
// each request for a key's settings with empty settings, as the host does.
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
  THost(const THost&) = delete;
  THost& operator=(const THost&) = delete;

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

  bool WaitForFrames(std::size_t count, std::chrono::milliseconds deadline = kDeadline) {
    std::unique_lock guard(FLock);
    return FChanged.wait_for(guard, deadline, [&] { return FFrames >= count; });
  }
  // The arrival of the first frame, once there was one.
  std::optional<Clock::time_point> FirstFrame() {
    std::lock_guard guard(FLock);
    return FFrames ? std::optional(FFirstFrame) : std::nullopt;
  }
  std::size_t Frames() {
    std::lock_guard guard(FLock);
    return FFrames;
  }
  // What a "getSettings" for the key answers (a JSON object); {} for other keys. The
  // answer names the key's action, as the host's does.
  void SetSettings(const std::string& context, std::string settings, std::string action = {}) {
    std::lock_guard guard(FLock);
    FSettings[context] = {std::move(settings), std::move(action)};
  }

  // Called on the host's thread with each frame received, and its arrival.
  using TObserver = std::function<void(std::string_view, Clock::time_point)>;
  void Observe(TObserver observer) {
    std::lock_guard guard(FLock);
    FObserver = std::move(observer);
  }

  // Waits until no frame has come for `quiet`.
  void WaitForQuiet(std::chrono::milliseconds quiet) {
    std::size_t seen = Frames();
    for (const auto until = Clock::now() + kDeadline; Clock::now() < until;) {
      std::this_thread::sleep_for(quiet);
      const std::size_t now = Frames();
      if (now == seen) return;
      seen = now;
    }
  }

 private:
  struct TOut {
    std::string Text;
    bool Stamp;
  };

  void Read() {
    FSocket->async_read(FBuffer, [this](beast::error_code error, std::size_t) {
      if (error) return;
      const auto now = Clock::now();
      const std::string_view text(static_cast<const char*>(FBuffer.data().data()), FBuffer.size());
      // Pictures are long; a request for settings is short.
      if (text.size() < 512 && text.find("\"getSettings\"") != std::string_view::npos) {
        AnswerSettings(text);
      }
      TObserver observer;
      {
        std::lock_guard guard(FLock);
        if (FFrames++ == 0) FFirstFrame = now;
        observer = FObserver;
      }
      if (observer) observer(text, now);
      FBuffer.consume(FBuffer.size());
      FChanged.notify_all();
      Read();
    });
  }
  void AnswerSettings(std::string_view request) {
    const auto message = vx::ParseJSONObject(request);
    if (!message) return;
    const std::string context = vx::GetJSONString(*message, "context");
    TSettings settings{"{}", {}};
    {
      std::lock_guard guard(FLock);
      if (const auto stored = FSettings.find(context); stored != FSettings.end()) {
        settings = stored->second;
      }
    }
    const std::string action =
        settings.Action.empty() ? std::string() : R"("action":")" + settings.Action + R"(",)";
    FOutbox.push_back({R"({"event":"didReceiveSettings",)" + action + R"("context":")" + context +
                           R"(","device":"DEV","payload":{"settings":)" + settings.Settings + "}}",
                       false});
    if (FOutbox.size() == 1) Write();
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
  Clock::time_point FFirstFrame;
  Clock::time_point FStamp;
  struct TSettings {
    std::string Settings, Action;
  };
  std::map<std::string, TSettings> FSettings;
  TObserver FObserver;
};

// The presentation server: pairs every client, answers each request with a status that
// allows control, and stamps the arrival of every "nextSlide" line. Given an output picture
// (JPEG), every step also changes the output, and "getCurrentImage" gets that picture.
// ChangeOutput puts another picture on the output, with its own hash, and tells the newest
// client at once; the moment each picture's bytes are handed to the socket is stamped.
class TServer {
 public:
  explicit TServer(std::vector<uint8_t> outputPicture = {})
      : FOutputPicture(std::move(outputPicture)),
        FAcceptor(FIO, {asio::ip::make_address("127.0.0.1"), 0}) {
    Accept();
    FThread = std::thread([this] { FIO.run(); });
  }
  ~TServer() {
    FIO.stop();
    FThread.join();
  }
  TServer(const TServer&) = delete;
  TServer& operator=(const TServer&) = delete;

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

  std::size_t Statuses() {
    std::lock_guard guard(FLock);
    return FStatuses.size();
  }
  // The arrival of the n-th "status" line (0-based), a screen key's wish, waiting for it.
  std::optional<Clock::time_point> WaitForStatus(std::size_t index,
                                                 std::chrono::milliseconds deadline) {
    std::unique_lock guard(FLock);
    if (!FChanged.wait_for(guard, deadline, [&] { return FStatuses.size() > index; })) {
      return std::nullopt;
    }
    return FStatuses[index];
  }

  void ChangeOutput(std::vector<uint8_t> picture) {
    asio::post(FIO, [this, picture = std::move(picture)]() mutable {
      FOutputPicture = std::move(picture);
      ++FOutput;
      if (const auto session = FNewest.lock()) {
        Write(session, Status(session->RequestRev));
      }
    });
  }
  // When the n-th picture sent (0-based) was handed to the socket, waiting for it.
  std::optional<Clock::time_point> WaitForPictureSent(std::size_t index,
                                                      std::chrono::milliseconds deadline) {
    std::unique_lock guard(FLock);
    if (!FChanged.wait_for(guard, deadline, [&] { return FPicturesSent.size() > index; })) {
      return std::nullopt;
    }
    return FPicturesSent[index];
  }
  std::size_t PicturesSent() {
    std::lock_guard guard(FLock);
    return FPicturesSent.size();
  }

  // The black screen as the operator switches it: every client is told at once.
  void PushBlack(bool black) {
    FBlack = black;
    asio::post(FIO, [this] {
      for (const std::weak_ptr<TSession>& weak : FSessions) {
        if (const auto session = weak.lock()) Write(session, Status(session->RequestRev));
      }
    });
  }
  bool Black() const { return FBlack; }
  // Closes every client's connection, as a server that fails does, and tells when.
  Clock::time_point CloseSessions() {
    std::promise<Clock::time_point> closed;
    asio::post(FIO, [this, &closed] {
      for (const std::weak_ptr<TSession>& weak : FSessions) {
        if (const auto session = weak.lock()) {
          beast::error_code ignored;
          session->Socket.close(ignored);
        }
      }
      FSessions.clear();
      closed.set_value(Clock::now());
    });
    return closed.get_future().get();
  }

 private:
  struct TOut {
    std::string Bytes;
    bool Picture = false;
  };
  struct TSession {
    explicit TSession(tcp::socket socket) : Socket(std::move(socket)) {}
    tcp::socket Socket;
    asio::streambuf Input;
    std::deque<TOut> Outbox;
    std::string RequestRev = "0";
  };

  void Accept() {
    FAcceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
      if (error) return;
      socket.set_option(tcp::no_delay(true));
      auto session = std::make_shared<TSession>(std::move(socket));
      FNewest = session;
      FSessions.push_back(session);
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
    // Every status tells the client the last request it has seen, as a server does.
    if (const std::string rev = vx::GetJSONString(*message, "requestrev"); !rev.empty()) {
      session->RequestRev = rev;
    }
    if (action == "nextSlide") {
      {
        std::lock_guard guard(FLock);
        FSteps.push_back(arrival);
      }
      FChanged.notify_all();
      if (!FOutputPicture.empty()) ++FOutput;
    }
    if (action == "status") {
      {
        std::lock_guard guard(FLock);
        FStatuses.push_back(arrival);
      }
      FChanged.notify_all();
    }
    if (action == "getCurrentImage" && !FOutputPicture.empty()) {
      std::string line = R"({"action":"currentImage","rectype":0,"pres_rowid":"1",)"
                         R"("slide_rowid":"2","title":"","content":"","revision":"1",)"
                         R"("imagehash":")" +
                         OutputHash() + R"(","size":)" + std::to_string(FOutputPicture.size()) +
                         R"(,"label_bkcolor":"0","label_txcolor":"0","clientdatauid":""})";
      line += "\r\n";
      line.append(FOutputPicture.begin(), FOutputPicture.end());
      WriteRaw(session, std::move(line), true);
      return;
    }
    if (action == "connect") {
      Write(session, R"({"action":"connected"})");
      Write(session, R"({"action":"paired"})");
    }
    // A wished status switches the black screen, as a server does.
    if (action == "status" && message->Find("black")) {
      FBlack = message->Find("black")->AsBoolean();
    }
    if (action == "heartbeat") {
      Write(session, R"({"action":"heartbeat"})");
      return;
    }
    // Revisions the client already has: it asks for no lists; without an output picture,
    // no pictures either.
    Write(session, Status(session->RequestRev));
  }

  std::string Status(const std::string& requestrev) const {
    return std::string(R"({"action":"status","logo":false,"black":)") +
           (FBlack ? "true" : "false") +
           R"(,"clear":false,"rectype":0,"pres_rowid":"1","slide_rowid":"2","pres_no":"1",)"
           R"("slide_no":"1","schedulerev":"-1","liverev":"-1","imagehash":")" +
           OutputHash() + R"(","permissions":1,"requestrev":")" + requestrev + R"("})";
  }

  std::string OutputHash() const {
    if (FOutputPicture.empty()) return {};
    char hash[41];
    std::snprintf(hash, sizeof hash, "%040llx", static_cast<unsigned long long>(FOutput));
    return hash;
  }

  void Write(const std::shared_ptr<TSession>& session, std::string line) {
    WriteRaw(session, std::move(line) + "\r\n");
  }
  void WriteRaw(const std::shared_ptr<TSession>& session, std::string bytes, bool picture = false) {
    session->Outbox.push_back({std::move(bytes), picture});
    if (session->Outbox.size() > 1) return;
    WriteNext(session);
  }
  void WriteNext(const std::shared_ptr<TSession>& session) {
    asio::async_write(session->Socket, asio::buffer(session->Outbox.front().Bytes),
                      [this, session](beast::error_code error, std::size_t) {
                        if (error) return;
                        if (session->Outbox.front().Picture) {
                          const auto now = Clock::now();
                          {
                            std::lock_guard guard(FLock);
                            FPicturesSent.push_back(now);
                          }
                          FChanged.notify_all();
                        }
                        session->Outbox.pop_front();
                        if (!session->Outbox.empty()) WriteNext(session);
                      });
  }

  std::vector<uint8_t> FOutputPicture;  // on the server's thread only, as the two below
  uint64_t FOutput = 1;                 // the output's number
  std::weak_ptr<TSession> FNewest;
  std::vector<std::weak_ptr<TSession>> FSessions;  // on the server's thread only
  std::atomic<bool> FBlack{false};
  asio::io_context FIO;
  tcp::acceptor FAcceptor;
  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<Clock::time_point> FSteps;
  std::vector<Clock::time_point> FStatuses;
  std::vector<Clock::time_point> FPicturesSent;
};

inline std::string ExecutableDir() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

// A plug-in process (ours or the floor) started as the host starts it, with its own
// folders, finding the server listed in the network file of the stand-in DNS-SD library;
// without a server port it keeps the machine's DNS-SD library.
// `wrapper` goes before the executable (a profiler); `stderrPath` receives its stderr.
class TPluginProcess {
 public:
  struct TOptions {
    std::string Executable;
    int HostPort = 0;
    int ServerPort = 0;
    std::vector<std::string> Wrapper = {};
    bool KeepFolder = false;
  };

  explicit TPluginProcess(const TOptions& options) : FKeep(options.KeepFolder) {
    char folder[] = "/tmp/plugin-bench-XXXXXX";
    FFolder = ::mkdtemp(folder);
    std::vector<std::string> argv = options.Wrapper;
    for (const std::string& arg :
         {options.Executable, std::string("-port"), std::to_string(options.HostPort),
          std::string("-pluginUUID"), std::string("5B0D27A1C3E94F6A8D1B2C3D4E5F6A7B"),
          std::string("-registerEvent"), std::string("registerPlugin"), std::string("-info"),
          std::string(R"({"application":{"platform":"linux"},)"
                      R"("devices":[{"id":"DEV","name":"Stream Deck"}]})")}) {
      argv.push_back(arg);
    }
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + FFolder,
                                    "XDG_DATA_HOME=" + FFolder + "/data"};
    const bool standIn = options.ServerPort != 0;
    if (standIn) {
      const std::string network = FFolder + "/network";
      std::ofstream(network) << "Bench\t127.0.0.1\t" << options.ServerPort << "\n";
      env.push_back("LD_LIBRARY_PATH=" + ExecutableDir() + "/../fake-dnssd/network");
      env.push_back("VX_FAKE_DNSSD_NETWORK=" + network);
    }
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view name(*entry);
      if (!name.starts_with("XDG_") && !(standIn && name.starts_with("LD_LIBRARY_PATH="))) {
        env.emplace_back(*entry);
      }
    }
    std::vector<char*> args, vars;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) vars.push_back(e.data());
    vars.push_back(nullptr);
    const std::string stderrPath = StderrPath();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, ExecutableDir().c_str());
    FStarted = Clock::now();
    if (posix_spawnp(&FPid, args[0], &actions, nullptr, args.data(), vars.data()) != 0) {
      FPid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TPluginProcess() {
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      int status = 0;
      ::waitpid(FPid, &status, 0);
    }
    if (FKeep) return;
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }
  TPluginProcess(const TPluginProcess&) = delete;
  TPluginProcess& operator=(const TPluginProcess&) = delete;

  pid_t Pid() const { return FPid; }
  Clock::time_point Started() const { return FStarted; }
  std::string StderrPath() const { return FFolder + "/stderr.log"; }

 private:
  pid_t FPid = -1;
  std::string FFolder;
  bool FKeep;
  Clock::time_point FStarted;
};

inline std::string KeyEvent(std::string_view event, std::string_view context,
                            std::string_view action, int column = 0, int row = 0,
                            std::string_view settings = "{}") {
  std::string text = R"({"event":")";
  text += event;
  text += R"(","action":")";
  text += action;
  text += R"(","context":")";
  text += context;
  text += R"(","device":"DEV","payload":{"settings":)";
  text += settings;
  text += R"(,"coordinates":{"column":)";
  text += std::to_string(column);
  text += R"(,"row":)";
  text += std::to_string(row);
  text += R"(},"state":0,"isInMultiAction":false}})";
  return text;
}

}  // namespace vxbench
