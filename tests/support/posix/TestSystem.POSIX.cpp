// The POSIX half of the tests' system facilities.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "tests/support/TestSystem.h"

// Runs child programs and changes process-wide state on behalf of the tests: signals, environment
// variables, folder links and the descriptor limit. StartProgram lays extra variables over the
// inherited environment and returns a pid, which ProgramExitStatus polls and KillProgram signals.
// SetEnvironment alters the environment that later StartProgram calls inherit. The folder and
// descriptor classes work by lifetime: the constructor sets up and the destructor cleans up. Facts
// about threads come from /proc/self/task.
extern char** environ;

namespace vxtest {
namespace {

// A dead program must fail the test, not kill it with SIGPIPE.
void IgnoreBrokenPipes() {
  static const bool done = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Later entries win but keep the place of the first with their name: A=1, B=2 merged with A=3
// gives A=3, B=2. An entry without '=' counts as a name as a whole.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> entries;
  std::vector<std::string> order;
  auto put = [&](const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('='));
    if (!entries.contains(name)) order.push_back(name);
    entries[name] = entry;
  };
  for (char** item = environ; *item; ++item) put(*item);
  for (const std::string& entry : extra) put(entry);
  std::vector<std::string> result;
  for (const std::string& name : order) result.push_back(entries[name]);
  return result;
}

// The pointers lead into the strings of words, so words must outlive the result and stay
// unchanged. The closing null ends the list, as the exec family requires.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

TProgramId StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        TNativeSocket input, TNativeSocket output) {
  IgnoreBrokenPipes();
  std::vector<std::string> args = argv;
  std::vector<std::string> envp = MergedEnvironment(env);
  const std::vector<char*> argPointers = Pointers(args);
  const std::vector<char*> envPointers = Pointers(envp);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on 0 and 1 only.
  posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  pid_t pid = -1;
  // The error number is the return value, not errno, so it goes straight to strerror below. args
  // and envp must stay alive up to this call.
  const int error = ::posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argPointers.data(),
                                   envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(error));
  return pid;
}

std::optional<int> ProgramExitStatus(TProgramId program) {
  int status = 0;
  // WNOHANG makes waitpid return 0 while the program runs, which gives nullopt. A finished program
  // is reaped here, so its status can be fetched once. The value is the raw wait status: exit code
  // 1 reads as 256.
  if (::waitpid(pid_t(program), &status, WNOHANG) == pid_t(program)) return status;
  return std::nullopt;
}

void KillProgram(TProgramId program) {
  ::kill(pid_t(program), SIGKILL);
}

void KeepFromPrograms(TNativeSocket socket) {
  ::fcntl(socket, F_SETFD, FD_CLOEXEC);
}

std::string ExecutableFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

std::string MakeFolderLink(const std::string& link, const std::string& target) {
  std::error_code error;
  std::filesystem::create_directory_symlink(target, link, error);
  return error ? "no folder link: " + error.message() : std::string();
}

void RemoveFolderLink(const std::string& link) {
  std::error_code ignored;
  // Removes the link itself, not the folder it leads to.
  std::filesystem::remove(link, ignored);
}

void SetEnvironment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void SearchLibrariesIn(const std::string& folder) {
  SetEnvironment("LD_LIBRARY_PATH", folder);
}

std::string CurrentThreadName() {
  // Linux keeps at most 15 characters and a NUL for a thread's name.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

int ThreadsNamed(const std::string& name) {
  int count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  // -1 tells an unreadable task list from a count of zero.
  if (!tasks) return -1;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    // A thread that ended since readdir has no comm file left to read and is not counted.
    if (std::getline(comm, line) && line == name) ++count;
  }
  ::closedir(tasks);
  return count;
}

std::string ThreadNameOf(uint32_t id) {
  std::string comm;
  std::ifstream("/proc/self/task/" + std::to_string(id) + "/comm") >> comm;
  return comm;
}

std::string KeptThreadName(const std::string& name) {
  return name.substr(0, 15);
}

// The lock files live in XDG_RUNTIME_DIR.
TMutexNamespace::TMutexNamespace() : FFolder(MakeTempFolder("vx-mutex-test-")) {
  // FSaved stays empty when the variable was unset, so that the destructor can unset it again
  // instead of leaving an empty value.
  if (const char* saved = std::getenv("XDG_RUNTIME_DIR")) FSaved = saved;
  SetEnvironment("XDG_RUNTIME_DIR", FFolder);
}

TMutexNamespace::~TMutexNamespace() {
  if (FSaved) {
    SetEnvironment("XDG_RUNTIME_DIR", *FSaved);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  std::error_code ignored;
  std::filesystem::remove_all(FFolder, ignored);
}

bool NamedMutexIsRecursivePerThread() {
  return false;
}

// Each test gets a folder of its own through XDG_DATA_HOME.
struct TUserDataFolder::TTurn {};

TUserDataFolder::TUserDataFolder() : FPath(MakeTempFolder("vxdata-")) {
  SetEnvironment("XDG_DATA_HOME", FPath);
}

TUserDataFolder::~TUserDataFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(FPath, ignored);
}

TLowDescriptorsTaken::TLowDescriptorsTaken(int high) {
  rlimit limit{};
  // The 64 leave room above high: for 1024 the hard limit must be at least 1088.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < rlim_t(high) + 64)) {
    FMissing = "the descriptor limit is too low";
    return;
  }
  FSavedLimit = int64_t(limit.rlim_cur);
  limit.rlim_cur = rlim_t(high) + 64;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    FMissing = "the descriptor limit cannot be raised";
    return;
  }
  // open returns the lowest free number, so the loop fills each gap. Once it yields high or more,
  // no number below high is free.
  for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
       fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
    FTaken.push_back(fd);
    if (fd >= high) return;
  }
  // The destructor does not run when a constructor throws, so descriptors and limit are given back
  // here.
  Release();
  limit.rlim_cur = rlim_t(FSavedLimit);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  throw std::runtime_error("no descriptor at " + std::to_string(high) + " could be opened");
}

void TLowDescriptorsTaken::Release() {
  for (int fd : FTaken) ::close(fd);
  // Emptied so that a second Release, such as the destructor's, closes nothing twice.
  FTaken.clear();
}

TLowDescriptorsTaken::~TLowDescriptorsTaken() {
  Release();
  if (FSavedLimit >= 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Only the soft limit goes back; the hard limit is kept as just read.
    limit.rlim_cur = rlim_t(FSavedLimit);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace vxtest
