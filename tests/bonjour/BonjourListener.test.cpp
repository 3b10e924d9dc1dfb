// Browsing and resolving through the stand-in DNS-SD library, whose replies
// arrive on pipes or sockets that the polling thread selects on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/bonjour/BonjourTestSupport.h"
#include "tests/support/TestSystem.h"
#include "uses/VX.Bonjour.h"
#include "uses/VX.Log.h"

namespace {

using vx::TvxBonjourListener;
using vx::TvxBonjourListenerBase;
using vx::TvxBonjourServiceItemRef;
using vx::test::PollingThreads;
using vx::test::PumpUntil;
using vxtest::CurrentThreadName;

constexpr uint32_t kAdd = vx::kDNSServiceFlagsAdd;
constexpr char kType[] = "_lybremote._tcp.";
constexpr char kDomain[] = "local.";

class BonjourListener : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FFake.Load())
        << "the stand-in DNS-SD library is not loaded; run through ctest, or with "
           "its folder " VX_FAKE_DNSSD_DIR "/avahi first in the library search";
    FListener = NewListener();
  }

  void TearDown() override {
    FListener.reset();
    // Answer what is still outstanding, so that every item is released.
    for (const char* name : {"A", "B"}) FFake.ResolveReply(name, -65537, "", 0);
    EXPECT_TRUE(PumpUntil([] { return PollingThreads() == 0; }))
        << "a polling thread outlived its last query";
    EXPECT_STREQ(FFake.Misuse(), "");
  }

  std::unique_ptr<TvxBonjourListener> NewListener() {
    auto listener = std::make_unique<TvxBonjourListener>();
    listener->SetDomain(kDomain);
    listener->SetServiceType(kType);
    listener->SetOnServicesChanged([this](TvxBonjourListenerBase*) { ++FChanged; });
    listener->SetOnBonjourRemoved(
        [this](TvxBonjourListenerBase*, const TvxBonjourServiceItemRef& Item) {
          std::lock_guard guard(FLock);
          FRemoved.push_back(Item);
        });
    listener->SetOnBonjourResolve(
        [this](TvxBonjourListenerBase*, const TvxBonjourServiceItemRef& Item) {
          std::lock_guard guard(FLock);
          FResolved.push_back(Item);
          FResolveThreads.push_back(CurrentThreadName());
        });
    return listener;
  }

  void Found(const char* name, uint32_t interfaceIndex = 1, const char* domain = kDomain) {
    ASSERT_EQ(FFake.BrowseReply(kAdd, interfaceIndex, 0, name, kType, domain), 1);
  }
  void Lost(const char* name, uint32_t interfaceIndex = 1) {
    ASSERT_EQ(FFake.BrowseReply(0, interfaceIndex, 0, name, kType, kDomain), 1);
  }
  bool WaitForItems(int count) {
    return PumpUntil([&] { return FListener->GetServiceItemCount() == count; });
  }
  size_t Resolves() {
    std::lock_guard guard(FLock);
    return FResolved.size();
  }
  size_t Removals() {
    std::lock_guard guard(FLock);
    return FRemoved.size();
  }

  vx::test::TFakeDnsSd FFake;
  std::unique_ptr<TvxBonjourListener> FListener;
  std::atomic<int> FChanged{0};
  std::mutex FLock;  // the lists below: the resolve event runs on the polling thread
  std::vector<TvxBonjourServiceItemRef> FRemoved;
  std::vector<TvxBonjourServiceItemRef> FResolved;
  std::vector<std::string> FResolveThreads;
};

TEST_F(BonjourListener, ActivatingTwiceStartsOneBrowse) {
  FListener->SetActive(true);
  FListener->SetActive(true);
  EXPECT_TRUE(FListener->Active());
  EXPECT_EQ(FFake.Stat("browse-calls"), 1);
  EXPECT_TRUE(PumpUntil([] { return PollingThreads() == 1; }));

  FListener->SetActive(false);
  EXPECT_FALSE(FListener->Active());
  EXPECT_EQ(FFake.Stat("browse-live"), 0);
}

