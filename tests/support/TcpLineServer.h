// A loopback TCP peer for tests that stands in for a line-based server: it accepts
// connections one after another (a new one replaces the current), keeps every line it
// receives (parsed as JSON where possible) and writes whatever the test hands it.
// Its own thread does all socket work; the test's thread waits on what it recorded.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "uses/VX.JSON.h"

namespace vxtest {

class TTcpLineServer {
 public:
  struct TLine {
    int Connection;         // 1 for the first connection accepted, and so on
    std::string Raw;        // without CR LF
    vx::TvxJSONValue JSON;  // null when the line is not JSON
  };
  using TPredicate = std::function<bool(const TLine& line)>;
  // Answers a received line with the bytes it returns (nothing when empty). Runs on
  // the server's thread.
  using TResponder = std::function<std::string(const TLine& line)>;

  // Listens on 127.0.0.1 on a free port.
  TTcpLineServer();
  ~TTcpLineServer();
  TTcpLineServer(const TTcpLineServer&) = delete;
  TTcpLineServer& operator=(const TTcpLineServer&) = delete;

  uint16_t Port() const { return FPort; }

  // Connections accepted so far; waits until there are at least `count`.
  int Connections() const;
  bool WaitForConnections(int count, std::chrono::milliseconds deadline);
  // Whether the current connection's peer has closed its side.
  bool WaitForPeerClosed(std::chrono::milliseconds deadline);

  // Writes to the current connection; false when there is none.
  bool Send(std::string_view bytes);
  bool SendJSON(const vx::TvxJSONValue& message);  // compact, then CR LF
  bool SendLine(std::string_view line);            // then CR LF
  // Closes the current connection (FIN).
  void CloseClient();
  // Ends only the sending side (FIN), so the peer's own close is still seen.
  void ShutdownSend();
  void SetResponder(TResponder responder);

  std::vector<TLine> Lines() const;
  // The first line so far, or within `deadline`, that matches.
  std::optional<TLine> WaitForLine(const TPredicate& predicate, std::chrono::milliseconds deadline);
  int CountLines(const TPredicate& predicate) const;
  // Waits until at least `count` lines match.
  bool WaitForCount(const TPredicate& predicate, int count, std::chrono::milliseconds deadline);

 private:
  using TSocket = boost::asio::ip::tcp::socket;

  void Accept();
  void Read(std::shared_ptr<TSocket> client, int connection);
  void TakeBytes(std::string_view bytes, int connection);
  // Runs `work` on the server's thread and waits for it.
  template <class Work>
  auto OnServerThread(Work&& work);
  // On the server's thread.
  bool Write(std::string_view bytes);

  boost::asio::io_context FIo;
  boost::asio::ip::tcp::acceptor FAcceptor{FIo};
  std::shared_ptr<TSocket> FClient;  // the server's thread only
  uint16_t FPort = 0;
  std::thread FThread;

  mutable std::mutex FLock;  // guards the fields below
  std::condition_variable FChanged;
  int FConnections = 0;
  bool FPeerClosed = false;
  std::string FPartial;
  std::vector<TLine> FLines;
  TResponder FResponder;
};

// Predicate: a JSON line whose "action" is `action` (optionally on one connection).
TTcpLineServer::TPredicate IsAction(std::string action, int connection = 0);

}  // namespace vxtest
