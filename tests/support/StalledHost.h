// A Stream Deck host for tests of the link's outbox: it completes the WebSocket
// handshake on a free port of 127.0.0.1 and then reads nothing until resumed, with a
// small receive buffer, so that frames soon wait in the plug-in's outbox.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vxtest {

class TStalledHost {
 public:
  TStalledHost();
  // The plug-in's link must be closed first.
  ~TStalledHost();
  TStalledHost(const TStalledHost&) = delete;
  TStalledHost& operator=(const TStalledHost&) = delete;

  int Port() const { return FPort; }

  void Resume();

  // The frames read so far, the first one first, once `count` arrived or the deadline
  // passed.
  std::vector<std::string> WaitForFrames(std::size_t count);

  // True once the link has ended, false when the deadline passed first.
  bool WaitForEnd();

 private:
  void Serve();

  boost::asio::io_context FIo;
  boost::asio::ip::tcp::acceptor FAcceptor;
  int FPort = 0;
  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FResumed = false;
  bool FEnded = false;
  std::vector<std::string> FFrames;
};

}  // namespace vxtest
