// The Windows half of the tests' system facilities. The tests run under Wine, where a
// Windows process starts the simulators as Unix programs: Wine hands such a program
// sockets (not pipes) as its standard input and output, and no process handle.
#include <winsock2.h>
#include <windows.h>

#include <knownfolders.h>
#include <ntdef.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <winioctl.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/TestSystem.h"
#include "uses/VX.Paths.h"
#include "uses/win/VX.Unicode.WIN.h"

namespace vxtest {
namespace {

// One argument as CommandLineToArgvW reads it back.
std::wstring Quoted(const std::string& argument) {
  const std::wstring text = vx::win::WideFromUTF8(argument);
  if (!text.empty() && text.find_first_of(L" \t\n\v\"") == std::wstring::npos) return text;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : text) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// Where this system keeps GetThreadDescription; not in every SDK's headers.
using TGetThreadDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

std::string ThreadName(HANDLE thread) {
  static const auto getDescription =
      reinterpret_cast<TGetThreadDescription>(reinterpret_cast<void*>(
          ::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "GetThreadDescription")));
  PWSTR description = nullptr;
  std::string name;
  if (getDescription && SUCCEEDED(getDescription(thread, &description))) {
    name = vx::win::UTF8FromWide(description);
    ::LocalFree(description);
  }
  return name;
}

bool IsFolderLink(const std::wstring& name) {
  constexpr DWORD kLinkedFolder = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & kLinkedFolder) == kLinkedFolder;
}

// An empty folder given a mount-point reparse point: needs no privilege.
bool MakeJunction(const std::wstring& link, const std::wstring& target) {
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  const HANDLE folder =
      ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  bool made = false;
  if (folder != INVALID_HANDLE_VALUE) {
    const std::wstring substitute = L"\\??\\" + target;
    // The substitute name, then the name to show, each ending with a NUL.
    std::wstring names = substitute + L'\0' + target + L'\0';
    std::vector<BYTE> buffer(offsetof(REPARSE_DATA_BUFFER, MountPointReparseBuffer.PathBuffer) +
                             names.size() * sizeof(wchar_t));
    auto* data = reinterpret_cast<REPARSE_DATA_BUFFER*>(buffer.data());
    data->ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
    data->ReparseDataLength = USHORT(buffer.size() - REPARSE_DATA_BUFFER_HEADER_SIZE);
    auto& point = data->MountPointReparseBuffer;
    point.SubstituteNameLength = USHORT(substitute.size() * sizeof(wchar_t));
    point.PrintNameOffset = USHORT((substitute.size() + 1) * sizeof(wchar_t));
    point.PrintNameLength = USHORT(target.size() * sizeof(wchar_t));
    std::memcpy(point.PathBuffer, names.data(), names.size() * sizeof(wchar_t));
    DWORD returned = 0;
    made = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(), DWORD(buffer.size()),
                             nullptr, 0, &returned, nullptr);
    ::CloseHandle(folder);
  }
  if (!made) ::RemoveDirectoryW(link.c_str());
  return made && IsFolderLink(link);
}

// Under Wine: runs a Unix command on the Unix names of `names` and waits until `done`
// holds (Wine hands back no process to wait on). Empty when done; else why not.
std::string RunOnUnixNames(std::wstring commandLine, const std::vector<std::wstring>& names,
                           const std::function<bool()>& done) {
  using TUnixName = char*(CDECL*)(LPCWSTR);
  const auto unixName = reinterpret_cast<TUnixName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixName) return "this system makes no folder links without a privilege";
  for (const std::wstring& name : names) {
    char* unixPath = unixName(name.c_str());
    if (!unixPath) return "no Unix name for a folder link";
    commandLine += L" " + Quoted(unixPath);
    ::HeapFree(::GetProcessHeap(), 0, unixPath);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return "cannot start a Unix command: error " + std::to_string(::GetLastError());
  }
  if (process.hThread) ::CloseHandle(process.hThread);
  if (process.hProcess) ::CloseHandle(process.hProcess);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return "the Unix command did nothing";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

}  // namespace

TProgramId StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        TNativeSocket input, TNativeSocket output) {
  // env(1) finds the program on the Unix PATH and adds the variables.
  std::wstring commandLine = L"Z:\\usr\\bin\\env";
  for (const std::string& entry : env) commandLine += L" " + Quoted(entry);
  for (const std::string& argument : argv) commandLine += L" " + Quoted(argument);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = reinterpret_cast<HANDLE>(static_cast<SOCKET>(input));
  startup.hStdOutput = reinterpret_cast<HANDLE>(static_cast<SOCKET>(output));
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    throw std::runtime_error("cannot start " + argv[0] + ": error " +
                             std::to_string(::GetLastError()));
  }
  if (process.hThread) ::CloseHandle(process.hThread);
  return reinterpret_cast<TProgramId>(process.hProcess);
}

