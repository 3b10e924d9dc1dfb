/*
 * Keeps the list of discovered services and carries their changes to the owner's handlers.
 * AddServiceItem and DeleteServiceItem change the list under the listener lock and queue the list
 * events for the main thread, while DoResolved stores host and port and runs the resolve handler
 * at once on the calling thread. An item refers to its listener by a plain pointer, so Detach must
 * clear it before the listener goes. Handlers are copied under the property lock and called after
 * its release.
 */
#include "uses/VX.BonjourBase.h"

#include <stdexcept>

#include "uses/VX.MainThread.h"

namespace vx {
namespace {

constexpr std::string_view kLocalSuffix = ".local.";

// Independent of the locale; bytes outside A to Z, UTF-8 sequences included, pass unchanged.
char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool SameBonjourName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// ---- TvxBonjourServiceItem ----

TvxBonjourServiceItem::TvxBonjourServiceItem(TvxBonjourListenerBase* Listener)
    : FListener(Listener) {}

TvxBonjourServiceItem::~TvxBonjourServiceItem() {
  Detach();
}

TvxBonjourListenerBase* TvxBonjourServiceItem::Listener() {
  std::lock_guard guard(FLock);
  return FListener;
}

// Takes the lock that SetResolved holds across its handler, so once this returns no handler
// started on another thread still uses the listener for this item.
void TvxBonjourServiceItem::Detach() {
  std::lock_guard guard(FLock);
  FListener = nullptr;
}

TvxRef<IvxUnknown> TvxBonjourServiceItem::IInterfacePtr() {
  std::lock_guard guard(FFieldLock);
  return FIInterfacePtr;
}

void TvxBonjourServiceItem::SetIInterfacePtr(TvxRef<IvxUnknown> Value) {
  // The old object is released outside the lock: its release may run anything.
  std::unique_lock guard(FFieldLock);
  // The parameter now holds the old object, and parameters are destroyed after the local guard has
  // unlocked.
  std::swap(FIInterfacePtr, Value);
}

bool TvxBonjourServiceItem::Resolved() {
  std::lock_guard guard(FFieldLock);
  return FResolved;
}

void TvxBonjourServiceItem::SetResolved(bool Value) {
  {
    std::lock_guard guard(FFieldLock);
    FResolved = Value;
    if (!Value) {
      FPort = 0;
      FAddress.clear();
    }
  }
  // Signalled for false as well, and before the handler runs: a thread back from WaitFor has to
  // ask Resolved, and cannot assume that the handler has finished.
  FEvent->SetEvent();
  std::lock_guard guard(FLock);
  // FLock stays held through the handler, so the listener cannot be detached halfway. The flag is
  // read again because another thread may have cleared it since the field lock was released.
  if (!FListener || !Resolved()) return;
  if (auto handler = FListener->OnBonjourResolve()) {
    handler(FListener, TvxBonjourServiceItemRef(this));
  }
}

std::string TvxBonjourServiceItem::Address() {
  std::lock_guard guard(FFieldLock);
  std::string_view address = FAddress;
  // The size check keeps the subtraction from wrapping on short names. "studio.local." has 13
  // characters, so its last 7 match and "studio" is returned; "studio.local" without the final dot
  // comes back whole. FAddress itself is not changed.
  if (address.size() >= kLocalSuffix.size() &&
      SameBonjourName(address.substr(address.size() - kLocalSuffix.size()), kLocalSuffix)) {
    address.remove_suffix(kLocalSuffix.size());
  }
  return std::string(address);
}

void TvxBonjourServiceItem::SetAddress(const std::string& Value) {
  std::lock_guard guard(FFieldLock);
  FAddress = Value;
}

int32_t TvxBonjourServiceItem::Port() {
  std::lock_guard guard(FFieldLock);
  return FPort;
}

void TvxBonjourServiceItem::SetPort(int32_t Value) {
  std::lock_guard guard(FFieldLock);
  FPort = Value;
}

void TvxBonjourServiceItem::Resolve(uint32_t TimeOut) {
  // Reset before the start: a reply that arrives at once would otherwise have its signal wiped.
  ResetEvent();
  StartResolve(TimeOut);
}

void TvxBonjourServiceItem::DoResolved(const std::string& Address, int32_t Port) {
  // Address and port go in first, because SetResolved(true) runs the handler, which may read both.
  SetAddress(Address);
  SetPort(Port);
  SetResolved(true);
}

void TvxBonjourServiceItem::ResetEvent() {
  FEvent->ResetEvent();
}

bool TvxBonjourServiceItem::WaitFor(uint32_t TimeOut) {
  return FEvent->WaitForSet(TimeOut);
}

// ---- TvxBonjourServiceItems ----

void TvxBonjourServiceItems::Removed(const TvxBonjourServiceItemRef& Item) {
  // Another implementation of the interface has no back reference to cut, so the cast skips it.
  if (auto* item = dynamic_cast<TvxBonjourServiceItem*>(Item.get())) item->Detach();
}

void TvxBonjourServiceItems::Delete(int32_t Index) {
  Removed(Extract(Index));
}

TvxBonjourServiceItemRef TvxBonjourServiceItems::Extract(int32_t Index) {
  // at() throws std::out_of_range before anything changes, also for a negative index, which
  // converts to a huge unsigned one. Later items move down by one.
  TvxBonjourServiceItemRef item = std::move(FItems.at(Index));
  FItems.erase(FItems.begin() + Index);
  return item;
}

void TvxBonjourServiceItems::Clear() {
  std::vector<TvxBonjourServiceItemRef> items;
  // Emptied first, so the list is already clear while Detach waits or an item is destroyed.
  items.swap(FItems);
  for (const auto& item : items) Removed(item);
}

int32_t TvxBonjourServiceItems::IndexOfItem(const IvxBonjourServiceItem* Item) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i].get() == Item) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t TvxBonjourServiceItems::IndexOf(std::string_view aName, std::string_view aDomain,
                                        std::string_view aServiceType) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    IvxBonjourServiceItem& item = *FItems[i];
    if (SameBonjourName(item.Name(), aName) && SameBonjourName(item.Domain(), aDomain) &&
        SameBonjourName(item.ServiceType(), aServiceType)) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

