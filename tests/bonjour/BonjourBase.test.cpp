// The service list and its events, without any DNS-SD traffic: items are made
// and resolved by hand, as the polling thread would.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/bonjour/BonjourTestSupport.h"
#include "uses/VX.Bonjour.h"

namespace {

using vx::MakeRef;
using vx::TvxBonjourListener;
using vx::TvxBonjourListenerBase;
using vx::TvxBonjourServiceItemDNSSD;
using vx::TvxBonjourServiceItemRef;

// Stateless object whose only use is its address: the lookup by object needs two distinct
// instances to tell apart.
struct TObject : vx::TvxInterfacedObject, vx::IvxUnknown {
  VX_IMPLEMENT_REFCOUNT
};

// Each handler appends a line to one vector, so a test can compare the exact events, their order
// and their number in a single check. The vector has no lock because these tests start no thread:
// handlers run inside the call that raises them or inside RunQueued.
class BonjourListBase : public testing::Test {
 protected:
  void SetUp() override {
    FListener = std::make_unique<TvxBonjourListener>();
    FListener->SetOnServicesChanged([this](TvxBonjourListenerBase* Sender) {
      EXPECT_EQ(Sender, FListener.get());
      FEvents.push_back("changed");
    });
    FListener->SetOnServicesChanged2(
        [this](TvxBonjourListenerBase*) { FEvents.push_back("changed2"); });
    FListener->SetOnBonjourRemoved(
        [this](TvxBonjourListenerBase*, const TvxBonjourServiceItemRef& Item) {
          FEvents.push_back("removed " + Item->Name());
        });
    FListener->SetOnBonjourResolve(
        [this](TvxBonjourListenerBase*, const TvxBonjourServiceItemRef& Item) {
          FEvents.push_back("resolved " + Item->Name());
        });
  }

  // Makes an item that names the listener but is not yet in its list; a test lists it with
  // AddServiceItem. The defaults let a test vary the name alone.
  vx::TvxRef<TvxBonjourServiceItemDNSSD> NewItem(const std::string& name,
                                                 const std::string& domain = "local.",
                                                 const std::string& type = "_lybremote._tcp.") {
    return MakeRef<TvxBonjourServiceItemDNSSD>(FListener.get(), domain, name, type, 1);
  }

  // Runs queued notices until CheckSynchronize returns false, so a notice queued while another one
  // runs is delivered too. An expectation that nothing happened means little before this call.
  void RunQueued() {
    while (vx::CheckSynchronize(0)) {
    }
  }

