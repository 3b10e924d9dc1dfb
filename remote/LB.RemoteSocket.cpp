/*
 * Reads from a TCP socket, either blocking without limit or for at most a given time. A return of
 * 0 is not the end of the stream: it means an empty buffer or nothing read in time, while a lost
 * link is raised as an exception.
 */
#include "remote/LB.RemoteSocket.h"

#include <boost/asio/buffer.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>

namespace vx {

namespace asio = boost::asio;

size_t TvxSocketByteSource::ReadSome(std::span<uint8_t> buffer, uint32_t timeoutMS) {
  if (!FSocket.is_open()) throw EvxConnectionClosed("The connection is closed.");
  if (buffer.empty()) return 0;
  boost::system::error_code error;
  size_t count = 0;
  if (timeoutMS == kRSWaitInfinite) {
    count = FSocket.read_some(asio::buffer(buffer.data(), buffer.size()), error);
  } else {
    bool done = false;
    FSocket.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                            [&](const boost::system::error_code& result, size_t read) {
                              error = result;
                              count = read;
                              done = true;
                            });
    // A context that has run out of work stays stopped, and run_for would return at once. With the
    // read as its only work, run_for ends when the read completes, not at the full limit.
    FContext.restart();
    FContext.run_for(std::chrono::milliseconds(timeoutMS));
    if (!done) {
      // The cancelled read still completes (with whatever arrived meanwhile).
      boost::system::error_code ignored;
      FSocket.cancel(ignored);
      FContext.restart();
      // The handler writes to this call's local variables, so it must have run before the method
      // returns.
      while (!done && FContext.run_one() > 0) {
      }
    }
    if (!done || error == asio::error::operation_aborted) return 0;
  }
  if (error == asio::error::eof) {
    Close();
    throw EvxConnectionClosed("The connection was closed by the peer.");
  }
  if (error) {
    Close();
    throw boost::system::system_error(error);
  }
  return count;
}

void TvxSocketByteSource::Close() {
  boost::system::error_code ignored;
  FSocket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  FSocket.close(ignored);
}

}  // namespace vx
