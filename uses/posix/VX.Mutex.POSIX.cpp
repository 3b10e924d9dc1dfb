#include "uses/posix/VX.Mutex.POSIX.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "uses/VX.EventObj.h"

namespace vx {
namespace {

constexpr off_t kOpenByte = 0;  // shared by every open object: the name exists
constexpr off_t kLockByte = 1;  // exclusive: the mutex is owned
// Other objects hold kOpenByte exclusively only for the instant of their check.
constexpr uint32_t kOpenWaitTime = 2000;
constexpr size_t kMaxEncodedName = 200;

enum class TLockResult { Locked, Busy, Failed };

TLockResult SetLock(int Handle, off_t Byte, short Type, bool Wait) {
  struct flock region {};
  region.l_type = Type;
  region.l_whence = SEEK_SET;
  region.l_start = Byte;
  region.l_len = 1;
  for (;;) {
    if (::fcntl(Handle, Wait ? F_OFD_SETLKW : F_OFD_SETLK, &region) == 0)
      return TLockResult::Locked;
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EACCES) ? TLockResult::Busy : TLockResult::Failed;
  }
}

// Tries the lock until WaitTime ms have passed; kInfinite blocks in the system.
bool TimedLock(int Handle, off_t Byte, short Type, uint32_t WaitTime) {
  if (WaitTime == kInfinite) return SetLock(Handle, Byte, Type, true) == TLockResult::Locked;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitTime);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    switch (SetLock(Handle, Byte, Type, false)) {
      case TLockResult::Locked:
        return true;
      case TLockResult::Failed:
        return false;
      case TLockResult::Busy:
        break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(16));
  }
}

std::string EncodeName(const std::string& Name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : Name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

std::string AbsoluteDirFromEnv(const char* Variable) {
  const char* value = std::getenv(Variable);
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

}  // namespace

namespace posix {

std::string MutexFilePath(const std::string& MutexName) {
  if (MutexName.empty()) return {};
  const std::string encoded = EncodeName(MutexName);
  if (encoded.size() > kMaxEncodedName) return {};
  const std::string runtimeDir = AbsoluteDirFromEnv("XDG_RUNTIME_DIR");
  if (!runtimeDir.empty()) return runtimeDir + "/" + encoded + ".lock";
  std::string tempDir = AbsoluteDirFromEnv("TMPDIR");
  if (tempDir.empty()) tempDir = "/tmp";
  // The temp folder is shared by all users: the user id keeps their names apart.
  return tempDir + "/vx-" + std::to_string(::geteuid()) + "-" + encoded + ".lock";
}

}  // namespace posix

TvxRef<TvxMutex> sys::CreateNamedMutex(const std::string& MutexName) {
  return TvxMutexPosix::Create(MutexName);
}

TvxRef<TvxMutex> sys::OpenNamedMutex(const std::string& MutexName) {
  return TvxMutexPosix::Open(MutexName);
}

TvxRef<TvxMutex> TvxMutexPosix::Create(const std::string& MutexName) {
  return OpenFile(MutexName, true);
}

TvxRef<TvxMutex> TvxMutexPosix::Open(const std::string& MutexName) {
  return OpenFile(MutexName, false);
}

TvxRef<TvxMutex> TvxMutexPosix::OpenFile(const std::string& MutexName, bool CreateIt) {
  const std::string path = posix::MutexFilePath(MutexName);
  if (path.empty()) return nullptr;
  std::unique_ptr<TvxMutexPosix> mutex(new TvxMutexPosix());
  // No links followed, and only a plain file of our own: nobody else's file can
  // be locked or created through a planted name in a shared folder.
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (CreateIt ? O_CREAT : 0);
  const int handle = ::open(path.c_str(), flags, 0600);
  if (handle < 0) return nullptr;
  mutex->FHandle = handle;  // closed by the object from here on
  struct stat info {};
  if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    return nullptr;
  }
  // Alone with the name when nobody else holds its open byte.
  bool existed = false;
  switch (SetLock(handle, kOpenByte, F_WRLCK, false)) {
    case TLockResult::Locked:
      if (!CreateIt) return nullptr;  // nobody has it open: it does not exist
      break;
    case TLockResult::Busy:
      existed = true;
      break;
    case TLockResult::Failed:
      return nullptr;
  }
  // Converts our own exclusive hold atomically, or joins the others' shared one.
  if (!TimedLock(handle, kOpenByte, F_RDLCK, kOpenWaitTime)) return nullptr;
  mutex->SetAlreadyExisted(CreateIt && existed);
  return TvxRef<TvxMutex>(mutex.release());
}

TvxMutexPosix::~TvxMutexPosix() {
  Close();
}

bool TvxMutexPosix::DoClose() {
  if (FHandle < 0) return false;
  const bool closed = ::close(FHandle) == 0;
  FHandle = -1;
  return closed;
}

bool TvxMutexPosix::DoLock(uint32_t WaitTime) {
  const auto start = std::chrono::steady_clock::now();
  {
    std::unique_lock gate(FGateLock);
    const auto free = [&] { return !FGateHeld; };
    if (WaitTime == kInfinite) {
      FGateChanged.wait(gate, free);
    } else if (!FGateChanged.wait_for(gate, std::chrono::milliseconds(WaitTime), free)) {
      return false;
    }
    FGateHeld = true;
  }
  uint32_t remaining = WaitTime;
  if (WaitTime != kInfinite) {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    remaining = spent >= WaitTime ? 0 : WaitTime - static_cast<uint32_t>(spent);
  }
  if (TimedLock(FHandle, kLockByte, F_WRLCK, remaining)) return true;
  {
    std::lock_guard gate(FGateLock);
    FGateHeld = false;
  }
  FGateChanged.notify_one();
  return false;
}

void TvxMutexPosix::DoUnLock() {
  SetLock(FHandle, kLockByte, F_UNLCK, false);
  {
    std::lock_guard gate(FGateLock);
    FGateHeld = false;
  }
  FGateChanged.notify_one();
}

}  // namespace vx