  std::unique_ptr<TvxBonjourListener> FListener;
  std::vector<std::string> FEvents;
};

TEST_F(BonjourListBase, AddsEachItemOnceAndQueuesOneNotice) {
  auto item = NewItem("A");
  EXPECT_TRUE(FListener->AddServiceItem(item, true));
  // The same item again is refused and queues nothing, so the two calls give just one "changed"
  // and "changed2" pair below.
  EXPECT_FALSE(FListener->AddServiceItem(item, true));
  EXPECT_TRUE(FEvents.empty()) << "the notice runs from the main thread's queue";
  RunQueued();
  EXPECT_EQ(FEvents, (std::vector<std::string>{"changed", "changed2"}));
  EXPECT_EQ(FListener->GetServiceItemCount(), 1);
  EXPECT_EQ(item->Listener(), FListener.get());
}

TEST_F(BonjourListBase, WithoutDoneAddsAndDeletesSilently) {
  auto item = NewItem("A");
  EXPECT_TRUE(FListener->AddServiceItem(item, false));
  EXPECT_TRUE(FListener->DeleteServiceItem(item, false));
  // The item has already left the list, so this returns false, and even with true as the second
  // argument no removal is reported.
  EXPECT_FALSE(FListener->DeleteServiceItem(item, true));
  RunQueued();
  EXPECT_TRUE(FEvents.empty());
  EXPECT_EQ(FListener->GetServiceItemCount(), 0);
}

TEST_F(BonjourListBase, DeletedItemIsDetachedAndReportedOnce) {
  auto item = NewItem("A");
  FListener->AddServiceItem(item, false);
  EXPECT_TRUE(FListener->DeleteServiceItem(item, true));
  // Detaching happens within DeleteServiceItem, before the queued removal notice has run.
  EXPECT_EQ(item->Listener(), nullptr);
  // A resolve that completes after the removal updates the item and tells nobody.
  item->DoResolved("host.local.", 4316);
  EXPECT_TRUE(item->Resolved());
  EXPECT_TRUE(item->WaitFor(0));
  RunQueued();
  EXPECT_EQ(FEvents, (std::vector<std::string>{"removed A"}));
}

// Leaves two kinds of notice pending, a list change for A and a removal for B, then destroys the
// listener before the queue runs.
TEST_F(BonjourListBase, ReleasedListenerRunsNoQueuedNotice) {
  FListener->AddServiceItem(NewItem("A"), true);
  auto item = NewItem("B");
  FListener->AddServiceItem(item, false);
  FListener->DeleteServiceItem(item, true);
  FListener.reset();
  RunQueued();
  EXPECT_TRUE(FEvents.empty());
}

TEST_F(BonjourListBase, ReleasedListenerDetachesItsItems) {
  auto item = NewItem("A");
  FListener->AddServiceItem(item, false);
  FListener.reset();
  EXPECT_EQ(item->Listener(), nullptr);
  // The list's reference is gone and `item` holds the last one.
  EXPECT_EQ(item->RefCount(), 1);
  item->DoResolved("host", 1);  // must not reach the released listener
}

TEST_F(BonjourListBase, GetServiceItemByIndexNameAndObject) {
  auto a = NewItem("Alpha", "local.", "_lybremote._tcp.");
  auto b = NewItem("Beta", "local.", "_lybremote._tcp.");
  FListener->AddServiceItem(a, false);
  FListener->AddServiceItem(b, false);

  EXPECT_EQ(FListener->GetServiceItem(1).get(), b.get());
  // An index equal to the count gives an empty reference, while a negative one throws, so a caller
  // looping by index must test what it gets.
  EXPECT_EQ(FListener->GetServiceItem(2).get(), nullptr);
  EXPECT_THROW(FListener->GetServiceItem(-1), std::out_of_range);

  struct TLookup {
    const char *name, *domain, *type;
    bool found;
  };
  const TLookup kLookups[] = {
      {"Beta", "local.", "_lybremote._tcp.", true},
      {"bETA", "LOCAL.", "_LYBREMOTE._TCP.", true},  // ASCII case is ignored
      {"Beta", "local", "_lybremote._tcp.", false},
      {"Beta", "local.", "_other._tcp.", false},
      {"", "local.", "_lybremote._tcp.", false},
  };
  for (const TLookup& l : kLookups) {
    SCOPED_TRACE(std::string(l.name) + " " + l.domain + " " + l.type);
    auto found = FListener->GetServiceItem(std::string_view(l.name), l.domain, l.type);
    EXPECT_EQ(found.get(), l.found ? b.get() : nullptr);
  }

  auto object = MakeRef<TObject>();
  b->SetIInterfacePtr(vx::TvxRef<vx::IvxUnknown>(object.get()));
  EXPECT_EQ(FListener->GetServiceItem(vx::TvxRef<vx::IvxUnknown>(object.get())).get(), b.get());
  // `object` is still alive here, so the temporary cannot share its address and the lookup has to
  // miss.
  EXPECT_EQ(FListener->GetServiceItem(vx::TvxRef<vx::IvxUnknown>(MakeRef<TObject>().get())).get(),
            nullptr);
}

TEST_F(BonjourListBase, AddressLosesOneLocalSuffix) {
  struct TCase {
    const char *delivered, *read;
  };
  // One trailing ".local." is cut, in either case. "studio.local.local." therefore keeps its first
  // ".local", "studio.local" lacks the final dot and "local." the leading one, so both stay whole,
  // and ".local." leaves nothing.
  const TCase kCases[] = {
      {"studio.local.", "studio"},
      {"Studio.LOCAL.", "Studio"},
      {"studio.local", "studio.local"},
      {"studio.local.local.", "studio.local"},
      {".local.", ""},
      {"local.", "local."},
      {"", ""},
      {"10.0.0.5", "10.0.0.5"},
  };
  auto item = NewItem("A");
  for (const TCase& c : kCases) {
    item->SetAddress(c.delivered);
    EXPECT_EQ(item->Address(), c.read) << c.delivered;
  }
}

// Unlike the list notices, the resolve event is raised inside DoResolved itself: both entries are
// there without RunQueued.
TEST_F(BonjourListBase, EachCompletedResolveRaisesTheEvent) {
  auto item = NewItem("A");
  FListener->AddServiceItem(item, false);
  item->ResetEvent();
  EXPECT_FALSE(item->WaitFor(0));
  item->DoResolved("studio.local.", 4316);
  item->DoResolved("studio.local.", 4317);
  EXPECT_EQ(FEvents, (std::vector<std::string>{"resolved A", "resolved A"}));
  EXPECT_EQ(item->Address(), "studio");
  // The later reply wins: port 4317 replaces 4316.
  EXPECT_EQ(item->Port(), 4317);

  // A failed resolve clears the result, completes and tells nobody.
  item->ResetEvent();
  item->SetResolved(false);
  EXPECT_TRUE(item->WaitFor(0));
  EXPECT_FALSE(item->Resolved());
  EXPECT_EQ(item->Address(), "");
  EXPECT_EQ(item->Port(), 0);
  EXPECT_EQ(FEvents.size(), 2u);
}

}  // namespace
