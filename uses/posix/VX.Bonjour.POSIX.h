// The listener and service item over the DNS-SD library, and the one polling
// thread ("vxBojourThread") that serves every browse and resolve of the process:
// each query registers its reference, and the thread hands the replies that
// wait on the references' sockets to the reply routines, every 200 ms or when
// a new query wakes it. A readable socket is served again while its next part
// follows within a short grace: Avahi's library answers in several parts. The
// thread ends with its last reference.
//
// Locking: one registry guard covers the thread instance and the list of
// references. It is held only briefly (never while a reply routine runs), so
// registering or unregistering never waits for a handler. The reference being
// served is marked busy: another thread that unregisters it waits for that one
// DNSServiceProcessResult call; a reply routine that unregisters its own
// reference has it deallocated as soon as the call returns. A thread that
// unregisters the last reference from a reply routine only marks itself ended
// and finishes after its current step; it never waits for itself.
#pragma once

#include <cstdint>
#include <string>

#include "uses/VX.BonjourApi.h"
#include "uses/VX.BonjourBase.h"
#include "uses/VX.ThreadLoop.h"

namespace vx {

class TvxBonjourListenerPosix : public TvxBonjourListenerBase {
 public:
  TvxBonjourListenerPosix() = default;
  // Stops browsing; no browse reply reaches the listener afterwards.
  ~TvxBonjourListenerPosix() override;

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

class TvxBonjourServiceItemPosix : public TvxBonjourServiceItem {
 public:
  TvxBonjourServiceItemPosix(TvxBonjourListenerBase* Listener, std::string aDomain,
                             std::string aName, std::string aServiceType, uint32_t aInterfaceID);

  std::string Domain() override { return FDomain; }
  std::string Name() override { return FName; }
  std::string ServiceType() override { return FServiceType; }
  // The interface of the browse reply that first reported the service.
  uint32_t InterfaceID() const { return FInterfaceID; }

 protected:
  // Starts one resolve query; TimeOut is not used: the query stays until its
  // reply. The item stays alive until then.
  void StartResolve(uint32_t TimeOut) override;

 private:
  const std::string FDomain;
  const std::string FName;
  const std::string FServiceType;
  const uint32_t FInterfaceID;
};

class TvxBonjourThread : public TvxThreadLoop {
 public:
  static constexpr int32_t kStepInterval = 200;  // ms
  static constexpr int kMaxSockets = 64;         // polled per step, in registration order

  TvxBonjourThread() : TvxThreadLoop(true) {}

  // Registers a reference (once) and wakes the thread, creating it when there is none.
  static void AddService(TDNSServiceRef aService);
  // Unregisters and deallocates a reference; the last one ends the thread.
  static void RemoveService(TDNSServiceRef aService);
  // The number of registered references.
  static int ServiceCount();

 protected:
  void DoExecute() override;

 private:
  void Step();
  // Serves one readable socket while it stays readable.
  void Serve(TDNSServiceRef aService, int aSocket);
};

}  // namespace vx
