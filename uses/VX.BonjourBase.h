// The platform-neutral half of service discovery: the list of services found
// under one service type in one domain, each service's resolved host and port,
// and the events that report changes. The DNS-SD polling thread adds, removes
// and resolves; the list events run on the main thread, the resolve event on
// the polling thread.
//
// Lock order: an item's lock, then (inside a resolve handler) anything the
// handler takes. The listener lock guards only its list and is never held while
// an item lock is taken or an event runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "uses/VX.CriticalSection.h"
#include "uses/VX.EventObj.h"
#include "uses/VX.Interfaces.h"

namespace vx {

class TvxBonjourListenerBase;

// One discovered service.
class IvxBonjourServiceItem : public IvxUnknown {
 public:
  virtual std::string Domain() = 0;
  virtual std::string Name() = 0;
  virtual std::string ServiceType() = 0;
  // Free for the owner's use: an object of its own attached to the item.
  virtual TvxRef<IvxUnknown> IInterfacePtr() = 0;
  virtual void SetIInterfacePtr(TvxRef<IvxUnknown> Value) = 0;
  virtual bool Resolved() = 0;
  // True raises OnBonjourResolve while the item is listed; false clears Address and Port.
  virtual void SetResolved(bool Value) = 0;
  // The resolved host name without one trailing ".local.".
  virtual std::string Address() = 0;
  virtual void SetAddress(const std::string& Value) = 0;
  // In host byte order, 0 to 65535.
  virtual int32_t Port() = 0;
  virtual void SetPort(int32_t Value) = 0;
  // The count of _AddRef/_Release, for platform code that keeps an item alive
  // across an asynchronous resolve.
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
  // Starts an asynchronous resolve and returns at once; the result arrives
  // through OnBonjourResolve.
  virtual void Resolve(uint32_t TimeOut) = 0;
  virtual void DoResolved(const std::string& Address, int32_t Port) = 0;
  // The completion event of a resolve.
  virtual void ResetEvent() = 0;
  virtual bool WaitFor(uint32_t TimeOut) = 0;

 protected:
  ~IvxBonjourServiceItem() = default;
};

using TvxBonjourServiceItemRef = TvxRef<IvxBonjourServiceItem>;

class TvxBonjourServiceItem : public TvxInterfacedObject, public IvxBonjourServiceItem {
 public:
  explicit TvxBonjourServiceItem(TvxBonjourListenerBase* Listener);
  ~TvxBonjourServiceItem() override;

  VX_IMPLEMENT_REFCOUNT

  TvxRef<IvxUnknown> IInterfacePtr() override;
  void SetIInterfacePtr(TvxRef<IvxUnknown> Value) override;
  bool Resolved() override;
  void SetResolved(bool Value) override;
  std::string Address() override;
  void SetAddress(const std::string& Value) override;
  int32_t Port() override;
  void SetPort(int32_t Value) override;
  int32_t AddRef() override { return DoAddRef(); }
  int32_t Release() override { return DoRelease(); }
  void Resolve(uint32_t TimeOut) override;
  void DoResolved(const std::string& Address, int32_t Port) override;
  void ResetEvent() override;
  bool WaitFor(uint32_t TimeOut) override;

  // The listener whose list holds the item; null once it has left the list.
  TvxBonjourListenerBase* Listener();
  // Cuts the item from its listener; it never reports to it again. Waits for a
  // resolve event of the item that is running on another thread.
  void Detach();

 protected:
  virtual void StartResolve(uint32_t TimeOut) = 0;

 private:
  TvxCriticalSection FLock;  // the back reference and the resolve notification
  TvxBonjourListenerBase* FListener;
  std::mutex FFieldLock;  // the fields below; nothing is taken under it
  TvxRef<IvxUnknown> FIInterfacePtr;
  bool FResolved = false;
  std::string FAddress;
  int32_t FPort = 0;
  TvxRef<IvxEventObj> FEvent = TvxEventObj::Create();
};

// Compares two names ignoring the case of the ASCII letters.
bool SameBonjourName(std::string_view a, std::string_view b);

// An ordered list of items. Every element that leaves it through Delete, Clear
// or the list's end is detached from its listener; Extract hands the element
// out instead, for the caller to detach outside its own lock.
class TvxBonjourServiceItems {
 public:
  TvxBonjourServiceItems() = default;
  TvxBonjourServiceItems(const TvxBonjourServiceItems&) = delete;
  TvxBonjourServiceItems& operator=(const TvxBonjourServiceItems&) = delete;
  ~TvxBonjourServiceItems() { Clear(); }

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  const TvxBonjourServiceItemRef& Items(int32_t Index) const { return FItems.at(Index); }
  void Add(TvxBonjourServiceItemRef Item) { FItems.push_back(std::move(Item)); }
  void Delete(int32_t Index);
  TvxBonjourServiceItemRef Extract(int32_t Index);
  void Clear();
  void Swap(TvxBonjourServiceItems& Other) { FItems.swap(Other.FItems); }

