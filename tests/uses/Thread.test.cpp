/*
 * Tests how a thread object starts, stops and is freed, mostly by watching a shared probe that
 * outlives the object. The stub threads count their entry into Execute, block on an event and
 * record whether termination was requested before they left. Tests usually poll that count first,
 * so the thread is known to be inside Execute, then destroy or wait for it and read the probe.
 * Work queued for the main thread runs only when that thread pumps it, through CheckSynchronize or
 * a wait that handles events, so several tests depend on which thread does the waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "support/PollUntil.h"
#include "support/TestSystem.h"
#include "uses/VX.HighResTickCount.h"
#include "uses/VX.MainThread.h"
#include "uses/VX.Thread.h"

using namespace vx;
using vxtest::PollUntil;

namespace {

// What a test watches from outside a thread object, alive after the object is gone.
struct TProbe {
  std::atomic<int> executed{0};
  std::atomic<bool> sawTerminated{false};
  std::atomic<bool> destroyed{false};
  TvxRef<TvxEventObj> release = TvxEventObj::Create();
};

// Ends only when the probe's release event is set, whatever Terminated says.
class TStubbornThread : public TvxThread {
 public:
  TStubbornThread(bool CreateSuspended, std::shared_ptr<TProbe> Probe)
      : TvxThread(CreateSuspended), FProbe(std::move(Probe)) {}
  // Runs before the base destructor, so the flag shows that destruction has begun, not that the
  // base part is finished.
  ~TStubbornThread() override { FProbe->destroyed = true; }

 protected:
  void Execute() override {
    ++FProbe->executed;
    FProbe->release->WaitFor(kInfinite);
    // Read only after the release, so it tells whether a termination request came while the thread
    // was blocked.
    FProbe->sawTerminated = Terminated();
  }

 private:
  std::shared_ptr<TProbe> FProbe;
};

// Ends as soon as it is terminated.
class TPoliteThread : public TvxThread {
 public:
  TPoliteThread(bool CreateSuspended, std::shared_ptr<TProbe> Probe)
      : TvxThread(CreateSuspended), FProbe(std::move(Probe)) {}
  ~TPoliteThread() override { FProbe->destroyed = true; }
  using TvxThread::Queue;

 protected:
  void Execute() override {
    ++FProbe->executed;
    TerminateEvent()->WaitFor(kInfinite);
    FProbe->sawTerminated = Terminated();
  }

 private:
  std::shared_ptr<TProbe> FProbe;
};

}  // namespace

TEST(Thread, DestroyNoWaitReportsWhetherTheThreadEndedInTime) {
  auto probe = std::make_shared<TProbe>();
  auto polite = MakeThread<TPoliteThread>(false, probe);
  ASSERT_TRUE(PollUntil([&] { return probe->executed == 1; }));
  // A wait time of 0 sets no limit: the thread still has to wake and leave Execute, yet the result
  // must be true.
  EXPECT_TRUE(TvxThread::DestroyNoWait(std::move(polite), 0));
  EXPECT_TRUE(probe->destroyed);
  EXPECT_TRUE(probe->sawTerminated);
}

TEST(Thread, AbandonedThreadKeepsItsObjectUntilItEnds) {
  auto probe = std::make_shared<TProbe>();
  auto stubborn = MakeThread<TStubbornThread>(false, probe);
  ASSERT_TRUE(PollUntil([&] { return probe->executed == 1; }));
  // The thread ignores the request, so the 50 ms run out and the result is false. The pointer has
  // been moved away, which leaves the probe as the only view of the object.
  EXPECT_FALSE(TvxThread::DestroyNoWait(std::move(stubborn), 50));
  EXPECT_FALSE(probe->destroyed);
  // Once it does end it frees its own object (ASan checks it touches nothing freed).
  probe->release->SetEvent();
  EXPECT_TRUE(PollUntil([&] { return probe->destroyed.load(); }));
  // Shows that the thread had been told to terminate before the wait was given up.
  EXPECT_TRUE(probe->sawTerminated);
}

TEST(Thread, PlainDestructionGivesUpAfterItsWaitTime) {
  auto probe = std::make_shared<TProbe>();
  auto stubborn = MakeThread<TStubbornThread>(false, probe);
  EXPECT_EQ(stubborn->DestroyWaitTime(), TvxThread::kDefaultDestroyWaitTime);
  // Shortens the wait that reset() makes below; the thread is not released until after it, so the
  // whole 30 ms pass.
  stubborn->SetDestroyWaitTime(30);
  ASSERT_TRUE(PollUntil([&] { return probe->executed == 1; }));
  stubborn.reset();
  EXPECT_FALSE(probe->destroyed);
  probe->release->SetEvent();
  EXPECT_TRUE(PollUntil([&] { return probe->destroyed.load(); }));
}

TEST(Thread, DestroyingDropsWhatTheThreadQueued) {
  auto probe = std::make_shared<TProbe>();
  auto thread = MakeThread<TPoliteThread>(false, probe);
  std::atomic<int> ran{0};
  thread->Queue([&] { ++ran; });
  // Off the main thread nothing runs the queue while the owner waits.
  std::thread owner([&] { EXPECT_TRUE(TvxThread::DestroyNoWait(std::move(thread), 0)); });
  owner.join();
  // Would run the call if it were still queued, so a count of 0 proves that destruction removed
  // it. The event checked below must not stay set for work that no longer exists.
  CheckSynchronize(0);
  EXPECT_EQ(ran, 0);
  EXPECT_FALSE(MainThreadSyncEvent()->IsSet());
}

TEST(Thread, AbandonedThreadQueuesNothingMore) {
  // Queues a call for the main thread once released.
  class TLateQueuer : public TStubbornThread {
   public:
    TLateQueuer(std::shared_ptr<TProbe> Probe, std::atomic<int>* Ran)
        : TStubbornThread(false, std::move(Probe)), FRan(Ran) {}

   protected:
    void DoTerminate() override {
      // Copies the pointer instead of capturing this, because the thread object is already
      // destroyed when the test pumps the queue.
      Queue([ran = FRan] { ++*ran; });
    }

   private:
    std::atomic<int>* FRan;
  };
  auto probe = std::make_shared<TProbe>();
  std::atomic<int> ran{0};
  auto thread = MakeThread<TLateQueuer>(probe, &ran);
  ASSERT_TRUE(PollUntil([&] { return probe->executed == 1; }));
  EXPECT_FALSE(TvxThread::DestroyNoWait(std::move(thread), 20));
  probe->release->SetEvent();
  ASSERT_TRUE(PollUntil([&] { return probe->destroyed.load(); }));
  CheckSynchronize(0);
  EXPECT_EQ(ran, 0);
}

TEST(Thread, WaitForTerminateOnTheMainThreadRunsQueuedWork) {
  ASSERT_TRUE(IsMainThread());
  // The worker cannot end before the main thread has run its queued call.
  class TNeedsMainThread : public TvxThread {
   public:
    using TvxThread::TvxThread;
    std::atomic<int> ran{0};

   protected:
    void Execute() override {
      TvxRef<TvxEventObj> done = TvxEventObj::Create();
      for (int i = 0; i < 3; ++i) {
        // Must come before Queue: a reset after it could wipe out the main thread's signal and
        // leave the worker waiting forever.
        done->ResetEvent();
        Queue([this, done] {
          ++ran;
          done->SetEvent();
        });
        done->WaitFor(kInfinite);
      }
    }
  };
  auto thread = MakeThread<TNeedsMainThread>(false);
  EXPECT_TRUE(thread->WaitForTerminate());
  EXPECT_EQ(thread->ran, 3);
  EXPECT_TRUE(thread->Finished());
}

TEST(Thread, WaitForTerminateGivesUpAcrossTheTickWrap) {
  // Declared before the thread so that it is destroyed after it, and the offset is restored even
  // if the test returns early.
  struct TickOffsetReset {
    ~TickOffsetReset() { SetTickCountOffsetUS(0); }
  } reset;
  // Clears the offset first so that the next line reads the plain tick count.
  SetTickCountOffsetUS(0);
  // Puts the count at 2^32 ms less 10 ms, which is 4294967286. Adding 40 gives 4294967326, or 30
  // in 32 bits, so a plain comparison of start and deadline would go wrong.
  SetTickCountOffsetUS((int64_t{1} << 32) * 1000 - 10000 - GetHighResTickCountUS());
  auto probe = std::make_shared<TProbe>();
  auto stubborn = MakeThread<TStubbornThread>(false, probe);
  // 40 ms from 10 ms before the wrap: ends false, neither at once nor never.
  EXPECT_FALSE(stubborn->WaitForTerminate(40));
  std::thread other([&] { EXPECT_FALSE(stubborn->WaitForTerminateNoEvents(40)); });
  other.join();
  probe->release->SetEvent();
  EXPECT_TRUE(stubborn->WaitForTerminate(0));
}

TEST(Thread, SuspendedThreadStartsOnTerminate) {
  auto probe = std::make_shared<TProbe>();
  auto thread = MakeThread<TPoliteThread>(true, probe);
  EXPECT_NE(thread->ThreadID(), 0u);
  EXPECT_TRUE(thread->Suspended());
  EXPECT_FALSE(thread->Started());
  EXPECT_THROW(thread->Resume(), EvxSyncError);
  EXPECT_THROW(thread->Suspend(), EvxSyncError);
  EXPECT_EQ(probe->executed, 0);

  // The wait itself requests termination, which starts the suspended thread. Execute still runs
  // once, finds the terminate event set and returns at once.
  EXPECT_TRUE(thread->WaitForTerminateNoEvents(0));
  EXPECT_TRUE(thread->Started());
  EXPECT_TRUE(thread->Finished());
  EXPECT_FALSE(thread->Suspended());
  EXPECT_EQ(probe->executed, 1);
  EXPECT_TRUE(probe->sawTerminated);
}

TEST(Thread, SuspendAndResumeAlwaysRaise) {
  auto probe = std::make_shared<TProbe>();
  auto thread = MakeThread<TPoliteThread>(false, probe);
  try {
    thread->Suspend();
    // Without this, a call that raises nothing would pass unnoticed.
    FAIL();
  } catch (const EvxSyncError& error) {
    EXPECT_STREQ(error.what(), "Invalid use of Suspend");
  }
  try {
    thread->Resume();
    FAIL();
  } catch (const EvxSyncError& error) {
    EXPECT_STREQ(error.what(), "Invalid use of Resume");
  }
}

TEST(Thread, AbortRequestAndTerminateEvents) {
  auto probe = std::make_shared<TProbe>();
  auto thread = MakeThread<TPoliteThread>(true, probe);
  TvxRef<IvxEventObj> abort = thread->AbortEvent();
  EXPECT_FALSE(thread->AbortThread());

  // Writing the value it already has leaves the event alone.
  abort->SetEvent();
  // The flag is already false, so the event set by hand must survive; a setter that always wrote
  // through would reset it.
  thread->SetAbortThread(false);
  EXPECT_TRUE(abort->IsSet());
  abort->ResetEvent();
  thread->SetAbortThread(true);
  EXPECT_TRUE(abort->IsSet());
  abort->ResetEvent();
  thread->SetAbortThread(true);
  EXPECT_FALSE(abort->IsSet());
  thread->SetAbortThread(false);
  EXPECT_FALSE(thread->AbortThread());

  EXPECT_FALSE(thread->TerminateEvent()->IsSet());
  // Also raises the abort flag and its event, and starts the suspended thread, so the wait at the
  // end can succeed.
  thread->Terminate();
  EXPECT_TRUE(thread->Terminated());
  EXPECT_TRUE(thread->TerminateEvent()->IsSet());
  EXPECT_TRUE(thread->AbortThread());
  EXPECT_TRUE(abort->IsSet());
  EXPECT_TRUE(thread->WaitForTerminate(0));
}

TEST(Thread, AnErrorOfExecuteEndsTheThreadQuietly) {
  class TFailing : public TvxThread {
   public:
    using TvxThread::TvxThread;

   protected:
    // The base class has to catch this: the thread must still count as finished and the wait must
    // return true.
    void Execute() override { throw std::runtime_error("broken"); }
  };
  auto thread = MakeThread<TFailing>(false);
  thread->SetName("failing");
  EXPECT_TRUE(thread->WaitForTerminate());
  EXPECT_TRUE(thread->Finished());
}

TEST(Thread, ThreadDestroyingItselfIsFreedWhenItEnds) {
  class TSelfDestroying : public TvxThread {
   public:
    TSelfDestroying(bool CreateSuspended, std::shared_ptr<TProbe> Probe)
        : TvxThread(CreateSuspended), FProbe(std::move(Probe)) {}
    ~TSelfDestroying() override { FProbe->destroyed = true; }
    // Makes the object its own owner until Execute moves the pointer out.
    TvxThreadPtr<TvxThread> Self;

   protected:
    void Execute() override {
      FProbe->release->WaitFor(kInfinite);
      // Stores 1 or 2 so that 0 still means "not reached". The expected 2 stands for false: a
      // thread cannot wait for its own end, even without a time limit. The object must stay alive
      // after the call, since the next line uses its members.
      FProbe->executed = TvxThread::DestroyNoWait(std::move(Self), 0) ? 1 : 2;
      FProbe->sawTerminated = Terminated();
    }

   private:
    std::shared_ptr<TProbe> FProbe;
  };
  auto probe = std::make_shared<TProbe>();
  // Created suspended so that Self is filled in before Execute can read it.
  auto thread = MakeThread<TSelfDestroying>(true, probe);
  // Taken before the move empties the owner. It may be used only until the release event is set,
  // because the thread may free the object after that.
  TSelfDestroying* raw = thread.get();
  raw->Self = std::move(thread);
  raw->Terminate();  // starts it
  probe->release->SetEvent();
  EXPECT_TRUE(PollUntil([&] { return probe->destroyed.load(); }));
  EXPECT_EQ(probe->executed, 2);
  EXPECT_TRUE(probe->sawTerminated);
}

TEST(Thread, NameReachesTheSystemThread) {
  auto probe = std::make_shared<TProbe>();
  auto thread = MakeThread<TPoliteThread>(false, probe);
  thread->SetName("vx-remote-reading-thread");
  EXPECT_EQ(thread->Name(), "vx-remote-reading-thread");
  // The system may keep less of the name than Name() returns; Linux, for one, keeps 15 of these 24
  // characters.
  EXPECT_EQ(vxtest::ThreadNameOf(thread->ThreadID()),
            vxtest::KeptThreadName("vx-remote-reading-thread"));
  EXPECT_TRUE(thread->SetPriority(TvxThreadPriority::tpLower));
}

TEST(Thread, FailedConstructionEndsTheWaitingSystemThread) {
  class TFailingConstructor : public TvxThread {
   public:
    // The base is complete when this throws, so its destructor runs but the derived one does not.
    // Execute must not have started although the thread is not created suspended, since the
    // derived object never came to exist.
    TFailingConstructor() : TvxThread(false) { throw std::runtime_error("no"); }

   protected:
    void Execute() override { ADD_FAILURE() << "Execute ran"; }
  };
  EXPECT_THROW(MakeThread<TFailingConstructor>(), std::runtime_error);
}
