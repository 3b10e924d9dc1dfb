// The named mutex's POSIX half: its lock files, and other processes holding it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "support/ChildProcess.h"
#include "tests/uses/MutexTest.h"
#include "uses/VX.EventObj.h"
#include "uses/VX.Mutex.h"
#include "uses/posix/VX.Mutex.POSIX.h"

using namespace vx;
namespace fs = std::filesystem;

// The names are chosen to clash under a careless mapping: replacing "/" with "_" would merge "a/b"
// with "a_b", and escaping it without also escaping "%" would merge it with "a%2Fb".
TEST_F(MutexTest, NameBecomesASafeFileName) {
  std::set<std::string> paths;
  for (const char* name : {"LYB_ESD_PLUGIN", "a/b", "a_b", "a%2Fb", "..", "../../etc/passwd",
                           "with space", "\xC3\xA9t\xC3\xA9", "-"}) {
    SCOPED_TRACE(name);
    const fs::path path = posix::MutexFilePath(name);
    EXPECT_EQ(path.parent_path(), fs::path(FDir));
    EXPECT_EQ(path.filename().string().find('/'), std::string::npos);
    // insert reports false in second when an earlier name already gave this path.
    EXPECT_TRUE(paths.insert(path).second) << "two names share " << path;
    EXPECT_TRUE(TvxMutex::Create(name));
  }
  EXPECT_EQ(posix::MutexFilePath("LYB_ESD_PLUGIN"), FDir + "/LYB_ESD_PLUGIN.lock");
  EXPECT_EQ(posix::MutexFilePath(""), "");
  // 300 bytes exceed the usual 255-byte limit for a file name, so no path may come back.
  EXPECT_EQ(posix::MutexFilePath(std::string(300, 'x')), "");
  EXPECT_FALSE(TvxMutex::Create(""));
  // Only the folder's own entries were made.
  for (const auto& entry : fs::directory_iterator(FDir)) {
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
  }
}

TEST_F(MutexTest, WithoutRuntimeDirTheTempFolderCarriesTheUserId) {
  ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
  // A relative XDG_RUNTIME_DIR must be ignored. The path is taken while that value is set, and the
  // variable then points at FDir again before anything is checked.
  const std::string path = posix::MutexFilePath("LYB_ESD_PLUGIN");
  ::setenv("XDG_RUNTIME_DIR", FDir.c_str(), 1);
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = (tmp && tmp[0] == '/') ? tmp : "/tmp";
  // The temp folder is shared between users, so the user id keeps their locks of the same name
  // apart.
  EXPECT_EQ(path, folder + "/vx-" + std::to_string(::geteuid()) + "-LYB_ESD_PLUGIN.lock");
}

TEST_F(MutexTest, PlantedLinkIsRefused) {
  const std::string target = FDir + "/target";
  fs::create_directory(target);
  // The link's target does not exist, so an open that followed the link and created the file would
  // leave "victim" behind.
  fs::create_symlink(target + "/victim", posix::MutexFilePath("planted"));
  EXPECT_FALSE(TvxMutex::Create("planted"));
  EXPECT_FALSE(fs::exists(target + "/victim"));
}

constexpr auto kChildTimeout = std::chrono::seconds(30);

// Runs in a child process started by the tests below.
TEST(DISABLED_MutexChild, HoldsTheMutexUntilInputEnds) {
  const char* name = std::getenv("VX_TEST_MUTEX");
  ASSERT_NE(name, nullptr);
  TvxRef<TvxMutex> mutex = TvxMutex::Create(name);
  ASSERT_TRUE(mutex);
  std::printf("vxchild:existed=%d\n", mutex->AlreadyExisted() ? 1 : 0);
  // Output to a pipe is buffered in blocks. Without this flush the parent would not see the line
  // while the child waits in Lock.
  std::fflush(stdout);
  std::printf("vxchild:locked=%d\n", mutex->Lock(kInfinite) ? 1 : 0);
  std::fflush(stdout);
  char buffer[64];
  // Blocks until the parent closes the pipe and read returns 0; the local reference keeps the
  // mutex held until then.
  while (::read(STDIN_FILENO, buffer, sizeof(buffer)) > 0) {
  }
}

TEST_F(MutexTest, AnotherProcessHoldingTheNameIsSeen) {
  TvxRef<TvxMutex> mine;
  {
    vxtest::TChildProcess child("DISABLED_MutexChild.HoldsTheMutexUntilInputEnds",
                                {"VX_TEST_MUTEX=LYB_ESD_PLUGIN"});
    EXPECT_EQ(child.ReadLine("vxchild:existed=", kChildTimeout), "0");
    // Waiting for this line makes sure the child holds the mutex before this process tries it.
    EXPECT_EQ(child.ReadLine("vxchild:locked=", kChildTimeout), "1");

    mine = TvxMutex::Create("LYB_ESD_PLUGIN");
    ASSERT_TRUE(mine);
    EXPECT_TRUE(mine->AlreadyExisted());
    EXPECT_FALSE(mine->Lock(0));

    child.CloseInput();
    // The child must be gone before the next Lock(0), which does not wait for a release.
    EXPECT_EQ(child.Wait(), 0);
  }
  EXPECT_TRUE(mine->Lock(0));

  // A second child now finds the name taken, and waits for the mutex.
  vxtest::TChildProcess child("DISABLED_MutexChild.HoldsTheMutexUntilInputEnds",
                              {"VX_TEST_MUTEX=LYB_ESD_PLUGIN"});
  // Read before UnLock, so the child has opened the name while this process still holds the mutex.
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
  // Creating the mutex before the killed process has ended could still find it in use.
  child.Wait();
  TvxRef<TvxMutex> after = TvxMutex::Create("crash");
  ASSERT_TRUE(after);
  // Anything a dead holder leaves on disk must not count as an existing mutex.
  EXPECT_FALSE(after->AlreadyExisted());
  EXPECT_TRUE(after->Lock(0));
}