  // By identity; -1 when absent.
  int32_t IndexOfItem(const IvxBonjourServiceItem* Item) const;
  // The first item whose name, domain and type equal these, ignoring ASCII case; -1 when none.
  int32_t IndexOf(std::string_view aName, std::string_view aDomain,
                  std::string_view aServiceType) const;

 private:
  static void Removed(const TvxBonjourServiceItemRef& Item);

  std::vector<TvxBonjourServiceItemRef> FItems;
};

class TvxBonjourListenerBase {
 public:
  using TvxNotifyEvent = std::function<void(TvxBonjourListenerBase* Sender)>;
  using TvxBonjourResolve = std::function<void(TvxBonjourListenerBase* Sender,
                                               const TvxBonjourServiceItemRef& IServiceItem)>;
  using TvxBonjourRemoved = TvxBonjourResolve;

  TvxBonjourListenerBase();
  TvxBonjourListenerBase(const TvxBonjourListenerBase&) = delete;
  TvxBonjourListenerBase& operator=(const TvxBonjourListenerBase&) = delete;
  // Detaches every item, waiting for a resolve event that runs on another
  // thread, and drops the list events still queued. The most derived class
  // stops browsing first: this destructor can no longer reach StopBrowse.
  virtual ~TvxBonjourListenerBase();

  // Writing true starts browsing; it stays false when browsing cannot start.
  // Writing false stops it and keeps the known services. Main thread.
  bool Active() const { return FActive.load(); }
  void SetActive(bool Value);

  std::string Domain() const;
  void SetDomain(const std::string& Value);
  std::string ServiceType() const;
  void SetServiceType(const std::string& Value);

  // A service was added (main thread, queued).
  TvxNotifyEvent OnServicesChanged() const;
  void SetOnServicesChanged(TvxNotifyEvent Value);
  TvxNotifyEvent OnServicesChanged2() const;
  void SetOnServicesChanged2(TvxNotifyEvent Value);
  // A service was removed (main thread, queued).
  TvxBonjourRemoved OnBonjourRemoved() const;
  void SetOnBonjourRemoved(TvxBonjourRemoved Value);
  // A service was resolved: runs on the thread that completes the resolve (the
  // polling thread) with the item's lock held. It must not wait for the polling
  // thread, nor for a thread that waits on the item.
  TvxBonjourResolve OnBonjourResolve() const;
  void SetOnBonjourResolve(TvxBonjourResolve Value);

  // The list lock. Never hold it while writing Active or waiting for the
  // polling thread: a browse reply takes it.
  void Lock() { FLock.Acquire(); }
  void UnLock() { FLock.Release(); }

  // Null when Index is at or beyond the count; a negative Index raises std::out_of_range.
  TvxBonjourServiceItemRef GetServiceItem(int32_t Index);
  TvxBonjourServiceItemRef GetServiceItem(std::string_view aName, std::string_view aDomain,
                                          std::string_view aServiceType);
  // The first item whose IInterfacePtr is this very reference.
  TvxBonjourServiceItemRef GetServiceItem(const TvxRef<IvxUnknown>& IInterfacePtr);
  int32_t GetServiceItemCount() const { return FCount.load(); }

  // Appends the item unless it is listed already; with Done, queues
  // OnServicesChanged. True when added.
  bool AddServiceItem(const TvxBonjourServiceItemRef& IServiceItem, bool Done);
  // Removes and detaches a listed item; with Done, queues OnBonjourRemoved.
  // True when removed. Removal does not raise OnServicesChanged.
  bool DeleteServiceItem(const TvxBonjourServiceItemRef& IServiceItem, bool Done);

 protected:
  virtual bool StartBrowse() = 0;
  virtual void StopBrowse() = 0;

 private:
  TvxCriticalSection FLock;  // FServiceItems
  std::mutex FActiveLock;    // serialises writes of Active
  std::atomic<bool> FActive{false};
  mutable std::mutex FPropertyLock;  // the fields below; nothing is taken under it
  std::string FDomain;
  std::string FServiceType;
  TvxNotifyEvent FOnServicesChanged;
  TvxNotifyEvent FOnServicesChanged2;
  TvxBonjourRemoved FOnBonjourRemoved;
  TvxBonjourResolve FOnBonjourResolve;
  TvxBonjourServiceItems FServiceItems;
  std::atomic<int32_t> FCount{0};  // of FServiceItems, readable without the lock
};

}  // namespace vx
