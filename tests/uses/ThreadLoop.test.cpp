#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "support/PollUntil.h"
#include "uses/VX.MainThread.h"
#include "uses/VX.ThreadLoop.h"

using namespace vx;
using vxtest::PollUntil;

namespace {

// Counts its passes; a pass can be made to fail or to check the paused event.
class TCountingLoop : public TvxThreadLoop {
 public:
  explicit TCountingLoop(bool CreateSuspended) : TvxThreadLoop(CreateSuspended) {}

  std::atomic<int> passes{0};
  std::atomic<int> failAt{-1};
  std::atomic<int> pausedSeenInPass{0};
  std::atomic<int> stopRepeatingAt{-1};

 protected:
  void DoExecute() override {
    const int pass = ++passes;
    if (PausedEvent()->IsSet()) ++pausedSeenInPass;
    if (pass == stopRepeatingAt) SetAutoRepeatTime(-1);
    if (pass == failAt) throw std::runtime_error("pass failed");
  }
};

}  // namespace

TEST(ThreadLoop, SuspendedLoopRunsItsFirstPassOnUnPause) {
  auto loop = MakeThread<TCountingLoop>(true);
  EXPECT_TRUE(loop->Suspended());
  // A suspended loop counts as paused.
  EXPECT_TRUE(loop->WaitForPause(0));
  EXPECT_TRUE(loop->WaitForPauseNoEvents(0));
  EXPECT_EQ(loop->passes, 0);

  loop->UnPauseThread();
  EXPECT_FALSE(loop->Suspended());
  EXPECT_TRUE(PollUntil([&] { return loop->PausedEvent()->IsSet(); }));
  EXPECT_EQ(loop->passes, 1);

  // Each wake runs one more pass and pauses again (AutoRepeatTime -1).
  loop->UnPauseThread();
  EXPECT_TRUE(PollUntil([&] { return loop->passes == 2; }));
  EXPECT_TRUE(loop->WaitForPause(0));
}

TEST(ThreadLoop, SuspendedLoopEndsOnTerminateWithoutAPass) {
  auto loop = MakeThread<TCountingLoop>(true);
  std::atomic<int> begins{0}, ends{0};
  loop->SetOnExecuteBegin([&](TvxThreadLoop&) { ++begins; });
  loop->SetOnExecuteEnd([&](TvxThreadLoop& sender) {
    EXPECT_EQ(&sender, loop.get());
    ++ends;
    throw std::runtime_error("swallowed");
  });
  EXPECT_TRUE(loop->WaitForTerminate(0));
  EXPECT_EQ(loop->passes, 0);
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
}

TEST(ThreadLoop, RepeatTimeZeroRunsWithoutPausing) {
  auto loop = MakeThread<TCountingLoop>(true);
  loop->SetAutoRepeatTime(0);
  loop->stopRepeatingAt = 200;
  loop->UnPauseThread();
  // AutoRepeatTime is read after every pass: the loop goes idle once the pass sets -1.
  EXPECT_TRUE(PollUntil([&] { return loop->PausedEvent()->IsSet(); }));
  EXPECT_EQ(loop->passes, 200);
  EXPECT_EQ(loop->pausedSeenInPass, 0);
}

TEST(ThreadLoop, RepeatTimeChangesWhileRunning) {
  ASSERT_TRUE(IsMainThread());
  auto loop = MakeThread<TCountingLoop>(true);
  std::atomic<int> idleAt{0};
  loop->SetOnThreadDone([&] { idleAt = loop->passes.load(); });
  loop->SetAutoRepeatTime(1);
  loop->UnPauseThread();
  EXPECT_TRUE(PollUntil([&] { return loop->passes >= 5; }));
  // AutoRepeatTime is read after every pass: with -1 the loop goes idle.
  loop->SetAutoRepeatTime(-1);
  ASSERT_TRUE(PollUntil([&] {
    CheckSynchronize(0);
    return idleAt > 0;
  }));
  // Idle means waiting to be woken: one wake, one pass.
  const int idlePasses = idleAt;
  loop->UnPauseThread();
  ASSERT_TRUE(PollUntil([&] {
    CheckSynchronize(0);
    return idleAt > idlePasses;
  }));
  EXPECT_EQ(idleAt, idlePasses + 1);
}

