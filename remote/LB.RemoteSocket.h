// The input side of a TCP connection to the remote-control server for the line
// reader: a Boost.Asio socket read with a time limit. Used by the thread that owns
// the socket and its I/O context, which no other thread runs.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "remote/LB.RemoteServerData.h"

namespace vx {

class TvxSocketByteSource : public IvxByteSource {
 public:
  TvxSocketByteSource(boost::asio::io_context& context, boost::asio::ip::tcp::socket& socket)
      : FContext(context), FSocket(socket) {}

  // A closed or broken link closes the socket before the error is raised, so the
  // owner sees it as no longer open.
  size_t ReadSome(std::span<uint8_t> buffer, uint32_t timeoutMS) override;
  void Close() override;

 private:
  boost::asio::io_context& FContext;
  boost::asio::ip::tcp::socket& FSocket;
};

}  // namespace vx
