// The TCP link's name lookups, with the system resolver replaced by one the test
// controls: a lookup that hangs and names that exist only with ".local".
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remote/LB.RemoteTCPClient.h"

using namespace vx;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Names ending in "slow" hang until released; "box.local" and "fast" are the
// loopback address; anything else is unknown at once.
struct TResolver {
  std::mutex Lock;
  std::condition_variable Released;
  bool Release = false;
  int Hanging = 0;

  std::vector<std::string> Lookup(const std::string& host) {
    if (host.ends_with("slow")) {
      std::unique_lock lock(Lock);
      ++Hanging;
      Released.wait(lock, [&] { return Release; });
      --Hanging;
      Released.notify_all();
      return {};
    }
    if (host == "box.local" || host == "fast") return {"127.0.0.1"};
    return {};
  }

  // The hanging lookups end before the test does.
  void ReleaseAll() {
    std::unique_lock lock(Lock);
    Release = true;
    Released.notify_all();
    Released.wait(lock, [&] { return Hanging == 0; });
  }
};

TEST(RemoteTCPClient, EveryAttemptGetsItsOwnLookups) {
  asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const uint16_t port = acceptor.local_endpoint().port();
  auto resolver = std::make_shared<TResolver>();
  TvxRemoteTCPClient client(1000,
                            [resolver](const std::string& host) { return resolver->Lookup(host); });

  // A lookup that never ends costs its own attempt only.
  client.SetTarget("very.slow", port);
  EXPECT_FALSE(client.Connect());
  struct Case {
    const char* host;
    bool connects;
  };
  const Case cases[] = {
      {"fast", true},      {"box", true},  // only "box.local" is known: asked for at the same time
      {"box.slow", false},                 // a dotted name gets no ".local"
      {"other", false},    {"fast", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    client.SetTarget(c.host, port);
    EXPECT_EQ(client.Connect(), c.connects);
  }
  resolver->ReleaseAll();
}

// Abort ends an attempt that waits for a lookup.
TEST(RemoteTCPClient, AbortEndsTheLookupWait) {
  auto resolver = std::make_shared<TResolver>();
  TvxRemoteTCPClient client(kRSWaitInfinite - 1,
                            [resolver](const std::string& host) { return resolver->Lookup(host); });
  client.SetTarget("slow", 1);
  std::thread aborter([&] {
    for (;;) {
      std::lock_guard guard(resolver->Lock);
      if (resolver->Hanging > 0) break;
    }
    client.Abort();
  });
  EXPECT_FALSE(client.Connect());  // without the abort it would outlast the test
  aborter.join();
  resolver->ReleaseAll();
}

}  // namespace
