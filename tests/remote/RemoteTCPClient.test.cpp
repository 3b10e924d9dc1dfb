// The TCP link's name lookups, with the system resolver replaced by one the test
// controls: a lookup that hangs, names that exist only with ".local", a name that
// exists both as given and with ".local" on different machines, and addresses that
// must never reach a resolver.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "remote/LB.RemoteTCPClient.h"

using namespace vx;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Names ending in "slow" hang until released; "box.local" and "fast" are the
// loopback address; "twin" is the loopback address too, but answers only once
// "twin.local" (another machine) was asked or a while has passed, so a lookup of
// both at once would take the wrong one; anything else is unknown at once. Every
// name asked for is noted.
struct TResolver {
  std::mutex Lock;
  std::condition_variable Released;
  bool Release = false;
  int Hanging = 0;
  std::vector<std::string> Asked;

  std::vector<std::string> Lookup(const std::string& host) {
    {
      std::lock_guard guard(Lock);
      Asked.push_back(host);
      Released.notify_all();
    }
    if (host == "twin") {
      std::unique_lock lock(Lock);
      Released.wait_for(lock, std::chrono::milliseconds(500), [&] {
        return std::find(Asked.begin(), Asked.end(), "twin.local") != Asked.end();
      });
      return {"127.0.0.1"};
    }
    if (host == "twin.local") return {"127.0.0.2"};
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

  std::vector<std::string> TakeAsked() {
    std::lock_guard guard(Lock);
    return std::exchange(Asked, {});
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
      {"fast", true},      {"box", true},  // only "box.local" is known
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

// ".local" is asked for only when the name as given is not found: a name that is found
// as given never loses to the machine of the same name with ".local".
TEST(RemoteTCPClient, LocalIsTriedOnlyWhenTheNameIsNotFound) {
  asio::io_context context;
  // Only 127.0.0.1 listens; "twin.local" is 127.0.0.2.
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const uint16_t port = acceptor.local_endpoint().port();
  auto resolver = std::make_shared<TResolver>();
  TvxRemoteTCPClient client(4000,
                            [resolver](const std::string& host) { return resolver->Lookup(host); });
  struct Case {
    const char* host;
    bool connects;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"twin", true, {"twin"}},
      {"box", true, {"box", "box.local"}},
      {"other", false, {"other", "other.local"}},
      {"box.example", false, {"box.example"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    client.SetTarget(c.host, port);
    EXPECT_EQ(client.Connect(), c.connects);
    EXPECT_EQ(resolver->TakeAsked(), c.asked);
  }
  resolver->ReleaseAll();
}

// A host that is an address is connected to as written, never looked up: a resolver
// reads "010" as octal 8 and "127.1" as 127.0.0.1. Whatever else ends in a number is
// refused without a lookup.
TEST(RemoteTCPClient, AnAddressIsConnectedToAsWrittenWithoutALookup) {
  asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address_v4("127.0.0.10"), 0));
  const uint16_t port = acceptor.local_endpoint().port();
  auto resolver = std::make_shared<TResolver>();
  TvxRemoteTCPClient client(4000,
                            [resolver](const std::string& host) { return resolver->Lookup(host); });
  struct Case {
    const char* host;
    bool connects;
  };
  const Case cases[] = {
      {"127.0.0.10", true},   {"127.0.0.010", true},  {"127.000.000.0010", true},
      {"127.0.0.8", false},   {"127.10", false},      {"127.0.10", false},
      {"2130706442", false},  {"0x7f.0.0.10", false}, {"127.0.0.0xa", false},
      {"127.0.0.10.", false}, {"127.0.0.266", false}, {"1.127.0.0.10", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    client.SetTarget(c.host, port);
    EXPECT_EQ(client.Connect(), c.connects);
    EXPECT_TRUE(resolver->TakeAsked().empty());
  }
  // The system's resolver is never asked either.
  TvxRemoteTCPClient system(4000);
  system.SetTarget("127.0.0.010", port);
  EXPECT_TRUE(system.Connect());
  system.SetTarget("127.10", port);
  EXPECT_FALSE(system.Connect());
  resolver->ReleaseAll();
}

struct HostCase {
  const char* host;
  TvxHostKind kind;
  const char* text;  // as the link uses it
};

TEST(RemoteTCPClient, HostsReadAsNamesAddressesOrNeither) {
  const HostCase cases[] = {
      {"stage", TvxHostKind::Name, "stage"},
      {"Stage.example.org.", TvxHostKind::Name, "Stage.example.org."},
      {"123.example", TvxHostKind::Name, "123.example"},
      {"1.2.3.4x", TvxHostKind::Name, "1.2.3.4x"},
      {"0xbox", TvxHostKind::Name, "0xbox"},
      {"192.168.1.10", TvxHostKind::Address, "192.168.1.10"},
      {"192.168.001.010", TvxHostKind::Address, "192.168.1.10"},
      {"0.0.0.0", TvxHostKind::Address, "0.0.0.0"},
      {"255.255.255.255", TvxHostKind::Address, "255.255.255.255"},
      {"::1", TvxHostKind::Address, "::1"},
      {"FE80:0:0:0:0:0:0:0001", TvxHostKind::Address, "fe80::1"},
      {"::ffff:192.168.001.010", TvxHostKind::Address, "::ffff:192.168.1.10"},
      {"127.1", TvxHostKind::Invalid, ""},
      {"2130706433", TvxHostKind::Invalid, ""},
      {"0x7f000001", TvxHostKind::Invalid, ""},
      {"0x7f.0.0.1", TvxHostKind::Invalid, ""},
      {"example.0x1", TvxHostKind::Invalid, ""},
      {"1.2.3.4.", TvxHostKind::Invalid, ""},
      {"1.2.3.256", TvxHostKind::Invalid, ""},
      {"1..3.4", TvxHostKind::Invalid, ""},
      {":", TvxHostKind::Invalid, ""},
      {"1:2:3", TvxHostKind::Invalid, ""},
      {"::1%1", TvxHostKind::Invalid, ""},
      {"::ffff:127.1", TvxHostKind::Invalid, ""},
      {"1.2::3", TvxHostKind::Invalid, ""},
      {"zz::1", TvxHostKind::Invalid, ""},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.host);
    const TvxHost host = ReadHost(c.host);
    EXPECT_EQ(host.Kind, c.kind);
    EXPECT_EQ(host.Text, c.text);
  }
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
