#include "uses/posix/VX.Bonjour.POSIX.h"

#include <arpa/inet.h>
#include <sys/select.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "uses/VX.Log.h"
#include "uses/posix/VX.BonjourApi.POSIX.h"

namespace vx {
namespace {

// Avahi delivers one answer over several reads, so a readable socket is served
// again while it stays readable, up to this many times in one step.
constexpr int kMaxReadsPerSocket = 64;
// Avahi's own thread signals the next part a moment after the previous read
// returned; waiting this long for it keeps an answer within one step instead of
// one step per part.
constexpr int kNextPartGraceMs = 10;

struct TRegistry {
  std::mutex Guard;
  std::condition_variable Served;  // Busy went back to null
  TvxThreadPtr<TvxBonjourThread> Thread;
  std::vector<TDNSServiceRef> Services;  // registration order, each once
  TDNSServiceRef Busy = nullptr;         // inside DNSServiceProcessResult
  std::thread::id BusyThread;            // the thread that serves Busy
  bool BusyRemoved = false;              // Busy was unregistered by its own reply routine
  // Threads that ended themselves; freed once finished.
  std::vector<TvxThreadPtr<TvxBonjourThread>> Ended;

  ~TRegistry() {
    // Program end: whatever is still registered goes with the thread.
    TvxThreadPtr<TvxBonjourThread> thread;
    std::vector<TDNSServiceRef> services;
    {
      std::lock_guard guard(Guard);
      thread = std::move(Thread);
      services.swap(Services);
    }
    if (thread) TvxThread::DestroyNoWait(std::move(thread), 1000);
    Ended.clear();
    for (TDNSServiceRef service : services) DNSServiceRefDeallocate(service);
  }
};

TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

thread_local const TvxBonjourThread* tPollingThread = nullptr;

bool Registered(const TRegistry& registry, TDNSServiceRef service) {
  return std::find(registry.Services.begin(), registry.Services.end(), service) !=
         registry.Services.end();
}

// Hands out the ended threads that have finished, to be freed outside the guard.
std::vector<TvxThreadPtr<TvxBonjourThread>> TakeFinished(TRegistry& registry) {
  std::vector<TvxThreadPtr<TvxBonjourThread>> finished;
  auto ended = registry.Ended.begin();
  while (ended != registry.Ended.end()) {
    if ((*ended)->Finished()) {
      finished.push_back(std::move(*ended));
      ended = registry.Ended.erase(ended);
    } else {
      ++ended;
    }
  }
  return finished;
}

bool Readable(int socket, int waitMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  timeval wait{0, waitMs * 1000};
  return select(socket + 1, &set, nullptr, nullptr, &wait) > 0 && FD_ISSET(socket, &set);
}

void LogStepError(const char* what) {
  DebugLog("vxBonjour thread exception: %s", what);
}

// Reply routines run inside DNSServiceProcessResult, on the polling thread.
// Nothing may unwind through the library.

void BrowseReply(TDNSServiceRef, TDNSServiceFlags flags, uint32_t interfaceIndex,
                 TDNSServiceErrorType errorCode, const char* serviceName, const char* regType,
                 const char* replyDomain, void* context) {
  if (errorCode != kDNSServiceErr_NoError) return;
  auto* listener = static_cast<TvxBonjourListenerPosix*>(context);
  try {
    if (flags & kDNSServiceFlagsAdd) {
      listener->ServiceFound(serviceName, replyDomain, regType, interfaceIndex);
    } else {
      listener->ServiceLost(serviceName, replyDomain, regType);
    }
  } catch (const std::exception& error) {
    LogStepError(error.what());
  } catch (...) {
    LogStepError("unknown error");
  }
}

void ResolveReply(TDNSServiceRef sdRef, TDNSServiceFlags, uint32_t, TDNSServiceErrorType errorCode,
                  const char*, const char* hostTarget, uint16_t port, uint16_t,
                  const unsigned char*, void* context) {
  auto* item = static_cast<TvxBonjourServiceItemPosix*>(context);
  // A resolve delivers one reply at most.
  TvxBonjourThread::RemoveService(sdRef);
  try {
    if (errorCode != kDNSServiceErr_NoError) {
      item->SetResolved(false);
    } else {
      item->DoResolved(hostTarget ? hostTarget : "", ntohs(port));
    }
  } catch (const std::exception& error) {
    LogStepError(error.what());
  } catch (...) {
    LogStepError("unknown error");
  }
  item->Release();  // balances StartResolve
}

}  // namespace

// ---- TvxBonjourListenerPosix ----

TvxBonjourListenerPosix::~TvxBonjourListenerPosix() {
  SetActive(false);
}

bool TvxBonjourListenerPosix::StartBrowse() {
  if (!BonjourApiLoaded()) return false;
  const std::string type = ServiceType();
  const std::string domain = Domain();
  TDNSServiceRef handle = nullptr;
  if (DNSServiceBrowse(&handle, 0, 0, type.c_str(), domain.c_str(), BrowseReply, this) !=
          kDNSServiceErr_NoError ||
      !handle) {
    return false;
  }
  FHandle = handle;
  TvxBonjourThread::AddService(FHandle);
  return true;
}

void TvxBonjourListenerPosix::StopBrowse() {
  if (!FHandle) return;
  TvxBonjourThread::RemoveService(FHandle);
  FHandle = nullptr;
}

void TvxBonjourListenerPosix::ServiceFound(const std::string& aName, const std::string& aDomain,
                                           const std::string& aServiceType, uint32_t aInterfaceID) {
  // A service reported on several interfaces stays one item, with the first.
  if (GetServiceItem(aName, aDomain, aServiceType)) return;
  AddServiceItem(
      MakeRef<TvxBonjourServiceItemPosix>(this, aDomain, aName, aServiceType, aInterfaceID), true);
}

void TvxBonjourListenerPosix::ServiceLost(const std::string& aName, const std::string& aDomain,
                                          const std::string& aServiceType) {
  if (auto item = GetServiceItem(aName, aDomain, aServiceType)) DeleteServiceItem(item, true);
}

// ---- TvxBonjourServiceItemPosix ----

TvxBonjourServiceItemPosix::TvxBonjourServiceItemPosix(TvxBonjourListenerBase* Listener,
                                                       std::string aDomain, std::string aName,
                                                       std::string aServiceType,
                                                       uint32_t aInterfaceID)
    : TvxBonjourServiceItem(Listener),
      FDomain(std::move(aDomain)),
      FName(std::move(aName)),
      FServiceType(std::move(aServiceType)),
      FInterfaceID(aInterfaceID) {}

void TvxBonjourServiceItemPosix::StartResolve(uint32_t) {
  if (!BonjourApiLoaded()) return;
  AddRef();  // until the reply has been handled, also when the item leaves the list
  TDNSServiceRef handle = nullptr;
  if (DNSServiceResolve(&handle, 0, FInterfaceID, FName.c_str(), FServiceType.c_str(),
                        FDomain.c_str(), ResolveReply, this) != kDNSServiceErr_NoError ||
      !handle) {
    Release();
    return;
  }
  TvxBonjourThread::AddService(handle);
}

// ---- TvxBonjourThread ----

void TvxBonjourThread::AddService(TDNSServiceRef aService) {
  TRegistry& registry = Registry();
  std::vector<TvxThreadPtr<TvxBonjourThread>> finished;
  {
    std::lock_guard guard(registry.Guard);
    finished = TakeFinished(registry);
    if (!registry.Thread) {
      registry.Thread = MakeThread<TvxBonjourThread>();
      registry.Thread->SetName("vxBojourThread");
      registry.Thread->SetPriority(TvxThreadPriority::tpLower);
    }
    if (!Registered(registry, aService)) registry.Services.push_back(aService);
    registry.Thread->SetAutoRepeatTime(kStepInterval);
    // Starts a new thread; wakes a running one, so a new query is served at once.
    registry.Thread->UnPauseThread();
  }
}

void TvxBonjourThread::RemoveService(TDNSServiceRef aService) {
  TRegistry& registry = Registry();
  TvxThreadPtr<TvxBonjourThread> last;
  std::vector<TvxThreadPtr<TvxBonjourThread>> finished;
  bool deallocate = true;
  {
    std::unique_lock guard(registry.Guard);
    auto found = std::find(registry.Services.begin(), registry.Services.end(), aService);
    if (found == registry.Services.end()) return;
    registry.Services.erase(found);
    if (registry.Busy == aService) {
      if (registry.BusyThread == std::this_thread::get_id()) {
        // From its own reply routine: the library still runs for it.
        registry.BusyRemoved = true;
        deallocate = false;
      } else {
        registry.Served.wait(guard, [&] { return registry.Busy != aService; });
      }
    }
    if (registry.Services.empty() && registry.Thread) {
      if (registry.Thread.get() == tPollingThread) {
        // It cannot wait for itself: it ends after this step and is freed later.
        registry.Thread->Terminate();
        registry.Ended.push_back(std::move(registry.Thread));
      } else {
        last = std::move(registry.Thread);
      }
    }
    finished = TakeFinished(registry);
  }
  if (deallocate) DNSServiceRefDeallocate(aService);
  if (last) TvxThread::DestroyNoWait(std::move(last), 1000);
}

int TvxBonjourThread::ServiceCount() {
  TRegistry& registry = Registry();
  std::lock_guard guard(registry.Guard);
  return static_cast<int>(registry.Services.size());
}

void TvxBonjourThread::DoExecute() {
  tPollingThread = this;
  try {
    Step();
  } catch (const std::exception& error) {
    LogStepError(error.what());
  } catch (...) {
    LogStepError("unknown error");
  }
}

void TvxBonjourThread::Step() {
  struct TServiceSocket {
    TDNSServiceRef Service;
    int Socket;
  };
  TRegistry& registry = Registry();
  std::vector<TServiceSocket> ready;
  {
    std::lock_guard guard(registry.Guard);
    if (registry.Thread.get() != this) return;  // ended, or replaced by a newer thread
    if (registry.Services.empty()) {
      SetAutoRepeatTime(-1);  // sleep until the next AddService
      return;
    }
    fd_set set;
    FD_ZERO(&set);
    std::vector<TServiceSocket> polled;
    int maxSocket = -1;
    for (TDNSServiceRef service : registry.Services) {
      if (polled.size() == kMaxSockets) break;
      const int socket = posix::DNSServiceRefSockFD(service);
      if (socket < 0 || socket >= FD_SETSIZE) continue;
      polled.push_back({service, socket});
      FD_SET(socket, &set);
      maxSocket = std::max(maxSocket, socket);
    }
    if (polled.empty()) return;
    // A poll: the wait between steps is the loop's.
    timeval noWait{0, 0};
    if (select(maxSocket + 1, &set, nullptr, nullptr, &noWait) <= 0) return;
    for (const TServiceSocket& pair : polled) {
      if (FD_ISSET(pair.Socket, &set)) ready.push_back(pair);
    }
  }
  for (const TServiceSocket& pair : ready) Serve(pair.Service, pair.Socket);
}

void TvxBonjourThread::Serve(TDNSServiceRef aService, int aSocket) {
  TRegistry& registry = Registry();
  for (int read = 0; read < kMaxReadsPerSocket; ++read) {
    {
      std::lock_guard guard(registry.Guard);
      // Unregistered meanwhile (and then deallocated): never touch it again.
      if (registry.Thread.get() != this || !Registered(registry, aService)) return;
      // Also guards against a new reference that reuses a deallocated one's address.
      if (posix::DNSServiceRefSockFD(aService) != aSocket) return;
      // Busy from here: whoever unregisters it waits until it is served.
      registry.Busy = aService;
      registry.BusyThread = std::this_thread::get_id();
      registry.BusyRemoved = false;
    }
    // The first read was announced by the step's select; a further one gets
    // the grace. Busy keeps the socket open meanwhile.
    const bool ready = Readable(aSocket, read == 0 ? 0 : kNextPartGraceMs);
    if (ready) DNSServiceProcessResult(aService);  // the reply routines run in here
    bool removed;
    {
      std::lock_guard guard(registry.Guard);
      registry.Busy = nullptr;
      removed = registry.BusyRemoved;
      registry.BusyRemoved = false;
    }
    registry.Served.notify_all();
    if (removed) {
      DNSServiceRefDeallocate(aService);
      return;
    }
    if (!ready) return;
  }
}

}  // namespace vx
