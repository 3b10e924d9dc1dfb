// Run-time binding of the DNS-SD client library. The program runs without it;
// discovery is then unavailable. Bound once on the main thread at start-up,
// read-only afterwards.
#pragma once

#include <cstdint>
#include "uses/VX.SyncObject.h"

namespace vx {

// Opaque reference to one running DNS-SD query.
struct TDNSServiceRefRec;
using TDNSServiceRef = TDNSServiceRefRec*;

using TDNSServiceFlags = uint32_t;
using TDNSServiceErrorType = int32_t;

inline constexpr TDNSServiceErrorType kDNSServiceErr_NoError = 0;
// Set in a browse reply that reports a service found; clear when it was lost.
inline constexpr TDNSServiceFlags kDNSServiceFlagsAdd = 0x2;

using TDNSServiceBrowseReply = void (*)(TDNSServiceRef sdRef, TDNSServiceFlags flags,
                                        uint32_t interfaceIndex, TDNSServiceErrorType errorCode,
                                        const char* serviceName, const char* regType,
                                        const char* replyDomain, void* context);

// `port` arrives in network byte order.
using TDNSServiceResolveReply = void (*)(TDNSServiceRef sdRef, TDNSServiceFlags flags,
                                         uint32_t interfaceIndex, TDNSServiceErrorType errorCode,
                                         const char* fullName, const char* hostTarget,
                                         uint16_t port, uint16_t txtLen,
                                         const unsigned char* txtRecord, void* context);

using TDNSServiceBrowseFn = TDNSServiceErrorType (*)(TDNSServiceRef* sdRef, TDNSServiceFlags flags,
                                                     uint32_t interfaceIndex, const char* regType,
                                                     const char* domain,
                                                     TDNSServiceBrowseReply callBack,
                                                     void* context);
using TDNSServiceResolveFn = TDNSServiceErrorType (*)(TDNSServiceRef* sdRef, TDNSServiceFlags flags,
                                                      uint32_t interfaceIndex, const char* name,
                                                      const char* regType, const char* domain,
                                                      TDNSServiceResolveReply callBack,
                                                      void* context);
using TDNSServiceProcessResultFn = TDNSServiceErrorType (*)(TDNSServiceRef sdRef);
using TDNSServiceRefDeallocateFn = void (*)(TDNSServiceRef sdRef);

// The routines of the library in binding order.
enum class TvxBonjourRoutine : int {
  GetProperty,
  RefSockFD,
  RefDeallocate,
  EnumerateDomains,
  Register,
  AddRecord,
  UpdateRecord,
  RemoveRecord,
  Browse,
  Resolve,
  CreateConnection,
  RegisterRecord,
  QueryRecord,
  ReconfirmRecord,
  ConstructFullName,
  ProcessResult,
  TXTRecordCreate,
  TXTRecordDeallocate,
  TXTRecordSetValue,
  TXTRecordRemoveValue,
  TXTRecordGetLength,
  TXTRecordGetBytesPtr,
  TXTRecordContainsKey,
  TXTRecordGetValuePtr,
  TXTRecordGetCount,
  TXTRecordGetItemAtIndex,
};
inline constexpr int kBonjourRoutineCount = 26;

// The library's export name of `routine`.
const char* BonjourRoutineName(TvxBonjourRoutine routine);

// True for the five routines the system calls; the library must export them.
bool BonjourRoutineRequired(TvxBonjourRoutine routine);

// Loads the library and binds its routines, once per process; later calls
// return at once. A missing library is tolerated silently; a library without
// a required routine raises EvxAssertionFailed, whose message names
// the routine and the library, followed by the source position. The program entry calls it first.
void LoadBonjourApi();

// Calls LoadBonjourApi and tells whether the library was loaded.
bool BonjourApiLoaded();

// Looks `name` up in the loaded library and stores it in the routine table.
// Raises EvxAssertionFailed when a required routine is missing.
void BindBonjourRoutine(const char* name);

// The bound routine, or null.
void* BonjourRoutine(TvxBonjourRoutine routine);

// Calls into the routines the system calls. Only valid while BonjourApiLoaded()
// is true: the required routines are then bound.
inline TDNSServiceErrorType DNSServiceBrowse(TDNSServiceRef* sdRef, TDNSServiceFlags flags,
                                             uint32_t interfaceIndex, const char* regType,
                                             const char* domain, TDNSServiceBrowseReply callBack,
                                             void* context) {
  return reinterpret_cast<TDNSServiceBrowseFn>(BonjourRoutine(TvxBonjourRoutine::Browse))(
      sdRef, flags, interfaceIndex, regType, domain, callBack, context);
}
inline TDNSServiceErrorType DNSServiceResolve(TDNSServiceRef* sdRef, TDNSServiceFlags flags,
                                              uint32_t interfaceIndex, const char* name,
                                              const char* regType, const char* domain,
                                              TDNSServiceResolveReply callBack, void* context) {
  return reinterpret_cast<TDNSServiceResolveFn>(BonjourRoutine(TvxBonjourRoutine::Resolve))(
      sdRef, flags, interfaceIndex, name, regType, domain, callBack, context);
}
inline TDNSServiceErrorType DNSServiceProcessResult(TDNSServiceRef sdRef) {
  return reinterpret_cast<TDNSServiceProcessResultFn>(
      BonjourRoutine(TvxBonjourRoutine::ProcessResult))(sdRef);
}
inline void DNSServiceRefDeallocate(TDNSServiceRef sdRef) {
  reinterpret_cast<TDNSServiceRefDeallocateFn>(BonjourRoutine(TvxBonjourRoutine::RefDeallocate))(
      sdRef);
}

namespace sys {

// The system half: the library's file name, and loading it through the system's
// normal library search. Open gives null when the library cannot be loaded.
const char* BonjourLibraryName();
void* OpenBonjourLibrary();
void* FindBonjourSymbol(void* library, const char* name);
void CloseBonjourLibrary(void* library);

}  // namespace sys
}  // namespace vx
