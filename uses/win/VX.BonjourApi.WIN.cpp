#include "uses/win/VX.BonjourApi.WIN.h"

#include <windows.h>

namespace vx {

const char* sys::BonjourLibraryName() {
  return "dnssd.dll";
}

void* sys::OpenBonjourLibrary() {
  // The default search order: the installer puts the library in the system folder.
  return reinterpret_cast<void*>(::LoadLibraryW(L"dnssd.dll"));
}

void* sys::FindBonjourSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void sys::CloseBonjourLibrary(void* library) {
  ::FreeLibrary(static_cast<HMODULE>(library));
}

win::TDNSServiceSocket win::DNSServiceRefSockFD(TDNSServiceRef sdRef) {
  // Library versions declare the result as int or as SOCKET. Only the low 32 bits
  // are read, which both fill and which hold every socket value the system hands
  // out; -1 is the invalid socket either way.
  using TRefSockFD = int (*)(TDNSServiceRef);
  const int socket =
      reinterpret_cast<TRefSockFD>(BonjourRoutine(TvxBonjourRoutine::RefSockFD))(sdRef);
  if (socket == -1) return INVALID_SOCKET;
  return static_cast<SOCKET>(static_cast<uint32_t>(socket));
}

}  // namespace vx
