#include "uses/VX.Bonjour.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "uses/VX.Log.h"

namespace vx {
namespace {

struct TRegistry {
  std::mutex Guard;
  std::condition_variable Served;  // Busy went back to null, or Watched was cleared
  TvxThreadPtr<TvxBonjourThread> Thread;
  std::vector<TDNSServiceRef> Services;  // registration order, each once
  std::vector<TDNSServiceRef> Watched;   // in the thread's current wait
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

bool Contains(const std::vector<TDNSServiceRef>& list, TDNSServiceRef service) {
  return std::find(list.begin(), list.end(), service) != list.end();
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

void LogStepError(const char* what) {
  DebugLog("vxBonjour thread exception: %s", what);
}

// Reply routines run inside DNSServiceProcessResult, on the polling thread.
// Nothing may unwind through the library.

void BrowseReply(TDNSServiceRef, TDNSServiceFlags flags, uint32_t interfaceIndex,
                 TDNSServiceErrorType errorCode, const char* serviceName, const char* regType,
                 const char* replyDomain, void* context) {
  if (errorCode != kDNSServiceErr_NoError) return;
  auto* listener = static_cast<TvxBonjourListener*>(context);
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
  auto* item = static_cast<TvxBonjourServiceItemDNSSD*>(context);
  // A resolve delivers one reply at most.
  TvxBonjourThread::RemoveService(sdRef);
  item->ResolveAnswered(sdRef);
  try {
    if (errorCode != kDNSServiceErr_NoError) {
      item->SetResolved(false);
    } else {
      // The port arrives in network byte order.
      const auto* bytes = reinterpret_cast<const unsigned char*>(&port);
      item->DoResolved(hostTarget ? hostTarget : "",
                       static_cast<uint16_t>(bytes[0] << 8 | bytes[1]));
    }
  } catch (const std::exception& error) {
    LogStepError(error.what());
  } catch (...) {
    LogStepError("unknown error");
  }
  item->Release();  // balances StartResolve
}

}  // namespace

// ---- TvxBonjourListener ----

TvxBonjourListener::~TvxBonjourListener() {
  SetActive(false);
}

bool TvxBonjourListener::StartBrowse() {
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

void TvxBonjourListener::StopBrowse() {
  if (!FHandle) return;
  TvxBonjourThread::RemoveService(FHandle);
  FHandle = nullptr;
}

void TvxBonjourListener::ServiceFound(const std::string& aName, const std::string& aDomain,
                                      const std::string& aServiceType, uint32_t aInterfaceID) {
  // A service reported on several interfaces stays one item, with the first.
  if (GetServiceItem(aName, aDomain, aServiceType)) return;
  AddServiceItem(
      MakeRef<TvxBonjourServiceItemDNSSD>(this, aDomain, aName, aServiceType, aInterfaceID), true);
}

void TvxBonjourListener::ServiceLost(const std::string& aName, const std::string& aDomain,
                                     const std::string& aServiceType) {
  if (auto item = GetServiceItem(aName, aDomain, aServiceType)) DeleteServiceItem(item, true);
}

// ---- TvxBonjourServiceItemDNSSD ----

TvxBonjourServiceItemDNSSD::TvxBonjourServiceItemDNSSD(TvxBonjourListenerBase* Listener,
                                                       std::string aDomain, std::string aName,
                                                       std::string aServiceType,
                                                       uint32_t aInterfaceID)
    : TvxBonjourServiceItem(Listener),
      FDomain(std::move(aDomain)),
      FName(std::move(aName)),
      FServiceType(std::move(aServiceType)),
      FInterfaceID(aInterfaceID) {}

void TvxBonjourServiceItemDNSSD::StartResolve(uint32_t) {
  if (!BonjourApiLoaded()) return;
  {
    std::lock_guard guard(FQueryLock);
    if (FQuery || FQueryStarting) return;  // its reply completes the item
    FQueryStarting = true;
  }
  AddRef();  // until the reply has been handled, also when the item leaves the list
  // The library's own locks are held while it calls ResolveReply, which takes the query
  // lock: so the library is never called with the query lock held.
  TDNSServiceRef handle = nullptr;
  const bool started =
      DNSServiceResolve(&handle, 0, FInterfaceID, FName.c_str(), FServiceType.c_str(),
                        FDomain.c_str(), ResolveReply, this) == kDNSServiceErr_NoError &&
      handle;
  if (!started) {
    {
      std::lock_guard guard(FQueryLock);
      FQueryStarting = false;
    }
    Release();
    return;
  }
  // Its reply can come only once the polling thread watches it, after FQuery is set.
  std::lock_guard guard(FQueryLock);
  FQueryStarting = false;
  FQuery = handle;
  TvxBonjourThread::AddService(handle);
}

void TvxBonjourServiceItemDNSSD::ResolveAnswered(TDNSServiceRef aQuery) {
  std::lock_guard guard(FQueryLock);
  if (FQuery == aQuery) FQuery = nullptr;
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
    if (!Contains(registry.Services, aService)) registry.Services.push_back(aService);
    // The step itself waits, on the sockets and the wake-up together.
    registry.Thread->SetAutoRepeatTime(0);
    // Starts a new thread; wakes a running one, so a new query is watched at once.
    registry.Thread->UnPauseThread();
    registry.Thread->WakeWait();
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
    if (registry.Busy == aService && registry.BusyThread == std::this_thread::get_id()) {
      // From its own reply routine: the library still runs for it.
      registry.BusyRemoved = true;
      deallocate = false;
    } else if (registry.Busy == aService || Contains(registry.Watched, aService)) {
      // Its socket must not close under the wait or the call that uses it.
      if (registry.Thread) registry.Thread->WakeWait();
      registry.Served.wait(guard, [&] {
        return registry.Busy != aService && !Contains(registry.Watched, aService);
      });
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

void TvxBonjourThread::TerminatedSet() {
  TvxThreadLoop::TerminatedSet();
  FWait.Wake();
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
  TRegistry& registry = Registry();
  const TClock::time_point now = TClock::now();
  std::erase_if(FPaused, [&](const TPaused& paused) { return paused.Until <= now; });
  std::vector<TDNSServiceRef> watched;
  int timeoutMs = -1;
  {
    std::lock_guard guard(registry.Guard);
    if (registry.Thread.get() != this) return;  // ended, or replaced by a newer thread
    if (registry.Services.empty()) {
      SetAutoRepeatTime(-1);  // sleep until the next AddService
      return;
    }
    for (TDNSServiceRef service : registry.Services) {
      const auto paused = std::find_if(FPaused.begin(), FPaused.end(),
                                       [&](const TPaused& p) { return p.Service == service; });
      if (paused == FPaused.end()) {
        watched.push_back(service);
        continue;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(paused->Until - now).count();
      timeoutMs = timeoutMs < 0 ? int(left) : std::min(timeoutMs, int(left));
    }
    registry.Watched = watched;
  }
  std::vector<char> ready;
  try {
    FWait.Wait(watched, timeoutMs, ready);
  } catch (const std::exception& error) {
    {
      std::lock_guard guard(registry.Guard);
      registry.Watched.clear();
    }
    registry.Served.notify_all();
    LogStepError(error.what());
    // The step follows at once otherwise: a wait that keeps failing must not spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(kFailedServicePauseMs));
    return;
  }

  // Ready references in registration order, starting where the last bounded step stopped.
  std::vector<TDNSServiceRef> serve;
  {
    std::lock_guard guard(registry.Guard);
    registry.Watched.clear();
    for (size_t i = 0; i < watched.size(); ++i) {
      if (ready[i]) serve.push_back(watched[i]);
    }
  }
  registry.Served.notify_all();
  if (FResumeAt) {
    const auto resume = std::find(serve.begin(), serve.end(), FResumeAt);
    if (resume != serve.end()) std::rotate(serve.begin(), resume, serve.end());
    FResumeAt = nullptr;
  }
  int budget = kMaxRepliesPerStep;
  for (size_t i = 0; i < serve.size(); ++i) {
    if (budget <= 0 || Terminated()) {
      FResumeAt = serve[i];
      break;
    }
    bool failed = false;
    budget -= Serve(serve[i], std::min(budget, kMaxRepliesPerService), failed);
    if (failed)
      FPaused.push_back(
          {serve[i], TClock::now() + std::chrono::milliseconds(kFailedServicePauseMs)});
  }
}

int TvxBonjourThread::Serve(TDNSServiceRef aService, int aBudget, bool& failed) {
  TRegistry& registry = Registry();
  int served = 0;
  while (served < aBudget) {
    {
      std::lock_guard guard(registry.Guard);
      // Unregistered meanwhile (and then deallocated): never touch it again.
      if (registry.Thread.get() != this || !Contains(registry.Services, aService)) return served;
      // Busy from here: whoever unregisters it waits until it is served.
      registry.Busy = aService;
      registry.BusyThread = std::this_thread::get_id();
      registry.BusyRemoved = false;
    }
    // The wait announced the first reply; a further one is served while it is
    // already there (a reply may come in several parts). A reference that
    // reuses a deallocated one's address is asked afresh as well.
    const bool waiting = sys::ReplyWaiting(aService);
    TDNSServiceErrorType result = kDNSServiceErr_NoError;
    if (waiting) {
      result = DNSServiceProcessResult(aService);  // the reply routines run in here
      ++served;
    }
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
      return served;
    }
    if (result != kDNSServiceErr_NoError) {
      failed = true;
      return served;
    }
    if (!waiting) return served;
  }
  return served;
}

}  // namespace vx