TEST_F(BonjourListener, BrowseThatCannotStartLeavesItInactive) {
  FFake.FailNext("DNSServiceBrowse", -65537);
  FListener->SetActive(true);
  EXPECT_FALSE(FListener->Active());
  EXPECT_EQ(vx::TvxBonjourThread::ServiceCount(), 0);
  EXPECT_EQ(PollingThreads(), 0);
}

TEST_F(BonjourListener, TwoInterfacesGiveOneItem) {
  FListener->SetActive(true);
  Found("A", 2);
  Found("A", 3);
  Found("B", 2);  // replies are served in order: once B is listed, both A's were handled
  ASSERT_TRUE(WaitForItems(2));
  EXPECT_TRUE(PumpUntil([&] { return FChanged == 2; }));
  auto a = FListener->GetServiceItem(0);
  EXPECT_EQ(a->Name(), "A");
  EXPECT_EQ(dynamic_cast<vx::TvxBonjourServiceItemDNSSD&>(*a).InterfaceID(), 2u);

  // The resolve asks on the interface of the first report.
  a->Resolve(4000);
  EXPECT_EQ(FFake.ResolveInterface("A"), 2);

  // A removal on either interface removes it.
  Lost("A", 3);
  ASSERT_TRUE(WaitForItems(1));
  ASSERT_TRUE(PumpUntil([&] { return Removals() == 1; }));
  EXPECT_EQ(FRemoved[0].get(), a.get());
  EXPECT_EQ(FListener->GetServiceItem(0)->Name(), "B");
}

TEST_F(BonjourListener, FoundLostAndFoundAgainIsANewItem) {
  FListener->SetActive(true);
  Found("A");
  ASSERT_TRUE(PumpUntil([&] { return FChanged == 1; }));
  auto first = FListener->GetServiceItem(0);
  Lost("A");
  ASSERT_TRUE(PumpUntil([&] { return Removals() == 1; }));
  Found("A");
  ASSERT_TRUE(PumpUntil([&] { return FChanged == 2; }));
  auto second = FListener->GetServiceItem(0);
  ASSERT_TRUE(second);
  EXPECT_NE(second.get(), first.get());
  EXPECT_EQ(FListener->GetServiceItemCount(), 1);
}

// A service has at most one resolve query at a time: a second Resolve while one is
// pending waits for the same reply; one after the reply asks again.
TEST_F(BonjourListener, OneResolvePendsPerServiceAndEachReplyRaisesTheEvent) {
  FListener->SetActive(true);
  Found("A");
  ASSERT_TRUE(WaitForItems(1));
  auto item = FListener->GetServiceItem(0);
  item->Resolve(4000);
  item->Resolve(4000);
  EXPECT_EQ(FFake.Stat("resolve-calls"), 1);
  EXPECT_EQ(FFake.Stat("resolve-live"), 1);
  EXPECT_EQ(FFake.ResolveReply("A", 0, "studio.local.", 4316), 1);

  ASSERT_TRUE(PumpUntil([&] { return Resolves() == 1; }));
  EXPECT_EQ(FResolved[0].get(), item.get());
  EXPECT_EQ(FResolveThreads[0], "vxBojourThread");
  EXPECT_TRUE(item->Resolved());
  EXPECT_EQ(item->Address(), "studio");
  EXPECT_EQ(item->Port(), 4316);
  EXPECT_TRUE(item->WaitFor(0));
  EXPECT_TRUE(PumpUntil([&] { return FFake.Stat("resolve-live") == 0; }));

  // A resolved service resolves again when asked, and raises the event again.
  item->Resolve(4000);
  EXPECT_EQ(FFake.Stat("resolve-calls"), 2);
  EXPECT_EQ(FFake.ResolveReply("A", 0, "studio.local.", 4317), 1);
  ASSERT_TRUE(PumpUntil([&] { return Resolves() == 2; }));
  EXPECT_EQ(item->Port(), 4317);
}

