// The service listener over the DNS-SD library, its service item, and the one
// polling thread ("vxBojourThread") that serves every browse and resolve of the
// process: each query registers its reference, and the thread waits on all the
// references' sockets and its wake-up together, then hands the replies that
// wait to the reply routines. The thread ends with its last reference.
//
// Typical use (main thread):
//   FBonjourListener = std::make_unique<vx::TvxBonjourListener>();
//   FBonjourListener->SetDomain("local.");
//   FBonjourListener->SetServiceType("_lybremote._tcp.");
//   FBonjourListener->SetOnServicesChanged(...);  // then Resolve(4000) the unresolved items
//   FBonjourListener->SetOnBonjourResolve(...);   // polling thread, item lock held
//   FBonjourListener->SetOnBonjourRemoved(...);
//   FBonjourListener->SetActive(true);            // stays false without the DNS-SD library
//
// Locking: one registry guard covers the thread instance and the list of
// references. It is held only briefly (never while the thread waits or a reply
// routine runs), so registering or unregistering never waits for a handler.
// References in the thread's current wait are marked watched, the one being
// served busy: another thread that unregisters such a reference wakes the wait,
// or waits for that one DNSServiceProcessResult call, before it deallocates it.
// A reply routine that unregisters its own reference has it deallocated as soon
// as the call returns. A thread that unregisters the last reference from a reply
// routine only marks itself ended and finishes after its current step.
//
// One step serves at most a bounded number of replies, and a step that reaches
// the bound goes on with the next reference in the following step, so one busy
// announcer cannot starve the other queries. Within a step the references are
// served in registration order, each reply in the order its library delivers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "uses/VX.BonjourApi.h"
#include "uses/VX.BonjourBase.h"
#include "uses/VX.ThreadLoop.h"

namespace vx {

class TvxBonjourListener final : public TvxBonjourListenerBase {
 public:
  TvxBonjourListener() = default;
  // Stops browsing; no browse reply reaches the listener afterwards.
  ~TvxBonjourListener() override;

  // Polling thread: a browse reply reported the service found or lost.
  void ServiceFound(const std::string& aName, const std::string& aDomain,
                    const std::string& aServiceType, uint32_t aInterfaceID);
  void ServiceLost(const std::string& aName, const std::string& aDomain,
                   const std::string& aServiceType);

 protected:
  bool StartBrowse() override;
  void StopBrowse() override;

 private:
  TDNSServiceRef FHandle = nullptr;  // the running browse
};

class TvxBonjourServiceItemDNSSD : public TvxBonjourServiceItem {
 public:
  TvxBonjourServiceItemDNSSD(TvxBonjourListenerBase* Listener, std::string aDomain,
                             std::string aName, std::string aServiceType, uint32_t aInterfaceID);

  std::string Domain() override { return FDomain; }
  std::string Name() override { return FName; }
  std::string ServiceType() override { return FServiceType; }
  // The interface of the browse reply that first reported the service.
  uint32_t InterfaceID() const { return FInterfaceID; }

  // Polling thread: the reply of `aQuery` arrived; the item may resolve again.
  void ResolveAnswered(TDNSServiceRef aQuery);

 protected:
  // Starts a resolve query unless one is pending: one query per service at a time, so
  // that every list change can ask for the unresolved services without piling up
  // queries. TimeOut is not used: the query stays until its reply. The item stays
  // alive until then.
  void StartResolve(uint32_t TimeOut) override;

 private:
  const std::string FDomain;
  const std::string FName;
  const std::string FServiceType;
  const uint32_t FInterfaceID;
  std::mutex FQueryLock;            // FQuery, FQueryStarting; never held while calling the library
  TDNSServiceRef FQuery = nullptr;  // the pending resolve
  bool FQueryStarting = false;      // a resolve is being started
};

namespace sys {

// The system half: the polling thread's wait, one per thread. Wake may be called
// from any thread; the rest only from the polling thread.
class TvxReplyWait {
 public:
  TvxReplyWait();
  ~TvxReplyWait();
  TvxReplyWait(const TvxReplyWait&) = delete;
  TvxReplyWait& operator=(const TvxReplyWait&) = delete;

  // Ends the current wait, or the next one when none runs.
  void Wake();
  // Waits until a reply waits on the socket of one of `services`, Wake is called
  // or `timeoutMs` have passed (-1: no limit). Sets `ready[i]` for each service
  // whose socket is readable.
  void Wait(std::span<const TDNSServiceRef> services, int timeoutMs, std::vector<char>& ready);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// Whether a reply waits on `service`'s socket right now.
bool ReplyWaiting(TDNSServiceRef service);

}  // namespace sys

class TvxBonjourThread : public TvxThreadLoop {
 public:
  static constexpr int kMaxRepliesPerService = 16;  // per step, while its socket stays readable
  static constexpr int kMaxRepliesPerStep = 256;
  // A reference whose library call failed is left out of the wait this long, so
  // a socket that stays readable for good cannot keep the thread spinning.
  static constexpr int kFailedServicePauseMs = 200;

  TvxBonjourThread() : TvxThreadLoop(true) {}

  // Registers a reference (once) and wakes the thread, creating it when there is none.
  static void AddService(TDNSServiceRef aService);
  // Unregisters and deallocates a reference; the last one ends the thread.
  static void RemoveService(TDNSServiceRef aService);
  // The number of registered references.
  static int ServiceCount();

  // Any thread: ends the thread's current wait.
  void WakeWait() { FWait.Wake(); }

 protected:
  void TerminatedSet() override;
  void DoExecute() override;

 private:
  using TClock = std::chrono::steady_clock;
  struct TPaused {
    TDNSServiceRef Service;
    TClock::time_point Until;
  };

  void Step();
  // Serves one readable reference while it stays readable; returns the replies
  // handed to the library, false in `failed` when its call reported an error.
  int Serve(TDNSServiceRef aService, int aBudget, bool& failed);

  sys::TvxReplyWait FWait;
  TDNSServiceRef FResumeAt = nullptr;  // where a step that hit its bound goes on
  std::vector<TPaused> FPaused;        // polling thread only
};

}  // namespace vx
