/*
 * Loads the DNS-SD client library once per process and keeps its routine addresses in a table of
 * atomics indexed by TvxBonjourRoutine. The first LoadBonjourApi opens the library and binds name
 * after name under a lock, while later calls leave early on an atomic flag. BonjourRoutine only
 * reads the table and loads nothing, so a load must have gone before any call through it.
 */
#include "uses/VX.BonjourApi.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace vx {
namespace {

// The position of a name is its enum value, since RoutineIndex turns a name into a slot and
// BindBonjourRoutine casts that slot back: DNSServiceBrowse stands at 8, the value of Browse.
// Reordering one side alone would bind the wrong addresses.
constexpr std::array<const char*, kBonjourRoutineCount> kRoutineNames = {
    "DNSServiceGetProperty",
    "DNSServiceRefSockFD",
    "DNSServiceRefDeallocate",
    "DNSServiceEnumerateDomains",
    "DNSServiceRegister",
    "DNSServiceAddRecord",
    "DNSServiceUpdateRecord",
    "DNSServiceRemoveRecord",
    "DNSServiceBrowse",
    "DNSServiceResolve",
    "DNSServiceCreateConnection",
    "DNSServiceRegisterRecord",
    "DNSServiceQueryRecord",
    "DNSServiceReconfirmRecord",
    "DNSServiceConstructFullName",
    "DNSServiceProcessResult",
    "TXTRecordCreate",
    "TXTRecordDeallocate",
    "TXTRecordSetValue",
    "TXTRecordRemoveValue",
    "TXTRecordGetLength",
    "TXTRecordGetBytesPtr",
    "TXTRecordContainsKey",
    "TXTRecordGetValuePtr",
    "TXTRecordGetCount",
    "TXTRecordGetItemAtIndex",
};

struct TvxBonjourLibrary {
  std::mutex lock;                   // serialises the one load
  bool tried = false;                // the load-once flag, under `lock`
  // Kept apart from `tried`, which is already true while names are still being bound; a thread
  // that skipped the lock on `tried` could read a half-filled table.
  std::atomic<bool> settled{false};  // the load has run to its end, whatever its outcome
  std::atomic<void*> handle{nullptr};
  std::array<std::atomic<void*>, kBonjourRoutineCount> routines{};

  ~TvxBonjourLibrary() {
    if (void* library = handle.exchange(nullptr)) sys::CloseBonjourLibrary(library);
  }
};

TvxBonjourLibrary& Library() {
  static TvxBonjourLibrary library;
  return library;
}

int RoutineIndex(const char* name) {
  for (int i = 0; i < kBonjourRoutineCount; ++i) {
    if (std::strcmp(kRoutineNames[i], name) == 0) return i;
  }
  return -1;
}

}  // namespace

const char* BonjourRoutineName(TvxBonjourRoutine routine) {
  return kRoutineNames[static_cast<int>(routine)];
}

bool BonjourRoutineRequired(TvxBonjourRoutine routine) {
  switch (routine) {
    case TvxBonjourRoutine::RefSockFD:
    case TvxBonjourRoutine::RefDeallocate:
    case TvxBonjourRoutine::Browse:
    case TvxBonjourRoutine::Resolve:
    case TvxBonjourRoutine::ProcessResult:
      return true;
    default:
      return false;
  }
}

void LoadBonjourApi() {
  TvxBonjourLibrary& library = Library();
  if (library.settled.load(std::memory_order_acquire)) return;
  std::lock_guard guard(library.lock);
  if (library.tried) return;
  library.tried = true;  // set first: a failed load is never retried
  // Settles on every way out, be it no library, success or an exception, and, declared after the
  // guard, does so before the lock is released. After a throw, later calls return quietly and
  // BonjourApiLoaded gives false.
  struct TSettle {
    TvxBonjourLibrary& library;
    ~TSettle() { library.settled.store(true, std::memory_order_release); }
  } settle{library};

  void* handle = sys::OpenBonjourLibrary();
  if (!handle) return;
  library.handle.store(handle);
  try {
    for (const char* name : kRoutineNames) BindBonjourRoutine(name);
  } catch (...) {
    // A library without a required routine counts as absent, so that nothing
    // calls a routine that was never bound.
    for (auto& routine : library.routines) routine.store(nullptr);
    // Cleared before the close, so ~TvxBonjourLibrary finds null and does not close the same
    // handle twice.
    library.handle.store(nullptr);
    sys::CloseBonjourLibrary(handle);
    throw;
  }
}

bool BonjourApiLoaded() {
  LoadBonjourApi();
  return Library().handle.load() != nullptr;
}

void BindBonjourRoutine(const char* name) {
  TvxBonjourLibrary& library = Library();
  const int index = RoutineIndex(name);
  void* handle = library.handle.load();
  if (index < 0 || !handle) return;
  void* routine = sys::FindBonjourSymbol(handle, name);
  if (routine) {
    library.routines[index].store(routine);
    return;
  }
  // Avahi's library lacks some routines the system never calls; only the
  // five it calls must be there.
  if (!BonjourRoutineRequired(static_cast<TvxBonjourRoutine>(index))) return;
  throw EvxAssertionFailed(std::string("Bonjour library routine ") + name + " not found in " +
                           sys::BonjourLibraryName() + " (VX.BonjourApi.cpp, line " +
                           std::to_string(__LINE__) + ")");
}

void* BonjourRoutine(TvxBonjourRoutine routine) {
  return Library().routines[static_cast<int>(routine)].load(std::memory_order_relaxed);
}

}  // namespace vx