// The service announced again, on another interface, while its resolve is pending: that
// query still answers, and nothing more is asked.
TEST_F(BonjourListener, ServiceAnnouncedAgainKeepsItsPendingResolve) {
  FListener->SetActive(true);
  Found("A", 2);
  ASSERT_TRUE(WaitForItems(1));
  auto item = FListener->GetServiceItem(0);
  item->Resolve(4000);
  ASSERT_EQ(FFake.Stat("resolve-calls"), 1);
  Found("A", 3);
  Found("B");
  ASSERT_TRUE(WaitForItems(2));  // replies come in order: the second report of A is handled
  item->Resolve(4000);
  EXPECT_EQ(FFake.Stat("resolve-calls"), 1);
  EXPECT_EQ(FFake.ResolveInterface("A"), 2);

  EXPECT_EQ(FFake.ResolveReply("A", 0, "studio.local.", 4316), 1);
  ASSERT_TRUE(PumpUntil([&] { return Resolves() == 1; }));
  EXPECT_EQ(item->Port(), 4316);
}

// Services that arrive one after another, each list change resolving every service not yet
// resolved (as the plug-in does): one query per service, not one per service per change.
TEST_F(BonjourListener, ListChangesAskOnceForEachUnresolvedService) {
  constexpr int kServices = 40;
  FListener->SetOnServicesChanged([this](TvxBonjourListenerBase* Sender) {
    ++FChanged;
    for (int32_t i = 0; i < Sender->GetServiceItemCount(); ++i) {
      if (const auto item = Sender->GetServiceItem(i); item && !item->Resolved()) {
        item->Resolve(4000);
      }
    }
  });
  FListener->SetActive(true);
  for (int i = 0; i < kServices; ++i) {
    Found(("S" + std::to_string(i)).c_str());
    ASSERT_TRUE(PumpUntil([&] { return FChanged == i + 1; }));
  }
  EXPECT_EQ(FFake.Stat("resolve-calls"), kServices);
  EXPECT_EQ(FFake.Stat("resolve-live"), kServices);
  for (int i = 0; i < kServices; ++i) {
    FFake.ResolveReply(("S" + std::to_string(i)).c_str(), 0, "h.local.", 1);
  }
  EXPECT_TRUE(PumpUntil([&] { return Resolves() == size_t(kServices); }));
  EXPECT_TRUE(PumpUntil([&] { return FFake.Stat("resolve-live") == 0; }));
}

TEST_F(BonjourListener, FailedResolveLeavesTheItemUnresolved) {
  FListener->SetActive(true);
  Found("A");
  ASSERT_TRUE(WaitForItems(1));
  auto item = FListener->GetServiceItem(0);
  item->DoResolved("old.local.", 1);
  ASSERT_EQ(Resolves(), 1u);

  item->Resolve(4000);
  EXPECT_FALSE(item->WaitFor(0));
  FFake.ResolveReply("A", -65537, "", 0);
  ASSERT_TRUE(item->WaitFor(20000));
  EXPECT_FALSE(item->Resolved());
  EXPECT_EQ(item->Address(), "");
  EXPECT_EQ(item->Port(), 0);
  EXPECT_EQ(Resolves(), 1u);
}

TEST_F(BonjourListener, ResolveThatFailsToStartKeepsNoReference) {
  FListener->SetActive(true);
  Found("A");
  ASSERT_TRUE(WaitForItems(1));
  auto item = FListener->GetServiceItem(0);
  FFake.FailNext("DNSServiceResolve", -65537);
  item->Resolve(4000);
  EXPECT_EQ(FFake.Stat("resolve-live"), 0);
  // The browse reply may still hold the item for a moment; once it lets go,
  // only the list and this test may.
  const auto references = [&] {
    const int32_t count = item->AddRef() - 1;
    item->Release();
    return count;
  };
  EXPECT_TRUE(PumpUntil([&] { return references() == 2; })) << references();
}

