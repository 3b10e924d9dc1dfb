/*
 * Exercises a lock that its owner may enter repeatedly and that other threads get only after as
 * many leaves. Rival attempts run in short-lived threads joined before their result is read, so
 * the outcome does not depend on timing. The lock is used both as a plain object and through
 * counted references, which must be gone before the object is destroyed.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "uses/VX.CriticalSection.h"

using namespace vx;

TEST(CriticalSection, ReentrantForTheOwnerExclusiveForOthers) {
  TvxCriticalSection lock;
  lock.Enter();
  EXPECT_TRUE(lock.TryEnter());
  lock.Acquire();

  bool otherGotIt = true;
  std::thread([&] { otherGotIt = lock.TryEnter(); }).join();
  EXPECT_FALSE(otherGotIt);

  // Held until left as often as entered.
  lock.Leave();
  lock.Leave();
  std::thread([&] { otherGotIt = lock.TryEnter(); }).join();
  EXPECT_FALSE(otherGotIt);
  lock.Release();

  std::thread([&] {
    otherGotIt = lock.TryEnter();
    // The thread that got the lock has to leave it itself, as leaving from any other thread
    // raises.
    if (otherGotIt) lock.Leave();
  }).join();
  EXPECT_TRUE(otherGotIt);
}

TEST(CriticalSection, LeavingALockNotHeldRaises) {
  TvxCriticalSection lock;
  EXPECT_THROW(lock.Leave(), EvxSyncError);
  lock.Enter();
  std::thread([&] { EXPECT_THROW(lock.Leave(), EvxSyncError); }).join();
  lock.Leave();
  EXPECT_THROW(lock.Leave(), EvxSyncError);
}

TEST(CriticalSection, GuardsCountersAcrossThreadsThroughTheInterface) {
  TvxRef<IvxCriticalSection> lock = TvxCriticalSection::Create();
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      lock->Enter();
      lock->Enter();
      ++counter;
      lock->Leave();
      lock->Leave();
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);

  TvxCriticalSection member;
  // The guard already holds the lock, so TryEnter succeeds only by reentry and needs its own
  // Leave.
  std::lock_guard guard(member);
  EXPECT_TRUE(member.TryEnter());
  member.Leave();
}

TEST(CriticalSectionDeathTest, DestroyingAReferencedLockIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TvxRef<IvxCriticalSection> reference;
        {
          TvxCriticalSection member;
          reference = TvxRef<IvxCriticalSection>(&member);
        }
      },
      "TvxEventObj.Destroy RefCount not zero.");
}