TEST(ThreadLoop, OnThreadDoneIsQueuedOncePerIdlePeriod) {
  ASSERT_TRUE(IsMainThread());
  auto loop = MakeThread<TCountingLoop>(true);
  int done = 0;
  loop->SetOnThreadDone([&] { ++done; });
  loop->UnPauseThread();
  ASSERT_TRUE(loop->WaitForPause(0));
  ASSERT_TRUE(PollUntil([&] { return CheckSynchronize(0) || done > 0; }));
  EXPECT_EQ(done, 1);

  loop->UnPauseThread();
  ASSERT_TRUE(PollUntil([&] {
    CheckSynchronize(0);
    return done == 2;
  }));
  EXPECT_EQ(loop->passes, 2);
  CheckSynchronize(0);
  EXPECT_EQ(done, 2);
}

TEST(ThreadLoop, ErrorOfAPassIsSwallowed) {
  auto loop = MakeThread<TCountingLoop>(true);
  loop->failAt = 1;
  loop->SetAutoRepeatTime(0);
  loop->stopRepeatingAt = 3;
  loop->UnPauseThread();
  EXPECT_TRUE(PollUntil([&] { return loop->PausedEvent()->IsSet(); }));
  EXPECT_EQ(loop->passes, 3);
}

TEST(ThreadLoop, ExtraEventEndsTheWait) {
  auto loop = MakeThread<TCountingLoop>(true);
  TvxRef<TvxEventObj> extra = TvxEventObj::Create();
  loop->SetExtraEvent(extra);
  loop->SetHandlesMessages(true);  // no window messages here: a plain wait
  loop->UnPauseThread();
  ASSERT_TRUE(loop->WaitForPause(0));
  extra->SetEvent();
  // The extra event stays set, so passes keep coming until it is reset.
  EXPECT_TRUE(PollUntil([&] { return loop->passes >= 3; }));
  extra->ResetEvent();
}

TEST(ThreadLoop, WaitForPauseStopsOnTerminateOrTheExtraAbortEvent) {
  // A loop whose pass blocks until released, so it never reaches its pause.
  class TBusyLoop : public TvxThreadLoop {
   public:
    using TvxThreadLoop::TvxThreadLoop;
    TvxRef<TvxEventObj> release = TvxEventObj::Create();

   protected:
    void DoExecute() override { release->WaitFor(kInfinite); }
  };
  auto loop = MakeThread<TBusyLoop>(false);
  TvxRef<IvxEventObj> abort = TvxEventObj::Create(true);
  EXPECT_FALSE(loop->WaitForPause(0, abort));
  EXPECT_FALSE(loop->WaitForPauseNoEvents(0, abort));
  abort->ResetEvent();
  EXPECT_FALSE(loop->WaitForPause(20, abort));
  EXPECT_FALSE(loop->WaitForPauseNoEvents(20, abort));

  loop->Terminate();
  EXPECT_FALSE(loop->WaitForPause(0));
  EXPECT_FALSE(loop->WaitForPauseNoEvents(0));
  loop->release->SetEvent();
  EXPECT_TRUE(loop->WaitForTerminate(0));
}

TEST(ThreadLoop, DestroyWakesAnIdleLoop) {
  auto loop = MakeThread<TCountingLoop>(false);
  ASSERT_TRUE(PollUntil([&] { return loop->PausedEvent()->IsSet(); }));
  EXPECT_TRUE(TvxThread::DestroyNoWait(std::move(loop), 0));
}

TEST(ThreadLoop, WaitForPauseOnTheMainThreadRunsQueuedWork) {
  ASSERT_TRUE(IsMainThread());
  // Each pass asks the main thread for something and waits for the answer.
  class TAskingLoop : public TvxThreadLoop {
   public:
    using TvxThreadLoop::TvxThreadLoop;
    std::atomic<int> answered{0};

   protected:
    void DoExecute() override {
      TvxRef<TvxEventObj> answer = TvxEventObj::Create();
      Queue([this, answer] {
        ++answered;
        answer->SetEvent();
      });
      answer->WaitFor(kInfinite);
    }
  };
  auto loop = MakeThread<TAskingLoop>(false);
  EXPECT_TRUE(loop->WaitForPause(0));
  EXPECT_EQ(loop->answered, 1);
}
