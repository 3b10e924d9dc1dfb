/*
 * Serves a single WebSocket client on a thread of its own: accept and handshake, a wait for the
 * resume flag, then reads until the link ends. The flag, the frames and the end mark are shared
 * with the test under one lock. Because nothing is read before resuming, the end is not noticed
 * before then either.
 */
#include "tests/support/StalledHost.h"

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "tests/support/NodeTool.h"

namespace vxtest {

TStalledHost::TStalledHost() : FAcceptor(FIo) {
  namespace net = boost::asio;
  FAcceptor.open(net::ip::tcp::v4());
  // Set before listening, so that the accepted connection inherits the small buffer.
  FAcceptor.set_option(net::socket_base::receive_buffer_size(16 * 1024));
  FAcceptor.bind({net::ip::make_address("127.0.0.1"), 0});
  FAcceptor.listen();
  FPort = FAcceptor.local_endpoint().port();
  FThread = std::thread([this] { Serve(); });
}

TStalledHost::~TStalledHost() {
  // Without this the thread could still be waiting for the flag, and the join would not return.
  Resume();
  FThread.join();
}

void TStalledHost::Resume() {
  std::lock_guard lock(FLock);
  FResumed = true;
  FChanged.notify_all();
}

std::vector<std::string> TStalledHost::WaitForFrames(std::size_t count) {
  std::unique_lock lock(FLock);
  FChanged.wait_for(lock, kWaitDeadline, [&] { return FFrames.size() >= count; });
  return FFrames;
}

bool TStalledHost::WaitForEnd() {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, kWaitDeadline, [&] { return FEnded; });
}

void TStalledHost::Serve() {
  namespace beast = boost::beast;
  // A failed accept or handshake leaves ec set, which skips the reading but still reports the end.
  boost::system::error_code ec;
  boost::asio::ip::tcp::socket socket(FIo);
  FAcceptor.accept(socket, ec);
  beast::websocket::stream<boost::asio::ip::tcp::socket> stream(std::move(socket));
  if (!ec) stream.accept(ec);
  {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return FResumed; });
  }
  stream.read_message_max(64 * 1024 * 1024);
  while (!ec) {
    beast::flat_buffer buffer;
    stream.read(buffer, ec);
    if (ec) break;
    std::lock_guard lock(FLock);
    FFrames.push_back(beast::buffers_to_string(buffer.data()));
    FChanged.notify_all();
  }
  std::lock_guard lock(FLock);
  FEnded = true;
  FChanged.notify_all();
}

}  // namespace vxtest