// ---- TvxBonjourListenerBase ----

TvxBonjourListenerBase::TvxBonjourListenerBase() = default;

TvxBonjourListenerBase::~TvxBonjourListenerBase() {
  TvxBonjourServiceItems items;
  {
    std::lock_guard guard(FLock);
    items.Swap(FServiceItems);
    FCount = 0;
  }
  items.Clear();
  // Queued calls hold a raw `this`. They are dropped last, since a handler that Clear waited for
  // may have queued one more.
  RemoveQueuedCalls(this);
}

void TvxBonjourListenerBase::SetActive(bool Value) {
  std::lock_guard guard(FActiveLock);
  if (Value == FActive) return;
  // Active already reads true while StartBrowse runs, then takes its result, so a failed start
  // ends as false. FActiveLock is held throughout, which keeps a start and a stop from
  // overlapping.
  FActive = Value;
  if (Value) {
    FActive = StartBrowse();
  } else {
    StopBrowse();
  }
}

std::string TvxBonjourListenerBase::Domain() const {
  std::lock_guard guard(FPropertyLock);
  return FDomain;
}

void TvxBonjourListenerBase::SetDomain(const std::string& Value) {
  std::lock_guard guard(FPropertyLock);
  FDomain = Value;
}

std::string TvxBonjourListenerBase::ServiceType() const {
  std::lock_guard guard(FPropertyLock);
  return FServiceType;
}

void TvxBonjourListenerBase::SetServiceType(const std::string& Value) {
  std::lock_guard guard(FPropertyLock);
  FServiceType = Value;
}

TvxBonjourListenerBase::TvxNotifyEvent TvxBonjourListenerBase::OnServicesChanged() const {
  std::lock_guard guard(FPropertyLock);
  return FOnServicesChanged;
}

void TvxBonjourListenerBase::SetOnServicesChanged(TvxNotifyEvent Value) {
  std::lock_guard guard(FPropertyLock);
  FOnServicesChanged = std::move(Value);
}

TvxBonjourListenerBase::TvxNotifyEvent TvxBonjourListenerBase::OnServicesChanged2() const {
  std::lock_guard guard(FPropertyLock);
  return FOnServicesChanged2;
}

