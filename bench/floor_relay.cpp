// The floor of the key path: a process started as the host starts a plug-in that loads
// the DNS-SD library, registers on the host link, finds the server through the library,
// and turns every keyDown frame into a request line. It does nothing else, so its
// figures are what the path itself costs on this machine.
#include <dlfcn.h>
#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "uses/VX.BonjourApi.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// The callbacks fill this through their context pointer, and FindServer takes an empty Name or a
// zero Port to mean that no answer has come yet.
struct TFound {
  std::string Name;
  std::string Host;
  uint16_t Port = 0;  // host order
};

// F has to match the library's C signature, since the cast checks nothing; a missing symbol gives
// null, which FindServer tests before the first call.
template <class F>
F Bind(void* library, const char* name) {
  return reinterpret_cast<F>(dlsym(library, name));
}

// Browses until one service is found and resolves it; false when the library fails.
bool FindServer(void* library, TFound& found) {
  const auto browse = Bind<vx::TDNSServiceBrowseFn>(library, "DNSServiceBrowse");
  const auto resolve = Bind<vx::TDNSServiceResolveFn>(library, "DNSServiceResolve");
  const auto process = Bind<vx::TDNSServiceProcessResultFn>(library, "DNSServiceProcessResult");
  const auto release = Bind<vx::TDNSServiceRefDeallocateFn>(library, "DNSServiceRefDeallocate");
  const auto socketOf = Bind<int (*)(vx::TDNSServiceRef)>(library, "DNSServiceRefSockFD");
  if (!browse || !resolve || !process || !release || !socketOf) return false;

  // The library runs its callbacks inside process(), so on this thread, and done() can read found
  // without a lock. Testing done() first avoids blocking when the answer is already there; the
  // poll itself has no time limit.
  const auto await = [&](vx::TDNSServiceRef query, auto done) {
    while (!done()) {
      pollfd wait{socketOf(query), POLLIN, 0};
      if (::poll(&wait, 1, -1) < 0 || process(query) != vx::kDNSServiceErr_NoError) return false;
    }
    return true;
  };

  vx::TDNSServiceRef query = nullptr;
  if (browse(
          &query, 0, 0, "_lybremote._tcp", nullptr,
          [](vx::TDNSServiceRef, vx::TDNSServiceFlags flags, uint32_t, vx::TDNSServiceErrorType,
             const char* name, const char*, const char*, void* context) {
            // Removals come through this same callback without the Add flag, and must not be taken
            // for a server.
            if (flags & vx::kDNSServiceFlagsAdd) static_cast<TFound*>(context)->Name = name;
          },
          &found) != vx::kDNSServiceErr_NoError) {
    return false;
  }
  bool ok = await(query, [&] { return !found.Name.empty(); });
  // Released before ok is looked at, so a failed wait gives the browse back too.
  release(query);
  if (!ok) return false;

  query = nullptr;
  if (resolve(
          &query, 0, 0, found.Name.c_str(), "_lybremote._tcp", "local.",
          [](vx::TDNSServiceRef, vx::TDNSServiceFlags, uint32_t, vx::TDNSServiceErrorType,
             const char*, const char* host, uint16_t port, uint16_t, const unsigned char*,
             void* context) {
            auto& found = *static_cast<TFound*>(context);
            found.Host = host;
            // The port comes in network order, so the bytes are swapped for a little-endian
            // machine: 8080 is 0x1F90, arrives as 0x901F, and 0x1F << 8 | 0x90 gives 0x1F90 again.
            found.Port = static_cast<uint16_t>((port & 0xFF) << 8 | port >> 8);
          },
          &found) != vx::kDNSServiceErr_NoError) {
    return false;
  }
  // The callback sets Host just before Port, so a nonzero port means that both are there.
  ok = await(query, [&] { return found.Port != 0; });
  release(query);
  return ok;
}

const char* Option(int argc, char** argv, std::string_view name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (name == argv[i]) return argv[i + 1];
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  void* library = dlopen("libdns_sd.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!library) return 1;

  asio::io_context io;
  const auto loopback = asio::ip::make_address("127.0.0.1");
  beast::websocket::stream<tcp::socket> host(io);
  beast::error_code error;
  host.next_layer().connect(
      {loopback, static_cast<unsigned short>(std::atoi(Option(argc, argv, "-port")))}, error);
  if (error) return 1;
  host.next_layer().set_option(tcp::no_delay(true));
  host.handshake("127.0.0.1", "/", error);
  if (error) return 1;
  host.text(true);
  // The frame is {"event":"<-registerEvent>","uuid":"<-pluginUUID>"}, with both values put in
  // unescaped. It goes out before the server is looked for, so the search does not count towards
  // the time to registration.
  host.write(asio::buffer(std::string(R"({"event":")") + Option(argc, argv, "-registerEvent") +
                          R"(","uuid":")" + Option(argc, argv, "-pluginUUID") + "\"}"),
             error);
  if (error) return 1;

  TFound found;
  if (!FindServer(library, found)) return 1;
  tcp::socket server(io);
  server.connect({asio::ip::make_address(found.Host, error), found.Port}, error);
  if (error) return 1;
  // Without this, Nagle's algorithm could hold a short request line back until the previous one is
  // acknowledged, and the wait would show up as key latency.
  server.set_option(tcp::no_delay(true));
  asio::write(server, asio::buffer(std::string_view("{\"action\":\"connect\"}\r\n")), error);
  // The server's answers, read and dropped.
  std::thread drain([&server] {
    char data[4096];
    beast::error_code error;
    // Unread answers would fill the socket buffers and could stall the server's sends. read_some
    // returns 0 on a close or an error, which ends the thread.
    while (server.read_some(asio::buffer(data), error) > 0) {
    }
  });
  drain.detach();

  beast::flat_buffer buffer;
  char line[64];
  // Counts every host frame, not just presses, so the numbers sent rise with gaps: a keyDown as
  // frame 35 sends 35, its keyUp is 36, and the next keyDown sends 37.
  for (unsigned revision = 1;; ++revision) {
    host.read(buffer, error);
    if (error) return 0;
    const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
    if (text.find("\"keyDown\"") != std::string_view::npos) {
      // A ten-digit revision makes a line of 50 characters, which fits the 64 bytes with its
      // terminator, so length is the number of characters really in the buffer.
      const int length = std::snprintf(
          line, sizeof line, "{\"action\":\"nextSlide\",\"requestrev\":\"%u\"}\r\n", revision);
      asio::write(server, asio::buffer(line, static_cast<std::size_t>(length)), error);
      if (error) return 0;
    }
    // read() appends to the buffer, so a keyDown left in it would be found again with every later
    // frame.
    buffer.consume(buffer.size());
  }
}
