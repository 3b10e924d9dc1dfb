// Discovery against the real avahi-daemon on the loopback interface, through
// Avahi's DNS-SD library. The test starts the daemon when it is not running
// (scripts/avahi-up); the last user of what was started stops it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/bonjour/BonjourTestSupport.h"
#include "tests/support/AvahiPublisher.h"
#include "uses/VX.Bonjour.h"

// libdbus, under Avahi's library, takes its global lock and then a connection's
// lock while it opens the connection, and the two the other way round when it
// closes it. A connection is opened on the main thread (DNSServiceResolve) and
// closed on the polling thread (DNSServiceRefDeallocate after the reply); the
// close cannot overlap the opening, so ThreadSanitizer's report of the order is
// suppressed for libdbus alone.
extern "C" const char* __tsan_default_suppressions() {
  return "deadlock:libdbus-1.so.3\n";
}

namespace {

using vx::TvxBonjourListener;
using vx::TvxBonjourListenerBase;
using vx::TvxBonjourServiceItemRef;
using vx::test::PumpUntil;

class BonjourAvahi : public testing::Test {
 protected:
  void SetUp() override {
    std::string output;
    if (vx::test::RunCommand(FOwner + " " VX_SOURCE_DIR "/scripts/avahi-up", output) != 0) {
      GTEST_SKIP() << "avahi-daemon cannot start on this machine:\n" << output;
    }
    FStarted = true;
    ASSERT_TRUE(vx::BonjourApiLoaded()) << "Avahi's DNS-SD library (libdns_sd.so.1) is missing";
    void* library = dlopen("libdns_sd.so.1", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    const bool standIn = dlsym(library, "FakeDnsSdStat") != nullptr;
    dlclose(library);
    ASSERT_FALSE(standIn) << "the stand-in library was loaded instead of Avahi's";
  }

  void TearDown() override {
    if (!FStarted) return;
    std::string output;
    vx::test::RunCommand(FOwner + " " VX_SOURCE_DIR "/scripts/avahi-down", output);
  }

  // The test process is the user of the daemons; the last user stops them.
  const std::string FOwner = "VX_AVAHI_OWNER=" + std::to_string(getpid());
  bool FStarted = false;
};

TEST_F(BonjourAvahi, PublishedServerIsFoundResolvedAndRemoved) {
  const std::string name = "vx-test-" + std::to_string(getpid());
  const int port = 40000 + getpid() % 20000;
  char host[256] = {};
  gethostname(host, sizeof(host) - 1);
  const std::string shortHost = std::string(host).substr(0, std::string(host).find('.'));

  std::mutex lock;
  std::vector<std::string> resolved, removed;
  auto listener = std::make_unique<TvxBonjourListener>();
  listener->SetDomain("local.");
  listener->SetServiceType("_lybremote._tcp.");
  // As the plug-in does: resolve what is not resolved yet.
  listener->SetOnServicesChanged([](TvxBonjourListenerBase* Sender) {
    for (int i = 0; i < Sender->GetServiceItemCount(); ++i) {
      auto item = Sender->GetServiceItem(i);
      if (item && !item->Resolved()) item->Resolve(4000);
    }
  });
  listener->SetOnBonjourResolve([&](TvxBonjourListenerBase*, const TvxBonjourServiceItemRef& Item) {
    std::lock_guard guard(lock);
    resolved.push_back(Item->Name() + " " + Item->Address() + " " + std::to_string(Item->Port()));
  });
  listener->SetOnBonjourRemoved([&](TvxBonjourListenerBase*, const TvxBonjourServiceItemRef& Item) {
    std::lock_guard guard(lock);
    removed.push_back(Item->Name());
  });
  listener->SetActive(true);
  ASSERT_TRUE(listener->Active());

  vx::test::TAvahiPublisher publisher(name, "_lybremote._tcp", port);
  ASSERT_TRUE(publisher.WaitEstablished(30)) << publisher.Output();

  const std::string expected = name + " " + shortHost + " " + std::to_string(port);
  EXPECT_TRUE(PumpUntil(
      [&] {
        std::lock_guard guard(lock);
        return std::find(resolved.begin(), resolved.end(), expected) != resolved.end();
      },
      30))
      << "expected the resolve \"" << expected << "\"";
  auto item = listener->GetServiceItem(name, "local.", "_lybremote._tcp.");
  ASSERT_TRUE(item);

  publisher.Stop();
  EXPECT_TRUE(PumpUntil(
      [&] {
        std::lock_guard guard(lock);
        return std::find(removed.begin(), removed.end(), name) != removed.end();
      },
      30));
  EXPECT_FALSE(listener->GetServiceItem(name, "local.", "_lybremote._tcp."));

  listener.reset();
  EXPECT_TRUE(PumpUntil([] { return vx::test::PollingThreads() == 0; }));
}

}  // namespace
