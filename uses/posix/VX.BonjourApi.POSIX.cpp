#include "uses/posix/VX.BonjourApi.POSIX.h"

#include <dlfcn.h>
#include <stdlib.h>

namespace vx {

const char* sys::BonjourLibraryName() {
  // Found through the normal library search (LD_LIBRARY_PATH, then the system's).
  return "libdns_sd.so.1";
}

void* sys::OpenBonjourLibrary() {
  // Avahi's compatibility layer warns on every first call unless told not to;
  // a value the user set is kept.
  setenv("AVAHI_COMPAT_NOWARN", "1", 0);
  // Kept mapped after the final dlclose: Avahi's library and the D-Bus library
  // under it hold process-wide state (connections, allocations referenced only
  // from their own globals) that must not vanish under the process's last steps.
  return dlopen(BonjourLibraryName(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

void* sys::FindBonjourSymbol(void* library, const char* name) {
  return dlsym(library, name);
}

void sys::CloseBonjourLibrary(void* library) {
  dlclose(library);
}

posix::TDNSServiceSocket posix::DNSServiceRefSockFD(TDNSServiceRef sdRef) {
  using TRefSockFD = TDNSServiceSocket (*)(TDNSServiceRef);
  return reinterpret_cast<TRefSockFD>(BonjourRoutine(TvxBonjourRoutine::RefSockFD))(sdRef);
}

}  // namespace vx
