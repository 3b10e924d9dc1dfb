// The Windows half of the tests' system facilities. The tests run under Wine, where a
// Windows process starts the simulators as Unix programs: Wine hands such a program
// sockets (not pipes) as its standard input and output, and no process handle.
#include <winsock2.h>
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "tests/support/TestSystem.h"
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
