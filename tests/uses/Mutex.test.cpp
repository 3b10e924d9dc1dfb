// The named mutex through its neutral interface on every system; its lock files and
// other processes holding it are tested with its POSIX half (on Windows the end-to-end
// tests start the plug-in twice).
#include <gtest/gtest.h>

#include <thread>

#include "tests/uses/MutexTest.h"
#include "uses/VX.EventObj.h"
#include "uses/VX.Mutex.h"

using namespace vx;

TEST_F(MutexTest, AlreadyExistedWhileAnotherObjectHasTheNameOpen) {
  TvxRef<TvxMutex> first = TvxMutex::Create("instance");
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->AlreadyExisted());
  TvxRef<TvxMutex> second = TvxMutex::Create("instance");
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->AlreadyExisted());

  // Open finds it while any object holds it, and never reports existence.
  TvxRef<TvxMutex> opened = TvxMutex::Open("instance");
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->AlreadyExisted());
  first.reset();
  second.reset();
  opened.reset();

  EXPECT_FALSE(TvxMutex::Open("instance"));
  TvxRef<TvxMutex> again = TvxMutex::Create("instance");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->AlreadyExisted());
}

TEST_F(MutexTest, RecursionAndUnLockAll) {
  TvxRef<TvxMutex> mutex = TvxMutex::Create("recursion");
  ASSERT_TRUE(mutex);
  EXPECT_TRUE(mutex->Lock(0));
  EXPECT_TRUE(mutex->Lock(0));
  mutex->UnLock();
  EXPECT_TRUE(LockedElsewhere("recursion"));
  mutex->UnLock();
  EXPECT_FALSE(LockedElsewhere("recursion"));
  mutex->UnLock();  // one too many changes nothing

  for (int i = 0; i < 3; ++i) EXPECT_TRUE(mutex->Lock(kInfinite));
  mutex->UnLock(true);
  EXPECT_FALSE(LockedElsewhere("recursion"));
}

TEST_F(MutexTest, ClassOperationsAreNilTolerant) {
  EXPECT_FALSE(TvxMutex::Lock(TvxRef<IvxMutex>(), 0));
  TvxMutex::UnLock(TvxRef<IvxMutex>());

  TvxRef<TvxMutex> locked = TvxMutex::Lock("class", 0);
  ASSERT_TRUE(locked);
  EXPECT_TRUE(LockedElsewhere("class"));
  // A file lock belongs to its open file, so a second object is refused on
  // this thread too (a Windows mutex is recursive per thread instead).
  if (!vxtest::NamedMutexIsRecursivePerThread()) {
    EXPECT_FALSE(TvxMutex::Lock("class", 0));
  }
  TvxMutex::UnLock(locked);
  EXPECT_FALSE(LockedElsewhere("class"));
  EXPECT_TRUE(TvxMutex::Lock(locked, 0));
  // Releasing the object frees the mutex.
  locked.reset();
  EXPECT_FALSE(LockedElsewhere("class"));
}

TEST_F(MutexTest, OwnershipIsPerThread) {
  TvxRef<TvxMutex> mutex = TvxMutex::Create("threads");
  ASSERT_TRUE(mutex);
  TvxRef<TvxEventObj> locked = TvxEventObj::Create();
  TvxRef<TvxEventObj> release = TvxEventObj::Create();
  std::thread owner([&] {
    EXPECT_TRUE(mutex->Lock(0));
    locked->SetEvent();
    release->WaitFor(kInfinite);
    mutex->UnLock();
  });
  ASSERT_TRUE(locked->WaitForSet(kInfinite));

  // Another thread of the same object neither gets it nor can unlock it.
  EXPECT_FALSE(mutex->Lock(20));
  mutex->UnLock(true);
  EXPECT_TRUE(LockedElsewhere("threads"));

  // It gets it once the owner lets go.
  std::thread releaser([&] { release->SetEvent(); });
  EXPECT_TRUE(mutex->Lock(kInfinite));
  releaser.join();
  owner.join();
  EXPECT_TRUE(LockedElsewhere("threads"));
  mutex->UnLock();
  EXPECT_FALSE(LockedElsewhere("threads"));
}
