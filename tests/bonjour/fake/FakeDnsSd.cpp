// Stand-in for the DNS-SD client library. Every query owns a channel whose
// read end is its socket: a scripted reply writes one byte per part, so select
// sees it, and DNSServiceProcessResult consumes one part per call. Build
// options leave routines out or make the library fail to load.
#include "tests/bonjour/fake/FakeDnsSd.h"

#include <bit>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "tests/bonjour/fake/FakeDnsSdChannel.h"
#include "uses/VX.BonjourApi.h"

using vx::TDNSServiceErrorType;
using vx::TDNSServiceFlags;
using vx::TDNSServiceRef;

namespace {

constexpr TDNSServiceErrorType kErrUnknown = -65537;
constexpr TDNSServiceErrorType kErrBadReference = -65541;
constexpr TDNSServiceErrorType kErrUnsupported = -65544;

// One entry of a query's queue, shared by both kinds of query: type and domain reach a browse
// callback, host and port a resolve callback.
struct TReply {
  bool deliver = false;  // the last part of a reply carries it
  TDNSServiceFlags flags = 0;
  uint32_t interfaceIndex = 0;
  TDNSServiceErrorType error = 0;
  std::string name, type, domain, host;
  uint16_t port = 0;  // network byte order
};

}  // namespace

// What a TDNSServiceRef points to; browse tells which of the two callbacks is set. Once the query
// is registered, the queue and the two flags are read and written only under TFake's lock.
struct vx::TDNSServiceRefRec {
  bool browse = true;
  fakednssd::TChannel channel;
  vx::TDNSServiceBrowseReply browseReply = nullptr;
  vx::TDNSServiceResolveReply resolveReply = nullptr;
  void* context = nullptr;
  std::string name;
  std::deque<TReply> waiting;
  bool processing = false;  // inside DNSServiceProcessResult
  bool released = false;    // deallocated while being served
};

namespace {

// State shared by the routines the binding calls and the test controls, which may run on different
// threads; hence the one lock. Membership in live is tested before a reference is dereferenced, so
// a stale one is reported without reading freed memory.
struct TFake {
  std::mutex lock;
  std::set<TDNSServiceRef> live;
  std::map<std::string, int64_t> resolveInterface;
  std::map<std::string, TDNSServiceErrorType> failNext;
  std::map<std::string, int> stats;
  std::string misuse;
  int parts = 1;
};

TFake& Fake() {
  static TFake fake;
  return fake;
}

// The caller holds the lock, as for the other helpers that take fake. The count grows with each
// misuse, but the text stays that of the first.
void Misuse(TFake& fake, const std::string& text) {
  ++fake.stats["misuse"];
  if (fake.misuse.empty()) fake.misuse = text;
}

// Returns nullptr when no channel opens, before anything is registered or counted. The callers set
// callback and context under the same lock, so no reply can be posted to a half-built query.
TDNSServiceRef NewQuery(TFake& fake, bool browse) {
  fakednssd::TChannel channel;
  if (!fakednssd::OpenChannel(channel)) return nullptr;
  auto* query = new vx::TDNSServiceRefRec;
  query->browse = browse;
  query->channel = channel;
  fake.live.insert(query);
  ++fake.stats[browse ? "browse-live" : "resolve-live"];
  return query;
}

// The query must have left live already. It is freed either by DNSServiceRefDeallocate or, if
// released during its callback, by DNSServiceProcessResult.
void FreeQuery(TDNSServiceRef query) {
  fakednssd::CloseChannel(query->channel);
  delete query;
}

// Puts one byte in the channel per queued entry, so the socket stays readable until the last part
// is taken. With parts at 3 the entries carry deliver false, false, true, and only the third
// process call runs the callback.
void Post(TFake& fake, TDNSServiceRef query, const TReply& reply) {
  for (int part = 1; part <= fake.parts; ++part) {
    TReply entry = reply;
    entry.deliver = part == fake.parts;
    query->waiting.push_back(entry);
    fakednssd::PutByte(query->channel);
  }
}

// Removes the failure it finds, so one request fails one call and the call after it goes through.
bool TakeFailure(TFake& fake, const char* routine, TDNSServiceErrorType& error) {
  auto found = fake.failNext.find(routine);
  if (found == fake.failNext.end()) return false;
  error = found->second;
  fake.failNext.erase(found);
  return true;
}

}  // namespace

// ---- The DNS-SD routines the system calls ----

#ifndef FAKE_DNSSD_NO_DNSServiceRefSockFD
FAKE_EXPORT fakednssd::TSocket DNSServiceRefSockFD(TDNSServiceRef sdRef) {
  TFake& fake = Fake();
  std::lock_guard guard(fake.lock);
  if (!fake.live.count(sdRef)) {
    Misuse(fake, "DNSServiceRefSockFD on an unknown reference");
    return fakednssd::kNoSocket;
  }
  // The socket still belongs to the query: FreeQuery closes it.
  return sdRef->channel.readEnd;
}
#endif

