/*
 * Exercises events that threads set, reset and wait for, singly or in arrays, including events
 * that share state through a handle or a name. A wait on several events answers with an array
 * index, or with a special code for timeout or failure; the message-aware wait adds the event
 * count as the code for queued main-thread work. Events stay set until reset, so most checks need
 * no timing: it does not matter whether the set or the wait comes first. Arrays come from
 * MakeEvents, and tests with threads join them before replacing the array or reading results.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <thread>

#include "uses/VX.EventObj.h"
#include "uses/VX.MainThread.h"

using namespace vx;

namespace {

// Creates events in entries 0 to count - 1, all reset except those listed in `set`. The listed
// indexes must be below count, because only those entries have an event to set.
TvxEventObjArray MakeEvents(uint32_t count, std::initializer_list<uint32_t> set = {}) {
  TvxEventObjArray events;
  for (uint32_t i = 0; i < count; ++i) events[i] = TvxEventObj::Create();
  for (uint32_t i : set) events[i]->SetEvent();
  return events;
}

}  // namespace

TEST(EventObj, NilTolerantOperationsAnswerForNone) {
  const TvxRef<IvxEventObj> none;
  EXPECT_FALSE(TvxEventObj::IsSet(none));
  EXPECT_TRUE(TvxEventObj::IsAbandoned(none));
  // Even an infinite wait returns at once here, since nothing could ever set an event that does
  // not exist.
  EXPECT_EQ(TvxEventObj::WaitFor(none, kInfinite), kWaitAbandoned);
  EXPECT_FALSE(TvxEventObj::WaitForSet(none, kInfinite));
  TvxEventObj::SetEvent(none);
  TvxEventObj::ResetEvent(none);
  TvxEventObj::Default(none);

  const TvxRef<IvxEventObj> event = TvxEventObj::Create();
  EXPECT_FALSE(TvxEventObj::IsAbandoned(event));
  TvxEventObj::SetEvent(event);
  EXPECT_TRUE(TvxEventObj::IsSet(event));
  EXPECT_EQ(TvxEventObj::WaitFor(event, 0), kWaitObject0);
  TvxEventObj::ResetEvent(event);
  EXPECT_EQ(TvxEventObj::WaitFor(event, 0), kWaitTimeout);
}

TEST(EventObj, DefaultReturnsToTheInitialState) {
  TvxRef<TvxEventObj> initiallySet = TvxEventObj::Create(true);
  EXPECT_TRUE(initiallySet->IsSet());
  initiallySet->ResetEvent();
  initiallySet->Default();
  EXPECT_TRUE(initiallySet->IsSet());

  TvxRef<TvxEventObj> initiallyReset = TvxEventObj::Create(false);
  initiallyReset->SetEvent();
  initiallyReset->Default();
  EXPECT_FALSE(initiallyReset->IsSet());
}

TEST(EventObj, ManualResetStaysSetForEveryWait) {
  TvxRef<TvxEventObj> event = TvxEventObj::Create();
  event->SetEvent();
  EXPECT_TRUE(event->WaitForSet(0));
  EXPECT_TRUE(event->WaitForSet(kInfinite));
  EXPECT_TRUE(event->IsSet());
}

// For "any" the result is the lowest set index, for a satisfied "all" it is 0. Indexes count
// skipped entries too: with entry 0 none and 2 set the answer is 2. A none entry is tolerated
// while the set events already settle the answer; once a real wait would be needed, the waits
// assert, whereas QuickCheck just reports a timeout.
TEST(EventObj, MultiWaitTable) {
  struct Case {
    const char* name;
    std::initializer_list<uint32_t> set;
    int noneAt;  // entry left none, -1 for none
    bool waitAll;
    uint32_t quick;
    uint32_t wait;  // also the message-aware wait; kWaitFailed marks an assertion
  };
  const Case kCases[] = {
      {"1 and 3 set, any", {1, 3}, -1, false, 1, 1},
      {"1 and 3 set, all", {1, 3}, -1, true, kWaitTimeout, kWaitTimeout},
      {"all set, all", {0, 1, 2, 3}, -1, true, 0, 0},
      {"none set, any", {}, -1, false, kWaitTimeout, kWaitTimeout},
      {"none entry skipped, 2 set", {2}, 0, false, 2, 2},
      {"none entry skipped, others all set", {0, 2, 3}, 1, true, 0, 0},
      {"none entry, nothing set", {}, 1, false, kWaitTimeout, kWaitFailed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TvxEventObjArray events = MakeEvents(4, c.set);
    if (c.noneAt >= 0) events[c.noneAt] = nullptr;
    EXPECT_EQ(TvxEventObj::QuickCheck(4, events, c.waitAll), c.quick);
    if (c.wait == kWaitFailed) {
      EXPECT_THROW(TvxEventObj::WaitForMultipleObjects(4, events, c.waitAll, 0),
                   EvxAssertionFailed);
      EXPECT_THROW(TvxEventObj::MsgWaitForMultipleObjects(4, events, c.waitAll, 0, kWakeAllInput),
                   EvxAssertionFailed);
      EXPECT_THROW(TvxEventObj::GetEventHandles(4, events), EvxAssertionFailed);
    } else {
      EXPECT_EQ(TvxEventObj::WaitForMultipleObjects(4, events, c.waitAll, 0), c.wait);
      EXPECT_EQ(TvxEventObj::MsgWaitForMultipleObjects(4, events, c.waitAll, 0, kWakeAllInput),
                c.wait);
    }
  }
}

TEST(EventObj, CountOutsideTheLimitsIsRefused) {
  // Event 0 is set so that the calls with an accepted count return 0 immediately.
  const TvxEventObjArray events = MakeEvents(kMaxWaitObjects, {0});
  for (uint32_t count : {0u, kMaxWaitObjects + 1}) {
    SCOPED_TRACE(count);
    EXPECT_THROW(TvxEventObj::QuickCheck(count, events, false), EvxAssertionFailed);
    EXPECT_THROW(TvxEventObj::GetEventHandles(count, events), EvxAssertionFailed);
    EXPECT_THROW(TvxEventObj::WaitForMultipleObjects(count, events, false, 0), EvxAssertionFailed);
  }
  EXPECT_EQ(TvxEventObj::WaitForMultipleObjects(kMaxWaitObjects, events, false, 0), 0u);
  // The message-aware wait needs one code for main-thread work.
  EXPECT_THROW(TvxEventObj::MsgWaitForMultipleObjects(kMaxWaitObjects, events, false, 0, 1),
               EvxAssertionFailed);
  // The limit is one lower here because the code equal to the count is taken by main-thread work.
  EXPECT_EQ(TvxEventObj::MsgWaitForMultipleObjects(kMaxWaitObjects - 1, events, false, 0, 1), 0u);
}

TEST(EventObj, WaitsWakeWhenAnotherThreadSets) {
  TvxEventObjArray events = MakeEvents(3);
  std::thread setter([&] { events[2]->SetEvent(); });
  EXPECT_EQ(TvxEventObj::WaitForMultipleObjects(3, events, false, kInfinite), 2u);
  setter.join();

  // The thread uses the array by reference, so it must be joined before the array is replaced.
  events = MakeEvents(3);
  std::thread setAll([&] {
    for (uint32_t i = 0; i < 3; ++i) events[i]->SetEvent();
  });
  EXPECT_EQ(TvxEventObj::WaitForMultipleObjects(3, events, true, kInfinite), 0u);
  setAll.join();

  events = MakeEvents(2);
  EXPECT_EQ(TvxEventObj::WaitForMultipleObjects(2, events, false, 20), kWaitTimeout);
  EXPECT_EQ(events[0]->WaitFor(20), kWaitTimeout);
}

TEST(EventObj, WaitAllNeedsAllSetAtOneMoment) {
  // Event 0 is set and reset again before event 1 is set: never all at once.
  TvxEventObjArray events = MakeEvents(2);
  TvxRef<TvxEventObj> done = TvxEventObj::Create();
  std::thread toggler([&] {
    events[0]->SetEvent();
    events[0]->ResetEvent();
    events[1]->SetEvent();
    done->SetEvent();
  });
  // At the end event 0 is reset and event 1 set. A wait that merely remembered having seen event 0
  // set could return 0 here instead of timing out.
  EXPECT_EQ(TvxEventObj::WaitForMultipleObjects(2, events, true, 200), kWaitTimeout);
  toggler.join();
  EXPECT_TRUE(done->IsSet());
}

TEST(EventObj, HandleSharesTheEventState) {
  TvxRef<TvxEventObj> original = TvxEventObj::Create();
  TvxRef<TvxEventObj> shared = TvxEventObj::Create(original->Handle());
  EXPECT_TRUE(shared->HandleOverride());
  EXPECT_FALSE(original->HandleOverride());
  original->SetEvent();
  EXPECT_TRUE(shared->IsSet());
  // The supplied state outlives the object that made it.
  original.reset();
  shared->ResetEvent();
  EXPECT_FALSE(shared->IsSet());

  TvxRef<TvxEventObj> other = TvxEventObj::Create(true);
  // SetHandle switches the object to the other event's state, which was created set, so the
  // earlier reset no longer counts.
  shared->SetHandle(other->Handle());
  EXPECT_TRUE(shared->IsSet());

  // Without a handle, waits report kWaitFailed. This differs from a none entry in the array, which
  // raises an assertion when a wait is needed.
  shared->SetHandle(nullptr);
  EXPECT_EQ(shared->WaitFor(0), kWaitFailed);
  TvxEventObjArray events;
  events[0] = shared;
  EXPECT_EQ(TvxEventObj::WaitForMultipleObjects(1, events, false, 0), kWaitFailed);
}

TEST(EventObj, NamedEventsShareTheirStateInTheProcess) {
  TvxRef<TvxEventObj> first = TvxEventObj::Create(false, "vx-test-named");
  TvxRef<TvxEventObj> second = TvxEventObj::Create(true, "vx-test-named");
  EXPECT_FALSE(second->IsSet());  // the existing event keeps its state
  first->SetEvent();
  EXPECT_TRUE(second->IsSet());
  first.reset();
  // Once both objects are released the name is free again. The next event under it starts reset,
  // although the old state was left set.
  second.reset();
  EXPECT_FALSE(TvxEventObj::Create(false, "vx-test-named")->IsSet());
}

TEST(EventObj, MessageAwareWaitWakesForMainThreadWork) {
  ASSERT_TRUE(IsMainThread());
  // Only the address matters: it identifies the queued call so that it can be removed at the end.
  const int owner = 0;
  TvxEventObjArray events = MakeEvents(2);

  std::thread worker([&] { QueueMainThreadCall(&owner, [] {}); });
  // Neither event is set, so the result 2, the event count, can only come from the queued call.
  EXPECT_EQ(TvxEventObj::MsgWaitForMultipleObjects(2, events, false, kInfinite, kWakeSentMessages),
            2u);
  worker.join();

  // An event that is already set comes before pending work.
  events[1]->SetEvent();
  EXPECT_EQ(TvxEventObj::MsgWaitForMultipleObjects(2, events, false, 0, kWakeAllInput), 1u);
  events[1]->ResetEvent();
  // Without a wake mask the work is not looked at.
  EXPECT_EQ(TvxEventObj::MsgWaitForMultipleObjects(2, events, false, 10, 0), kWaitTimeout);

  // Other threads cannot run main-thread work, so it does not wake them.
  uint32_t workerCode = 0;
  std::thread other([&] {
    workerCode = TvxEventObj::MsgWaitForMultipleObjects(2, events, false, 10, kWakeAllInput);
  });
  other.join();
  EXPECT_EQ(workerCode, kWaitTimeout);

  // Removing the call keeps it from reaching later tests, and with the queue empty the sync event
  // has to be reset again.
  RemoveQueuedCalls(&owner);
  EXPECT_FALSE(MainThreadSyncEvent()->IsSet());
}

TEST(EventObjDeathTest, DestroyingAReferencedEventIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TvxRef<IvxEventObj> reference;
        {
          TvxEventObj member;
          reference = TvxRef<IvxEventObj>(&member);
        }
      },
      "TvxEventObj.Destroy RefCount not zero.");
}

TEST(EventObj, MemberEventLentThroughReferences) {
  TvxEventObj member;
  {
    // The member starts with a count of 0 and the loan raises it to 1. The inner block ends the
    // loan before the member is destroyed, which would otherwise be fatal.
    TvxRef<IvxEventObj> lent(&member);
    lent->SetEvent();
    EXPECT_EQ(member.RefCount(), 1);
  }
  // The last reference does not free a member.
  EXPECT_EQ(member.RefCount(), 0);
  EXPECT_TRUE(member.IsSet());
}