void TvxBonjourListenerBase::SetOnServicesChanged2(TvxNotifyEvent Value) {
  std::lock_guard guard(FPropertyLock);
  FOnServicesChanged2 = std::move(Value);
}

TvxBonjourListenerBase::TvxBonjourRemoved TvxBonjourListenerBase::OnBonjourRemoved() const {
  std::lock_guard guard(FPropertyLock);
  return FOnBonjourRemoved;
}

void TvxBonjourListenerBase::SetOnBonjourRemoved(TvxBonjourRemoved Value) {
  std::lock_guard guard(FPropertyLock);
  FOnBonjourRemoved = std::move(Value);
}

TvxBonjourListenerBase::TvxBonjourResolve TvxBonjourListenerBase::OnBonjourResolve() const {
  std::lock_guard guard(FPropertyLock);
  return FOnBonjourResolve;
}

void TvxBonjourListenerBase::SetOnBonjourResolve(TvxBonjourResolve Value) {
  std::lock_guard guard(FPropertyLock);
  FOnBonjourResolve = std::move(Value);
}

TvxBonjourServiceItemRef TvxBonjourListenerBase::GetServiceItem(int32_t Index) {
  if (Index < 0) throw std::out_of_range("GetServiceItem: negative index");
  std::lock_guard guard(FLock);
  // A count read earlier may be outdated by now; a loop up to that count gets null for the items
  // gone.
  return Index < FServiceItems.Count() ? FServiceItems.Items(Index) : nullptr;
}

TvxBonjourServiceItemRef TvxBonjourListenerBase::GetServiceItem(std::string_view aName,
                                                                std::string_view aDomain,
                                                                std::string_view aServiceType) {
  std::lock_guard guard(FLock);
  const int32_t index = FServiceItems.IndexOf(aName, aDomain, aServiceType);
  return index < 0 ? nullptr : FServiceItems.Items(index);
}

TvxBonjourServiceItemRef TvxBonjourListenerBase::GetServiceItem(
    const TvxRef<IvxUnknown>& IInterfacePtr) {
  std::lock_guard guard(FLock);
  for (int32_t i = 0; i < FServiceItems.Count(); ++i) {
    const TvxBonjourServiceItemRef& item = FServiceItems.Items(i);
    // Takes the item's field lock under the listener lock, which cannot deadlock as nothing is
    // taken under the field lock. A null argument finds the first item without an attached object.
    if (item->IInterfacePtr().get() == IInterfacePtr.get()) return item;
  }
  return nullptr;
}

bool TvxBonjourListenerBase::AddServiceItem(const TvxBonjourServiceItemRef& IServiceItem,
                                            bool Done) {
  if (!IServiceItem) return false;
  {
    std::lock_guard guard(FLock);
    if (FServiceItems.IndexOfItem(IServiceItem.get()) >= 0) return false;
    FServiceItems.Add(IServiceItem);
    FCount = FServiceItems.Count();
  }
  if (Done) {
    // The handlers are looked up when the call runs, so one that was set or cleared after queueing
    // counts.
    QueueMainThreadCall(this, [this] {
      if (auto handler = OnServicesChanged()) handler(this);
      if (auto handler = OnServicesChanged2()) handler(this);
    });
  }
  return true;
}

bool TvxBonjourListenerBase::DeleteServiceItem(const TvxBonjourServiceItemRef& IServiceItem,
                                               bool Done) {
  // Keeps the item alive past its removal from the list, through Detach and, by the copy in the
  // lambda, until the event has run.
  TvxBonjourServiceItemRef removed;
  {
    std::lock_guard guard(FLock);
    const int32_t index = FServiceItems.IndexOfItem(IServiceItem.get());
    if (index < 0) return false;
    removed = FServiceItems.Extract(index);
    FCount = FServiceItems.Count();
  }
  // Detached outside the listener lock: detaching waits for the item's lock,
  // which a resolve handler may hold while it reads the list.
  if (auto* item = dynamic_cast<TvxBonjourServiceItem*>(removed.get())) item->Detach();
  // Without a handler nothing is queued; the call asks again because the handler may be cleared in
  // between.
  if (Done && OnBonjourRemoved()) {
    QueueMainThreadCall(this, [this, removed] {
      if (auto handler = OnBonjourRemoved()) handler(this, removed);
    });
  }
  return true;
}

}  // namespace vx
