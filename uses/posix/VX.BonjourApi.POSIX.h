// Linux half of the DNS-SD binding: the library's file name, loading through
// the dynamic linker, and the socket type of a query.
#pragma once

#include "uses/VX.BonjourApi.h"

namespace vx::posix {

// Found through the normal library search (LD_LIBRARY_PATH, then the system's).
inline constexpr char kBonjourLibraryName[] = "libdns_sd.so.1";

// Null when the library cannot be loaded.
void* OpenBonjourLibrary();
void* FindBonjourSymbol(void* library, const char* name);
void CloseBonjourLibrary(void* library);

// The socket that becomes readable while a reply to `sdRef` waits. Only valid
// while BonjourApiLoaded() is true.
int DNSServiceRefSockFD(TDNSServiceRef sdRef);

}  // namespace vx::posix