std::optional<int> ProgramExitStatus(TProgramId program) {
  const HANDLE process = reinterpret_cast<HANDLE>(program);
  DWORD code = 0;
  if (!process || ::WaitForSingleObject(process, 0) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(process, &code)) {
    return std::nullopt;
  }
  return int(code);
}

void KillProgram(TProgramId program) {
  if (program) ::TerminateProcess(reinterpret_cast<HANDLE>(program), 1);
}

void KeepFromPrograms(TNativeSocket socket) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket)), HANDLE_FLAG_INHERIT,
                         0);
}

std::string ExecutableFolder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), DWORD(name.size()));
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(name.size() * 2);
  }
  return vx::win::UTF8FromWide(std::filesystem::path(name).parent_path().native());
}

std::string MakeFolderLink(const std::string& link, const std::string& target) {
  const std::wstring linkName = vx::PathFromUTF8(link).make_preferred().native();
  const std::wstring targetName =
      std::filesystem::absolute(vx::PathFromUTF8(target)).make_preferred().native();
  // The standard library of this tool chain makes no links; the system does, when the
  // user may (developer mode or a privilege). Wine's call claims success and makes none.
  ::CreateSymbolicLinkW(
      linkName.c_str(), targetName.c_str(),
      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  if (IsFolderLink(linkName) || MakeJunction(linkName, targetName)) return {};
  // Wine makes neither symbolic links nor junctions, but shows a Unix symbolic link to
  // a folder as a reparse point.
  return RunOnUnixNames(L"Z:\\usr\\bin\\env ln -s", {targetName, linkName},
                        [&] { return IsFolderLink(linkName); });
}

void RemoveFolderLink(const std::string& link) {
  const std::wstring linkName = vx::PathFromUTF8(link).make_preferred().native();
  // Wine's RemoveDirectoryW removes the folder a Unix link leads to, when empty, and
  // never the link: there rm does it.
  const std::string whyNot = RunOnUnixNames(L"Z:\\usr\\bin\\env rm -f", {linkName}, [&] {
    return ::GetFileAttributesW(linkName.c_str()) == INVALID_FILE_ATTRIBUTES;
  });
  if (!whyNot.empty()) ::RemoveDirectoryW(linkName.c_str());
}

void SetEnvironment(const std::string& name, const std::string& value) {
  ::_putenv_s(name.c_str(), value.c_str());
}

void SearchLibrariesIn(const std::string& folder) {
  // The system's own search order ends with the PATH; Wine maps Z: to /.
  static const std::string original = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::string windows = folder.starts_with("/") ? "Z:" + folder : folder;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  SetEnvironment("PATH", windows + ";" + original);
}

std::string CurrentThreadName() {
  return ThreadName(::GetCurrentThread());
}

int ThreadsNamed(const std::string& name) {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != ::GetCurrentProcessId()) continue;
    const HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    if (!thread) continue;  // ended meanwhile
    if (ThreadName(thread) == name) ++count;
    ::CloseHandle(thread);
  }
  ::CloseHandle(snapshot);
  return count;
}

std::string ThreadNameOf(uint32_t id) {
  const HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (!thread) return {};
  std::string name = ThreadName(thread);
  ::CloseHandle(thread);
  return name;
}

std::string KeptThreadName(const std::string& name) {
  return name;
}

// Named mutexes live in the logon's namespace; the tests' names are their own.
TMutexNamespace::TMutexNamespace() = default;
TMutexNamespace::~TMutexNamespace() = default;

bool NamedMutexIsRecursivePerThread() {
  return true;
}

// The roaming folder is the user's, whatever the environment says: tests that use it
// take turns through a mutex of the logon session.
struct TUserDataFolder::TTurn {
  HANDLE Mutex = ::CreateMutexW(nullptr, FALSE, L"vxtest-user-data-folder");
  TTurn() {
    if (!Mutex) throw std::runtime_error("cannot create the user data folder's mutex");
    ::WaitForSingleObject(Mutex, INFINITE);  // also when abandoned by a crashed test
  }
  ~TTurn() {
    ::ReleaseMutex(Mutex);
    ::CloseHandle(Mutex);
  }
};

TUserDataFolder::TUserDataFolder() : FTurn(std::make_unique<TTurn>()) {
  PWSTR path = nullptr;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path))) {
    FPath = vx::win::UTF8FromWide(path);
  }
  ::CoTaskMemFree(path);
  if (FPath.empty()) throw std::runtime_error("the roaming application-data folder is unknown");
}

TUserDataFolder::~TUserDataFolder() = default;

TLowDescriptorsTaken::TLowDescriptorsTaken(int) {
  FMissing =
      "Windows sockets are handles, not small numbers: select() bounds how many sockets a set "
      "holds, not their values";
}

TLowDescriptorsTaken::~TLowDescriptorsTaken() = default;

void TLowDescriptorsTaken::Release() {}

}  // namespace vxtest
