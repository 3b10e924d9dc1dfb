// What the tests need of the operating system beyond the standard library: starting
// the simulators, the environment, thread names, named mutexes and descriptor limits.
// One neutral header; its halves live in posix/ and win/.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vxtest {

using TNativeSocket = boost::asio::ip::tcp::socket::native_handle_type;

// A program started by StartProgram; 0 where the system hands back none (Wine starting
// a Unix program), and then its end shows only as the end of its output.
using TProgramId = int64_t;

// Starts `argv` (argv[0] searched on the PATH) with `env` ("NAME=value") added to this
// process's environment, its standard input and output on the given sockets and its
// standard error shared with the test. Raises std::runtime_error when it cannot.
TProgramId StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        TNativeSocket input, TNativeSocket output);
// The exit status as the system reports it, once the program has ended; empty before,
// and always where the system keeps no status for it.
std::optional<int> ProgramExitStatus(TProgramId program);
void KillProgram(TProgramId program);
// Keeps a socket of this process out of the programs started from now on.
void KeepFromPrograms(TNativeSocket socket);

// The folder of this executable.
std::string ExecutableFolder();

// Sets a variable of this process's environment, seen by the programs it starts.
void SetEnvironment(const std::string& name, const std::string& value);
// Puts `folder` first in the search for shared libraries of the processes started from
// now on.
void SearchLibrariesIn(const std::string& folder);

// The name the system keeps for the calling thread, and the number of this process's
// threads that carry `name`.
std::string CurrentThreadName();
int ThreadsNamed(const std::string& name);
// The name the system keeps for the thread with the system's id `id`, and what it keeps
// of `name` when a thread is given it.
std::string ThreadNameOf(uint32_t id);
std::string KeptThreadName(const std::string& name);

// Named mutexes of the test's own for the lifetime of this object: where the system keeps
// them as lock files, a fresh folder of them, removed at the end; elsewhere the logon's
// own namespace.
class TMutexNamespace {
 public:
  TMutexNamespace();
  ~TMutexNamespace();
  TMutexNamespace(const TMutexNamespace&) = delete;
  TMutexNamespace& operator=(const TMutexNamespace&) = delete;

  // The folder of the lock files; empty where there are none.
  const std::string& Folder() const { return FFolder; }

 private:
  std::string FFolder;
  std::optional<std::string> FSaved;  // what the system's setting was before
};
// True where a thread that holds a named mutex gets it again through another object of
// the same name, as with Windows mutexes; false where ownership belongs to the object,
// as a file lock belongs to its open file.
bool NamedMutexIsRecursivePerThread();

// A fresh empty folder in the system's temporary folder (UTF-8).
std::string MakeTempFolder(const std::string& prefix);

// Makes `link` (UTF-8; it must not exist) a link to the folder `target` that the
// system itself sees as a link: a symbolic link, else where the system has them a
// junction. Empty when made; else why the system cannot.
std::string MakeFolderLink(const std::string& link, const std::string& target);
// Removes such a link itself, never what it leads to.
void RemoveFolderLink(const std::string& link);

// The user's application-data folder for the lifetime of this object. Where the system
// lets a process choose its own, a fresh one, removed at the end; elsewhere the user's
// real folder, which tests in other processes then wait for.
class TUserDataFolder {
 public:
  TUserDataFolder();
  ~TUserDataFolder();
  TUserDataFolder(const TUserDataFolder&) = delete;
  TUserDataFolder& operator=(const TUserDataFolder&) = delete;

  const std::string& Path() const { return FPath; }

 private:
  struct TTurn;
  std::string FPath;
  std::unique_ptr<TTurn> FTurn;  // held while this test owns a shared folder
};

// Opens files until one gets a descriptor number of at least `high`, after raising the
// descriptor limit past it, so that the next socket lands above; gives them back on
// Release or destruction, and the limit too on destruction. Only where select()
// watches descriptor numbers below a bound.
class TLowDescriptorsTaken {
 public:
  // Raises std::runtime_error when the files cannot be opened.
  explicit TLowDescriptorsTaken(int high);
  ~TLowDescriptorsTaken();
  TLowDescriptorsTaken(const TLowDescriptorsTaken&) = delete;
  TLowDescriptorsTaken& operator=(const TLowDescriptorsTaken&) = delete;

  // Empty once they are taken; else why the system cannot (it has no such bound, or
  // the limit is too low).
  const std::string& Missing() const { return FMissing; }
  void Release();

 private:
  std::string FMissing;
  std::vector<int> FTaken;
  int64_t FSavedLimit = -1;
};

}  // namespace vxtest
