/*
 * Checks the queue that carries calls from other threads to the main thread. QueueMainThreadCall
 * stores a call under an owner, CheckSynchronize runs a round of them on the main thread, and
 * RemoveQueuedCalls drops those of one owner. The sync event is set while calls are waiting. The
 * queue is shared by the whole process, so each test starts by emptying it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/PollUntil.h"
#include "uses/VX.EventObj.h"
#include "uses/VX.Log.h"
#include "uses/VX.MainThread.h"

using namespace vx;
using vxtest::PollUntil;

namespace {

class MainThreadTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(IsMainThread());
    while (CheckSynchronize(0)) {
    }
  }
  // Only the addresses matter: they are the keys under which calls are queued and removed.
  const int ownerA = 0, ownerB = 0;
};

}  // namespace

TEST_F(MainThreadTest, QueuedCallsRunInOrderAndTheSyncEventFollowsTheQueue) {
  std::vector<int> order;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) QueueMainThreadCall(&ownerA, [&order, i] { order.push_back(i); });
  });
  // Joining first makes sure that all three calls are queued before the event is looked at.
  worker.join();
  EXPECT_TRUE(MainThreadSyncEvent()->IsSet());
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(MainThreadSyncEvent()->IsSet());
  EXPECT_FALSE(CheckSynchronize(0));
}

TEST_F(MainThreadTest, CallsQueuedWhileRunningWaitForTheNextRound) {
  int second = 0;
  QueueMainThreadCall(&ownerA, [&] { QueueMainThreadCall(&ownerA, [&] { ++second; }); });
  EXPECT_TRUE(CheckSynchronize(0));
  // The outer call ran and queued the inner one, which had to wait; otherwise a call that queues
  // itself again would keep one round going for ever.
  EXPECT_EQ(second, 0);
  EXPECT_TRUE(MainThreadSyncEvent()->IsSet());
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_EQ(second, 1);
}

TEST_F(MainThreadTest, CheckSynchronizeWaitsForTheFirstCall) {
  bool ran = false;
  std::thread worker([&] { QueueMainThreadCall(&ownerA, [&] { ran = true; }); });
  // The minute is only an upper limit; the wait ends when the worker's call arrives.
  EXPECT_TRUE(CheckSynchronize(60000));
  worker.join();
  EXPECT_TRUE(ran);
  // Off the main thread nothing runs.
  QueueMainThreadCall(&ownerA, [] {});
  // Starts as true, so that false can only come from the call itself.
  bool workerRan = true;
  std::thread([&] { workerRan = CheckSynchronize(0); }).join();
  EXPECT_FALSE(workerRan);
  RemoveQueuedCalls(&ownerA);
}

TEST_F(MainThreadTest, RemoveQueuedCallsDropsOnlyThatOwner) {
  std::string ran;
  QueueMainThreadCall(&ownerA, [&] { ran += "a"; });
  QueueMainThreadCall(&ownerB, [&] { ran += "b"; });
  RemoveQueuedCalls(&ownerA);
  EXPECT_TRUE(MainThreadSyncEvent()->IsSet());
  RemoveQueuedCalls(&ownerB);
  EXPECT_FALSE(MainThreadSyncEvent()->IsSet());
  QueueMainThreadCall(&ownerB, [&] { ran += "b"; });
  CheckSynchronize(0);
  EXPECT_EQ(ran, "b");
}

TEST_F(MainThreadTest, ACallCanDropLaterCallsOfTheSameRound) {
  std::string ran;
  // All three calls are in the round when this one starts, and it removes the two behind it.
  QueueMainThreadCall(&ownerA, [&] {
    ran += "a";
    RemoveQueuedCalls(&ownerB);
    // Must not wait for the running call to end, as a removal from another thread does: that call
    // is this one, and the wait would never finish.
    RemoveQueuedCalls(&ownerA);  // its own owner, from inside its own call
  });
  QueueMainThreadCall(&ownerB, [&] { ran += "b"; });
  QueueMainThreadCall(&ownerA, [&] { ran += "A"; });
  CheckSynchronize(0);
  EXPECT_EQ(ran, "a");
}

TEST_F(MainThreadTest, RemoveFromAWorkerWaitsForTheRunningCall) {
  std::atomic<bool> removing{false}, callDone{false}, doneWhenRemoved{false};
  std::thread worker;
  QueueMainThreadCall(&ownerA, [&] {
    worker = std::thread([&] {
      removing = true;
      RemoveQueuedCalls(&ownerA);
      doneWhenRemoved = callDone.load();
    });
    ASSERT_TRUE(PollUntil([&] { return removing.load(); }));
    // Gives the worker time to get into RemoveQueuedCalls. If that returned early, the worker
    // would read callDone as false.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    callDone = true;
  });
  CheckSynchronize(0);
  worker.join();
  EXPECT_TRUE(doneWhenRemoved);
}

TEST_F(MainThreadTest, NoCallOfAnOwnerRunsAfterRemoveReturns) {
  std::atomic<bool> removed{false}, stop{false};
  std::atomic<int> late{0}, ran{0};
  std::thread worker([&] {
    for (int round = 0; round < 100; ++round) {
      removed = false;
      const int before = ran;
      for (int i = 0; i < 20; ++i) {
        QueueMainThreadCall(&ownerA, [&] {
          ++ran;
          if (removed) ++late;
        });
      }
      // Remove while the main thread is busy with this round's calls.
      PollUntil([&] { return ran > before; });
      RemoveQueuedCalls(&ownerA);
      removed = true;
    }
    stop = true;
  });
  while (!stop) CheckSynchronize(1);
  worker.join();
  // Runs whatever is still queued. With removed left true, a leftover call would count as late.
  CheckSynchronize(0);
  EXPECT_EQ(late, 0);
}

TEST_F(MainThreadTest, AFailingCallIsLoggedAndTheNextRuns) {
  std::vector<std::string> lines;
  SetDebugLogSink([&](std::string_view line) { lines.emplace_back(line); });
  bool next = false;
  QueueMainThreadCall(&ownerA, [] { throw std::runtime_error("broken"); });
  QueueMainThreadCall(&ownerA, [&] { next = true; });
  CheckSynchronize(0);
  // The sink refers to the local lines and must be gone before they are.
  SetDebugLogSink({});
  EXPECT_TRUE(next);
  EXPECT_EQ(lines, (std::vector<std::string>{"Queued call failed: broken"}));
}

TEST_F(MainThreadTest, ApplicationLoopRunsUntilTerminated) {
  // The second run shows that the request that ended the first loop does not end the next one at
  // once.
  for (int run = 0; run < 2; ++run) {
    int ran = 0;
    std::thread worker([&] {
      QueueMainThreadCall(&ownerA, [&] { ++ran; });
      QueueMainThreadCall(&ownerA, [] { TerminateApplication(); });
    });
    // The increment is queued ahead of the termination, so it has run by the time the loop
    // returns.
    EXPECT_EQ(RunApplicationLoop(), 0);
    worker.join();
    EXPECT_EQ(ran, 1);
  }
  bool raised = false;
  // The exception is caught inside the thread because one that leaves a thread function ends the
  // program.
  std::thread([&] {
    try {
      RunApplicationLoop();
    } catch (const EvxAssertionFailed&) {
      raised = true;
    }
  }).join();
  EXPECT_TRUE(raised);
}