TEST_F(BonjourListener, ResolveAfterRemovalCompletesSilently) {
  FListener->SetActive(true);
  Found("A");
  ASSERT_TRUE(WaitForItems(1));
  vx::TvxRef<vx::TvxBonjourServiceItem> item(
      dynamic_cast<vx::TvxBonjourServiceItem*>(FListener->GetServiceItem(0).get()));
  item->Resolve(4000);
  Lost("A");
  ASSERT_TRUE(PumpUntil([&] { return Removals() == 1; }));
  FRemoved.clear();

  FFake.ResolveReply("A", 0, "studio.local.", 4316);
  ASSERT_TRUE(item->WaitFor(20000));
  EXPECT_TRUE(item->Resolved());
  EXPECT_EQ(item->Port(), 4316);
  EXPECT_EQ(Resolves(), 0u);
  // The reply released the item: this reference is the last.
  EXPECT_TRUE(PumpUntil([&] { return item->RefCount() == 1; }));
}

TEST_F(BonjourListener, PollingThreadEndsWithItsLastQueryAndStartsAgain) {
  FListener->SetActive(true);
  ASSERT_TRUE(PumpUntil([] { return PollingThreads() == 1; }));
  FListener->SetActive(false);
  EXPECT_EQ(vx::TvxBonjourThread::ServiceCount(), 0);
  ASSERT_TRUE(PumpUntil([] { return PollingThreads() == 0; }));

  FListener->SetActive(true);
  Found("A");
  ASSERT_TRUE(WaitForItems(1));
  EXPECT_EQ(PollingThreads(), 1);

  // The resolve reply unregisters the last query on the polling thread itself,
  // which then ends after its step.
  FListener->GetServiceItem(0)->Resolve(4000);
  FListener->SetActive(false);
  EXPECT_EQ(vx::TvxBonjourThread::ServiceCount(), 1);
  FFake.ResolveReply("A", 0, "studio.local.", 4316);
  ASSERT_TRUE(PumpUntil([] { return PollingThreads() == 0; }));
  EXPECT_EQ(vx::TvxBonjourThread::ServiceCount(), 0);

  FListener->SetActive(true);
  EXPECT_TRUE(PumpUntil([] { return PollingThreads() == 1; }));
}

TEST_F(BonjourListener, RepliesInSeveralPartsAreServedWithoutBlocking) {
  // Like Avahi's: each reply takes three process calls; the stand-in counts a
  // process call on a socket with nothing waiting (the real one would block).
  FFake.SetParts(3);
  FListener->SetActive(true);
  Found("A");
  Found("B");
  ASSERT_TRUE(WaitForItems(2));
  for (int i = 0; i < 2; ++i) FListener->GetServiceItem(i)->Resolve(4000);
  FFake.ResolveReply("A", 0, "a.local.", 1);
  FFake.ResolveReply("B", 0, "b.local.", 2);
  ASSERT_TRUE(PumpUntil([&] { return Resolves() == 2; }));
  FFake.SetParts(1);
}

TEST_F(BonjourListener, ResolveHandlerMayStartAnotherResolve) {
  std::atomic<int> calls{0};
  FListener->SetOnBonjourResolve(
      [&](TvxBonjourListenerBase*, const TvxBonjourServiceItemRef& Item) {
        if (++calls == 1) Item->Resolve(4000);
      });
  FListener->SetActive(true);
  Found("A");
  ASSERT_TRUE(WaitForItems(1));
  FListener->GetServiceItem(0)->Resolve(4000);
  FFake.ResolveReply("A", 0, "a.local.", 1);
  // The first query goes once its reply routine has returned.
  ASSERT_TRUE(PumpUntil(
      [&] { return FFake.Stat("resolve-calls") == 2 && FFake.Stat("resolve-live") == 1; }));
  EXPECT_EQ(FFake.ResolveReply("A", 0, "a.local.", 1), 1);
  EXPECT_TRUE(PumpUntil([&] { return calls == 2; }));
}

