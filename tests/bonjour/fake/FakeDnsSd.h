// Test-only routines of the stand-in DNS-SD library. Tests find them with
// dlsym in the library that the DNS-SD binding loaded.
#pragma once

#include <cstdint>

extern "C" {

// Sends a browse reply to every running browse; returns how many got it.
using TFakeDnsSdBrowseReply = int (*)(uint32_t flags, uint32_t interfaceIndex, int32_t error,
                                      const char* name, const char* type, const char* domain);
// Sends a resolve reply to every running resolve of `name`; `port` in host
// byte order. Returns how many got it.
using TFakeDnsSdResolveReply = int (*)(const char* name, int32_t error, const char* host,
                                       uint16_t port);
// Each later reply needs `parts` DNSServiceProcessResult calls, as Avahi's do.
using TFakeDnsSdSetParts = void (*)(int parts);
// The next call of `routine` ("DNSServiceBrowse" or "DNSServiceResolve") fails with `error`.
using TFakeDnsSdFailNext = void (*)(const char* routine, int32_t error);
// Counters: "browse-live", "resolve-live", "browse-calls", "resolve-calls",
// "deallocs", "process-calls", "misuse".
using TFakeDnsSdStat = int (*)(const char* what);
// Interface index passed by the latest resolve of `name`; -1 when none.
using TFakeDnsSdResolveInterface = int64_t (*)(const char* name);
// Text of the first misuse seen (a call on an unknown reference, a process
// call with nothing waiting, a reference released while being served).
using TFakeDnsSdMisuse = const char* (*)();
}
