// The named mutex through its neutral interface on every system; on Linux also
// its lock files and other processes holding it (on Windows the end-to-end
// tests start the plug-in twice).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "uses/VX.EventObj.h"
#include "uses/VX.Mutex.h"

#ifndef _WIN32
#include <unistd.h>

#include "support/ChildProcess.h"
#include "uses/posix/VX.Mutex.POSIX.h"
#endif

using namespace vx;
namespace fs = std::filesystem;

namespace {

// Each test keeps its lock files in a folder of its own on Linux; Windows keeps
// named mutexes in the logon's namespace.
class MutexTest : public testing::Test {
 protected:
#ifndef _WIN32
  void SetUp() override {
    char pattern[] = "/tmp/vx-mutex-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    FDir = pattern;
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) FOldRuntimeDir = old;
    ::setenv("XDG_RUNTIME_DIR", FDir.c_str(), 1);
  }
  void TearDown() override {
    if (FOldRuntimeDir.empty()) {
      ::unsetenv("XDG_RUNTIME_DIR");
    } else {
      ::setenv("XDG_RUNTIME_DIR", FOldRuntimeDir.c_str(), 1);
    }
    fs::remove_all(FDir);
  }

  std::string FDir;
  std::string FOldRuntimeDir;
#endif

  // Probed from a thread of its own: a Windows mutex is recursive per thread
  // across all of its handles.
  static bool LockedElsewhere(const std::string& name) {
    return std::async(std::launch::async,
                      [&name] {
                        TvxRef<TvxMutex> probe = TvxMutex::Create(name);
                        return probe && !probe->Lock(0);
                      })
        .get();
  }
};

}  // namespace

#ifndef _WIN32

TEST_F(MutexTest, NameBecomesASafeFileName) {
  std::set<std::string> paths;
  for (const char* name : {"LYB_ESD_PLUGIN", "a/b", "a_b", "a%2Fb", "..", "../../etc/passwd",
                           "with space", "\xC3\xA9t\xC3\xA9", "-"}) {
    SCOPED_TRACE(name);
    const fs::path path = posix::MutexFilePath(name);
    EXPECT_EQ(path.parent_path(), fs::path(FDir));
    EXPECT_EQ(path.filename().string().find('/'), std::string::npos);
    EXPECT_TRUE(paths.insert(path).second) << "two names share " << path;
    EXPECT_TRUE(TvxMutex::Create(name));
  }
  EXPECT_EQ(posix::MutexFilePath("LYB_ESD_PLUGIN"), FDir + "/LYB_ESD_PLUGIN.lock");
  EXPECT_EQ(posix::MutexFilePath(""), "");
  EXPECT_EQ(posix::MutexFilePath(std::string(300, 'x')), "");
  EXPECT_FALSE(TvxMutex::Create(""));
  // Only the folder's own entries were made.
  for (const auto& entry : fs::directory_iterator(FDir)) {
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
  }
}

TEST_F(MutexTest, WithoutRuntimeDirTheTempFolderCarriesTheUserId) {
  ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
  const std::string path = posix::MutexFilePath("LYB_ESD_PLUGIN");
  ::setenv("XDG_RUNTIME_DIR", FDir.c_str(), 1);
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = (tmp && tmp[0] == '/') ? tmp : "/tmp";
  EXPECT_EQ(path, folder + "/vx-" + std::to_string(::geteuid()) + "-LYB_ESD_PLUGIN.lock");
}

TEST_F(MutexTest, PlantedLinkIsRefused) {
  const std::string target = FDir + "/target";
  fs::create_directory(target);
  fs::create_symlink(target + "/victim", posix::MutexFilePath("planted"));
  EXPECT_FALSE(TvxMutex::Create("planted"));
  EXPECT_FALSE(fs::exists(target + "/victim"));
}
#endif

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
#ifndef _WIN32
  // A file lock belongs to its open file, so a second object is refused on
  // this thread too (a Windows mutex is recursive per thread instead).
  EXPECT_FALSE(TvxMutex::Lock("class", 0));
#endif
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

#ifndef _WIN32
constexpr auto kChildTimeout = std::chrono::seconds(30);

// Runs in a child process started by the tests below.
TEST(DISABLED_MutexChild, HoldsTheMutexUntilInputEnds) {
  const char* name = std::getenv("VX_TEST_MUTEX");
  ASSERT_NE(name, nullptr);
  TvxRef<TvxMutex> mutex = TvxMutex::Create(name);
  ASSERT_TRUE(mutex);
  std::printf("vxchild:existed=%d\n", mutex->AlreadyExisted() ? 1 : 0);
  std::fflush(stdout);
  std::printf("vxchild:locked=%d\n", mutex->Lock(kInfinite) ? 1 : 0);
  std::fflush(stdout);
  char buffer[64];
  while (::read(STDIN_FILENO, buffer, sizeof(buffer)) > 0) {
  }
}

TEST_F(MutexTest, AnotherProcessHoldingTheNameIsSeen) {
  TvxRef<TvxMutex> mine;
  {
    vxtest::TChildProcess child("DISABLED_MutexChild.HoldsTheMutexUntilInputEnds",
                                {"VX_TEST_MUTEX=LYB_ESD_PLUGIN"});
    EXPECT_EQ(child.ReadLine("vxchild:existed=", kChildTimeout), "0");
    EXPECT_EQ(child.ReadLine("vxchild:locked=", kChildTimeout), "1");

    mine = TvxMutex::Create("LYB_ESD_PLUGIN");
    ASSERT_TRUE(mine);
    EXPECT_TRUE(mine->AlreadyExisted());
    EXPECT_FALSE(mine->Lock(0));

    child.CloseInput();
    EXPECT_EQ(child.Wait(), 0);
  }
  EXPECT_TRUE(mine->Lock(0));

  // A second child now finds the name taken, and waits for the mutex.
  vxtest::TChildProcess child("DISABLED_MutexChild.HoldsTheMutexUntilInputEnds",
                              {"VX_TEST_MUTEX=LYB_ESD_PLUGIN"});
  EXPECT_EQ(child.ReadLine("vxchild:existed=", kChildTimeout), "1");
  mine->UnLock();
  EXPECT_EQ(child.ReadLine("vxchild:locked=", kChildTimeout), "1");
}

TEST_F(MutexTest, ACrashedHolderFreesTheMutex) {
  vxtest::TChildProcess child("DISABLED_MutexChild.HoldsTheMutexUntilInputEnds",
                              {"VX_TEST_MUTEX=crash"});
  EXPECT_EQ(child.ReadLine("vxchild:locked=", kChildTimeout), "1");
  EXPECT_TRUE(LockedElsewhere("crash"));
  child.Kill();
  child.Wait();
  TvxRef<TvxMutex> after = TvxMutex::Create("crash");
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->AlreadyExisted());
  EXPECT_TRUE(after->Lock(0));
}
#endif