FAKE_EXPORT void DNSServiceRefDeallocate(TDNSServiceRef sdRef) {
  TFake& fake = Fake();
  std::lock_guard guard(fake.lock);
  // The erase is both check and removal: a second release of the same reference ends here, and no
  // further reply can be posted to the query.
  if (!fake.live.erase(sdRef)) {
    Misuse(fake, "DNSServiceRefDeallocate on an unknown reference");
    return;
  }
  ++fake.stats["deallocs"];
  --fake.stats[sdRef->browse ? "browse-live" : "resolve-live"];
  // The callback is running without the lock. Deleting the record now would leave
  // DNSServiceProcessResult to clear processing in freed memory.
  if (sdRef->processing) {
    // Freed by DNSServiceProcessResult when it returns.
    Misuse(fake, "DNSServiceRefDeallocate while the reference is being served");
    sdRef->released = true;
    return;
  }
  FreeQuery(sdRef);
}

#ifndef FAKE_DNSSD_NO_DNSServiceBrowse
FAKE_EXPORT TDNSServiceErrorType DNSServiceBrowse(TDNSServiceRef* sdRef, TDNSServiceFlags, uint32_t,
                                                  const char*, const char*,
                                                  vx::TDNSServiceBrowseReply callBack,
                                                  void* context) {
  TFake& fake = Fake();
  std::lock_guard guard(fake.lock);
  // Counted before a scripted failure is taken, so browse-calls includes failed calls, while
  // browse-live rises only in NewQuery.
  ++fake.stats["browse-calls"];
  TDNSServiceErrorType error = 0;
  if (TakeFailure(fake, "DNSServiceBrowse", error)) return error;
  TDNSServiceRef query = NewQuery(fake, true);
  if (!query) return kErrUnknown;
  query->browseReply = callBack;
  query->context = context;
  *sdRef = query;
  return 0;
}
#endif

FAKE_EXPORT TDNSServiceErrorType DNSServiceResolve(TDNSServiceRef* sdRef, TDNSServiceFlags,
                                                   uint32_t interfaceIndex, const char* name,
                                                   const char*, const char*,
                                                   vx::TDNSServiceResolveReply callBack,
                                                   void* context) {
  TFake& fake = Fake();
  std::lock_guard guard(fake.lock);
  ++fake.stats["resolve-calls"];
  TDNSServiceErrorType error = 0;
  if (TakeFailure(fake, "DNSServiceResolve", error)) return error;
  TDNSServiceRef query = NewQuery(fake, false);
  if (!query) return kErrUnknown;
  query->resolveReply = callBack;
  query->context = context;
  query->name = name;
  // Outlives the query, until a later resolve of the same name overwrites it.
  fake.resolveInterface[name] = interfaceIndex;
  *sdRef = query;
  return 0;
}

FAKE_EXPORT TDNSServiceErrorType DNSServiceProcessResult(TDNSServiceRef sdRef) {
  TFake& fake = Fake();
  TReply reply;
  {
    std::lock_guard guard(fake.lock);
    ++fake.stats["process-calls"];
    if (!fake.live.count(sdRef)) {
      Misuse(fake, "DNSServiceProcessResult on an unknown reference");
      return kErrBadReference;
    }
    // This also catches a call made from inside the callback on the same thread, since processing
    // is cleared only after the callback returns.
    if (sdRef->processing) {
      Misuse(fake, "DNSServiceProcessResult on two threads at once");
      return kErrUnknown;
    }
    if (sdRef->waiting.empty()) {
      // The real library would block here.
      Misuse(fake, "DNSServiceProcessResult with no reply waiting");
      return kErrUnknown;
    }
    // Reached only with an entry waiting, hence with a byte to read; on an empty channel the read
    // would block with the lock held.
    fakednssd::TakeByte(sdRef->channel);
    reply = sdRef->waiting.front();
    sdRef->waiting.pop_front();
    if (!reply.deliver) return 0;
    sdRef->processing = true;
  }
  // The lock is free here because the callback may enter the library again, to start a resolve for
  // instance, and one thread cannot lock a std::mutex twice. The local copy of the reply keeps its
  // strings alive meanwhile.
  if (sdRef->browse) {
    sdRef->browseReply(sdRef, reply.flags, reply.interfaceIndex, reply.error, reply.name.c_str(),
                       reply.type.c_str(), reply.domain.c_str(), sdRef->context);
  } else {
    // The posted name is passed as the full name, and the TXT record is empty: length 0 and a null
    // pointer.
    sdRef->resolveReply(sdRef, reply.flags, reply.interfaceIndex, reply.error, reply.name.c_str(),
                        reply.host.c_str(), reply.port, 0, nullptr, sdRef->context);
  }
  std::lock_guard guard(fake.lock);
  sdRef->processing = false;
  if (sdRef->released) FreeQuery(sdRef);
  return 0;
}

// ---- Routines the system binds and never calls ----

#ifndef FAKE_DNSSD_NO_DNSServiceGetProperty
FAKE_EXPORT TDNSServiceErrorType DNSServiceGetProperty(const char*, void*, uint32_t*) {
  return kErrUnsupported;
}
#endif