TEST_F(BonjourListener, ErrorInAHandlerIsLoggedAndPollingGoesOn) {
  std::mutex linesLock;
  std::vector<std::string> lines;
  vx::SetDebugLogSink([&](std::string_view line) {
    std::lock_guard guard(linesLock);
    lines.emplace_back(line);
  });
  FListener->SetOnBonjourResolve([](TvxBonjourListenerBase*, const TvxBonjourServiceItemRef&) {
    throw std::runtime_error("handler failed");
  });
  FListener->SetActive(true);
  Found("A");
  ASSERT_TRUE(WaitForItems(1));
  FListener->GetServiceItem(0)->Resolve(4000);
  FFake.ResolveReply("A", 0, "a.local.", 1);
  EXPECT_TRUE(PumpUntil([&] {
    std::lock_guard guard(linesLock);
    return std::find(lines.begin(), lines.end(), "vxBonjour thread exception: handler failed") !=
           lines.end();
  }));
  Found("B");
  EXPECT_TRUE(WaitForItems(2));
  vx::SetDebugLogSink({});
}

// Listeners come and go while replies keep arriving; the stand-in reports a
// reference deallocated while the polling thread serves it.
TEST_F(BonjourListener, ListenersReleasedWhileRepliesArrive) {
  std::atomic<bool> stop{false};
  std::thread replies([&] {
    for (int n = 0; !stop; ++n) {
      FFake.BrowseReply(n % 3 ? kAdd : 0, 1, 0, n % 2 ? "A" : "B", kType, kDomain);
      FFake.ResolveReply("A", 0, "a.local.", 1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  FListener->SetActive(true);
  for (int round = 0; round < 40; ++round) {
    auto listener = NewListener();
    listener->SetActive(true);
    vx::CheckSynchronize(5);
    if (auto item = listener->GetServiceItem(0)) item->Resolve(4000);
    if (round % 2) listener->SetActive(false);
  }
  stop = true;
  replies.join();
  FListener.reset();
  vx::CheckSynchronize(0);
}

// Queries whose sockets lie above the 1023 that select() can watch.
TEST_F(BonjourListener, QueryOnAHighDescriptorIsServed) {
  constexpr int kHigh = 1100;
  FListener->SetActive(true);
  Found("A");
  ASSERT_TRUE(WaitForItems(1));
  // Fill every free descriptor below kHigh, so that the resolve's socket lands above.
  vxtest::TLowDescriptorsTaken low(kHigh);
  if (!low.Missing().empty()) GTEST_SKIP() << low.Missing();
  FListener->GetServiceItem(0)->Resolve(4000);
  low.Release();

  FFake.ResolveReply("A", 0, "a.local.", 1);
  EXPECT_TRUE(PumpUntil([&] { return Resolves() == 1; }));
}

// More queries than one select() set holds: every resolve is answered and
// every removal is seen.
TEST_F(BonjourListener, ManyServicesAreAllResolvedAndRemoved) {
  constexpr int kServices = 300;
  std::vector<std::string> names;
  for (int i = 0; i < kServices; ++i) names.push_back("S" + std::to_string(i));
  FListener->SetActive(true);
  for (const std::string& name : names) Found(name.c_str());
  ASSERT_TRUE(WaitForItems(kServices));
  for (int i = 0; i < kServices; ++i) FListener->GetServiceItem(i)->Resolve(4000);
  ASSERT_EQ(FFake.Stat("resolve-live"), kServices);

  for (const std::string& name : names) FFake.ResolveReply(name.c_str(), 0, "h.local.", 1);
  EXPECT_TRUE(PumpUntil([&] { return Resolves() == size_t(kServices); }));
  for (const std::string& name : names) Lost(name.c_str());
  EXPECT_TRUE(PumpUntil([&] { return Removals() == size_t(kServices); }));
  EXPECT_EQ(FListener->GetServiceItemCount(), 0);
  EXPECT_EQ(FFake.Stat("resolve-live"), 0);
}

// Without the library: browsing never starts and no thread is created.
TEST(BonjourListenerDeathTest, WithoutTheLibraryStaysInactive) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  vxtest::SearchLibrariesIn(VX_FAKE_DNSSD_DIR "/unloadable");
  EXPECT_EXIT(
      {
        TvxBonjourListener listener;
        listener.SetDomain(kDomain);
        listener.SetServiceType(kType);
        listener.SetActive(true);
        std::_Exit(!listener.Active() && !vx::BonjourApiLoaded() && PollingThreads() == 0 &&
                           vx::TvxBonjourThread::ServiceCount() == 0
                       ? 0
                       : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
