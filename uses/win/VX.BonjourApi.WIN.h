// Windows half of the DNS-SD binding: the socket type of a query.
#pragma once

#include <winsock2.h>

#include "uses/VX.BonjourApi.h"

namespace vx::win {

// What DNSServiceRefSockFD stands for here.
using TDNSServiceSocket = SOCKET;

// The socket that becomes readable while a reply to `sdRef` waits;
// INVALID_SOCKET when there is none. Only valid while BonjourApiLoaded() is true.
TDNSServiceSocket DNSServiceRefSockFD(TDNSServiceRef sdRef);

}  // namespace vx::win