// The parameters can be left out because a lookup by name finds an extern "C" symbol whatever its
// signature.
#define FAKE_UNSUPPORTED(name)              \
  FAKE_EXPORT TDNSServiceErrorType name() { \
    return kErrUnsupported;                 \
  }
FAKE_UNSUPPORTED(DNSServiceEnumerateDomains)
FAKE_UNSUPPORTED(DNSServiceRegister)
FAKE_UNSUPPORTED(DNSServiceAddRecord)
FAKE_UNSUPPORTED(DNSServiceUpdateRecord)
FAKE_UNSUPPORTED(DNSServiceRemoveRecord)
FAKE_UNSUPPORTED(DNSServiceCreateConnection)
FAKE_UNSUPPORTED(DNSServiceRegisterRecord)
FAKE_UNSUPPORTED(DNSServiceQueryRecord)
FAKE_UNSUPPORTED(DNSServiceReconfirmRecord)
FAKE_UNSUPPORTED(DNSServiceConstructFullName)
FAKE_UNSUPPORTED(TXTRecordCreate)
FAKE_UNSUPPORTED(TXTRecordDeallocate)
FAKE_UNSUPPORTED(TXTRecordSetValue)
FAKE_UNSUPPORTED(TXTRecordRemoveValue)
FAKE_UNSUPPORTED(TXTRecordGetLength)
FAKE_UNSUPPORTED(TXTRecordGetBytesPtr)
FAKE_UNSUPPORTED(TXTRecordContainsKey)
FAKE_UNSUPPORTED(TXTRecordGetValuePtr)
FAKE_UNSUPPORTED(TXTRecordGetCount)
FAKE_UNSUPPORTED(TXTRecordGetItemAtIndex)

// ---- Test control ----

FAKE_EXPORT int FakeDnsSdBrowseReply(uint32_t flags, uint32_t interfaceIndex, int32_t error,
                                     const char* name, const char* type, const char* domain) {
  TFake& fake = Fake();
  std::lock_guard guard(fake.lock);
  TReply reply;
  reply.flags = flags;
  reply.interfaceIndex = interfaceIndex;
  reply.error = error;
  reply.name = name;
  reply.type = type;
  reply.domain = domain;
  int sent = 0;
  // Counts queries, not parts: one running browse with parts at 3 gets three entries but adds 1.
  for (TDNSServiceRef query : fake.live) {
    if (!query->browse) continue;
    Post(fake, query, reply);
    ++sent;
  }
  return sent;
}

FAKE_EXPORT int FakeDnsSdResolveReply(const char* name, int32_t error, const char* host,
                                      uint16_t port) {
  TFake& fake = Fake();
  std::lock_guard guard(fake.lock);
  TReply reply;
  reply.error = error;
  reply.name = name;
  reply.host = host;
  // On a little-endian machine the bytes are swapped: 8080 is 0x1F90 and becomes 0x901F, the cast
  // dropping the bits above 16.
  reply.port = std::endian::native == std::endian::big
                   ? port
                   : static_cast<uint16_t>((port >> 8) | (port << 8));  // network order
  int sent = 0;
  for (TDNSServiceRef query : fake.live) {
    // One reply per query: a query that has its answer waiting gets no second.
    if (query->browse || query->name != name || !query->waiting.empty()) continue;
    reply.interfaceIndex = static_cast<uint32_t>(fake.resolveInterface[name]);
    Post(fake, query, reply);
    ++sent;
  }
  return sent;
}

FAKE_EXPORT void FakeDnsSdSetParts(int parts) {
  TFake& fake = Fake();
  std::lock_guard guard(fake.lock);
  // With 0 parts Post would queue nothing, yet the reply would be counted as sent.
  fake.parts = parts < 1 ? 1 : parts;
}

FAKE_EXPORT void FakeDnsSdFailNext(const char* routine, int32_t error) {
  TFake& fake = Fake();
  std::lock_guard guard(fake.lock);
  // A second request for the same routine replaces one not yet used.
  fake.failNext[routine] = error;
}

FAKE_EXPORT int FakeDnsSdStat(const char* what) {
  TFake& fake = Fake();
  std::lock_guard guard(fake.lock);
  auto found = fake.stats.find(what);
  return found == fake.stats.end() ? 0 : found->second;
}

FAKE_EXPORT int64_t FakeDnsSdResolveInterface(const char* name) {
  TFake& fake = Fake();
  std::lock_guard guard(fake.lock);
  auto found = fake.resolveInterface.find(name);
  // The 64-bit result keeps -1 apart from each 32-bit interface index, 0 included.
  return found == fake.resolveInterface.end() ? -1 : found->second;
}

FAKE_EXPORT const char* FakeDnsSdMisuse() {
  TFake& fake = Fake();
  std::lock_guard guard(fake.lock);
  // A recorded text is never replaced, so the pointer to it stays valid after the lock is
  // released.
  return fake.misuse.c_str();
}
