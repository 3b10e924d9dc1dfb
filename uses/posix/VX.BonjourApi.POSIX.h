// Linux half of the DNS-SD binding: the socket type of a query.
#pragma once

#include "uses/VX.BonjourApi.h"

namespace vx::posix {

// What DNSServiceRefSockFD returns here.
using TDNSServiceSocket = int;

// The socket that becomes readable while a reply to `sdRef` waits. Only valid
// while BonjourApiLoaded() is true.
TDNSServiceSocket DNSServiceRefSockFD(TDNSServiceRef sdRef);

}  // namespace vx::posix
