/*
 * Implements manual-reset events as shared flag states, and waits over one or several of them. A
 * TvxEventObj holds a reference to a TvxEventState; setting it goes through ChangeState, which
 * signals the waiters listed in that state. WaitStates lists one waiter in each state it watches,
 * sleeps, and checks the flags again after a signal. One process-wide lock guards flags, waiter
 * lists and handles, while a second guards the table of named states. The multi-waits poll through
 * QuickCheck first and only then collect the handles and block.
 */
#include "uses/VX.EventObj.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "uses/VX.Log.h"
#include "uses/VX.MainThread.h"
#include "uses/VX.NoDestructor.h"

namespace vx {

// One wait in progress; every event it watches signals it when set.
struct TvxWaiter {
  std::condition_variable Changed;
  bool Signalled = false;
};

struct TvxEventState {
  TvxEventState(bool InitialSet, std::string StateName)
      : Set(InitialSet), Name(std::move(StateName)) {}
  ~TvxEventState();

  bool Set;                         // guarded by EventLock()
  std::vector<TvxWaiter*> Waiters;  // guarded by EventLock()
  const std::string Name;
};

namespace {

// One lock for all events keeps a wait over several of them consistent (all set
// at one moment) without lock ordering. It is held only for a few instructions.
std::mutex& EventLock() {
  static TvxNoDestructor<std::mutex> lock;
  return lock.get();
}

struct TNamedEvents {
  std::mutex Lock;
  std::map<std::string, std::weak_ptr<TvxEventState>> States;
};

TNamedEvents& NamedEvents() {
  static TvxNoDestructor<TNamedEvents> named;
  return named.get();
}

TvxEventHandle NewState(bool InitialSet, const std::string& Name) {
  if (Name.empty()) return std::make_shared<TvxEventState>(InitialSet, std::string());
  TNamedEvents& named = NamedEvents();
  std::lock_guard guard(named.Lock);
  // The table holds weak references, so it keeps no event alive. A new name gets an empty entry
  // here, whose lock() gives null, and a state is then made for it.
  std::weak_ptr<TvxEventState>& slot = named.States[Name];
  // An event of that name that exists already keeps its state, as the system's does.
  if (TvxEventHandle existing = slot.lock()) return existing;
  auto state = std::make_shared<TvxEventState>(InitialSet, Name);
  slot = state;
  return state;
}

// Called under EventLock().
void ChangeState(TvxEventState& State, bool Set) {
  // Only a change from unset to set can complete a wait, so a repeated set or a reset signals
  // nobody.
  if (State.Set == Set) return;
  State.Set = Set;
  if (!Set) return;
  for (TvxWaiter* waiter : State.Waiters) {
    // The waiter lives on the stack of the waiting thread, which takes it off the list under this
    // same lock. Notifying with the lock held therefore keeps it alive during the call.
    waiter->Signalled = true;
    waiter->Changed.notify_one();
  }
}

// Waits until one (or all) of States is set, or Wake is set (code Count).
uint32_t WaitStates(const TvxEventHandlesArray& States, uint32_t Count, bool WaitAll,
                    uint32_t Timeout, TvxEventState* Wake) {
  std::unique_lock lock(EventLock());
  // Gives the code for the flags as they are now. With three events of which 1 and 2 are set, a
  // wait for one answers 1, the lowest index; a wait for all answers 3 if Wake is set and
  // kWaitTimeout if not.
  auto check = [&]() -> uint32_t {
    if (WaitAll) {
      if (std::all_of(States.begin(), States.begin() + Count,
                      [](const TvxEventHandle& state) { return state->Set; })) {
        return kWaitObject0;
      }
    } else {
      for (uint32_t i = 0; i < Count; ++i) {
        if (States[i]->Set) return i;
      }
    }
    if (Wake && Wake->Set) return Count;
    return kWaitTimeout;
  };
  uint32_t code = check();
  if (code != kWaitTimeout || Timeout == 0) return code;

  TvxWaiter waiter;
  auto watch = [&](TvxEventState& state) {
    // Two objects can share one state, so the same state may come up twice in a wait; it is listed
    // once, and the second unwatch then finds nothing to remove.
    if (std::find(state.Waiters.begin(), state.Waiters.end(), &waiter) == state.Waiters.end()) {
      state.Waiters.push_back(&waiter);
    }
  };
  // The lock has been held since the first check, so no event can be set unnoticed before the
  // waiter is listed.
  for (uint32_t i = 0; i < Count; ++i) watch(*States[i]);
  if (Wake) watch(*Wake);

  // Fixed once, so that signals which do not complete the wait do not extend it: with a time-out
  // of 100 ms, a wait for all that is signalled after 60 ms has 40 ms left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout);
  const auto signalled = [&] { return waiter.Signalled; };
  for (;;) {
    if (Timeout == kInfinite) {
      waiter.Changed.wait(lock, signalled);
    } else if (!waiter.Changed.wait_until(lock, deadline, signalled)) {
      code = check();
      break;
    }
    // A signal is only a reason to look again. Other events of a wait for all may still be unset,
    // or the event may have been reset before this thread got the lock back; the loop then sleeps
    // again.
    waiter.Signalled = false;
    code = check();
    if (code != kWaitTimeout) break;
  }

  // Each state must forget the waiter before the lock is dropped, or a later ChangeState would
  // write to a stack object that is gone. The caller's handles keep the states alive until then.
  auto unwatch = [&](TvxEventState& state) { std::erase(state.Waiters, &waiter); };
  for (uint32_t i = 0; i < Count; ++i) unwatch(*States[i]);
  if (Wake) unwatch(*Wake);
  return code;
}

void CheckCount(uint32_t Count, uint32_t Limit) {
  if (Count == 0 || Count > Limit) {
    throw EvxAssertionFailed(FormatString(
        "Assertion failed: wait over %u events, outside 1 to %u (VX.EventObj)", Count, Limit));
  }
}

// Gathers the handles of a wait; a replaced handle that is none fails the wait.
uint32_t PrepareWait(uint32_t Count, const TvxEventObjArray& EventObjs, bool WaitAll,
                     TvxEventHandlesArray& Handles) {
  // QuickCheck passes over none entries, so events that already satisfy the wait are reported even
  // beside such an entry. Otherwise GetEventHandles raises for it.
  const uint32_t quick = TvxEventObj::QuickCheck(Count, EventObjs, WaitAll);
  if (quick != kWaitTimeout) return quick;
  Handles = TvxEventObj::GetEventHandles(Count, EventObjs);
  for (uint32_t i = 0; i < Count; ++i) {
    if (!Handles[i]) return kWaitFailed;
  }
  // Not an expired wait: it tells the caller that nothing is decided yet and that Handles is
  // filled for the blocking wait.
  return kWaitTimeout;
}

}  // namespace

TvxEventState::~TvxEventState() {
  if (Name.empty()) return;
  // The reference count is already zero here, so NewState may have put a new state under the name
  // before this thread gets the lock. That lock is not recursive: the last reference to a named
  // state must not be dropped while holding it.
  TNamedEvents& named = NamedEvents();
  std::lock_guard guard(named.Lock);
  auto entry = named.States.find(Name);
  // A newer event of the same name may hold the entry already.
  if (entry != named.States.end() && entry->second.expired()) named.States.erase(entry);
}

TvxEventObj::TvxEventObj(bool InitialSet, const std::string& Name)
    : FInitialSet(InitialSet), FHandle(NewState(InitialSet, Name)) {}

TvxEventObj::TvxEventObj(TvxEventHandle Handle)
    : FHandleOverride(true), FHandle(std::move(Handle)) {}

TvxEventObj::~TvxEventObj() = default;

TvxRef<TvxEventObj> TvxEventObj::Create(bool InitialSet, const std::string& Name) {
  auto event = std::make_unique<TvxEventObj>(InitialSet, Name);
  event->MarkCountOwned();
  return TvxRef<TvxEventObj>(event.release());
}

TvxRef<TvxEventObj> TvxEventObj::Create(TvxEventHandle Handle) {
  auto event = std::make_unique<TvxEventObj>(std::move(Handle));
  event->MarkCountOwned();
  return TvxRef<TvxEventObj>(event.release());
}

// Goes by the InitialSet of this object, not by how the shared state began. An object made over an
// existing handle has false and so resets the event.
void TvxEventObj::Default() {
  if (FInitialSet) {
    SetEvent();
  } else {
    ResetEvent();
  }
}

void TvxEventObj::SetEvent() {
  std::lock_guard guard(EventLock());
  if (FHandle) ChangeState(*FHandle, true);
}

void TvxEventObj::ResetEvent() {
  std::lock_guard guard(EventLock());
  if (FHandle) ChangeState(*FHandle, false);
}

bool TvxEventObj::IsSet() {
  return WaitForSet(0);
}

bool TvxEventObj::IsAbandoned() {
  return WaitFor(0) == kWaitAbandoned;
}

uint32_t TvxEventObj::WaitFor(uint32_t Timeout) {
  TvxEventHandlesArray states;
  // The copied handle keeps the state alive during the wait. If SetHandle replaces it meanwhile,
  // this wait goes on watching the old state.
  states[0] = Handle();
  if (!states[0]) return kWaitFailed;
  return WaitStates(states, 1, false, Timeout, nullptr);
}

bool TvxEventObj::WaitForSet(uint32_t Timeout) {
  return WaitFor(Timeout) == kWaitObject0;
}

TvxEventHandle TvxEventObj::Handle() {
  std::lock_guard guard(EventLock());
  return FHandle;
}

void TvxEventObj::SetHandle(TvxEventHandle Handle) {
  {
    std::lock_guard guard(EventLock());
    std::swap(FHandle, Handle);
    FHandleOverride = true;
  }
  // The previous state goes (if this was its last holder) outside the lock.
}

void TvxEventObj::Default(const TvxRef<IvxEventObj>& Event) {
  if (Event) Event->Default();
}

void TvxEventObj::SetEvent(const TvxRef<IvxEventObj>& Event) {
  if (Event) Event->SetEvent();
}

void TvxEventObj::ResetEvent(const TvxRef<IvxEventObj>& Event) {
  if (Event) Event->ResetEvent();
}

bool TvxEventObj::IsSet(const TvxRef<IvxEventObj>& Event) {
  return Event && Event->IsSet();
}

bool TvxEventObj::IsAbandoned(const TvxRef<IvxEventObj>& Event) {
  return !Event || Event->IsAbandoned();
}

uint32_t TvxEventObj::WaitFor(const TvxRef<IvxEventObj>& Event, uint32_t Timeout) {
  return Event ? Event->WaitFor(Timeout) : kWaitAbandoned;
}

bool TvxEventObj::WaitForSet(const TvxRef<IvxEventObj>& Event, uint32_t Timeout) {
  return Event && Event->WaitForSet(Timeout);
}

uint32_t TvxEventObj::QuickCheck(uint32_t Count, const TvxEventObjArray& EventObjs, bool bWaitAll) {
  CheckCount(Count, kMaxWaitObjects);
  if (bWaitAll) {
    // All set at one moment: read one by one, an event set, reset and followed by the next
    // would pass for all set.
    TvxEventHandlesArray states;
    uint32_t present = 0;
    for (uint32_t i = 0; i < Count; ++i) {
      if (!EventObjs[i]) continue;
      states[present] = EventObjs[i]->Handle();
      if (!states[present]) return kWaitFailed;
      ++present;
    }
    // The entries present were packed together: {A, none, B} becomes {A, B} with a count of 2.
    // Without any, the answer is a time-out, since a check of zero events would pass for all set.
    return present == 0 ? kWaitTimeout : WaitStates(states, present, true, 0, nullptr);
  }
  for (uint32_t i = 0; i < Count; ++i) {
    if (!EventObjs[i]) continue;
    const uint32_t code = EventObjs[i]->WaitFor(0);
    if (code == kWaitObject0) return i;
    // An event without a handle, for instance, ends the scan with kWaitFailed, even if a later one
    // is set.
    if (code != kWaitTimeout) return code;
  }
  return kWaitTimeout;
}

TvxEventHandlesArray TvxEventObj::GetEventHandles(uint32_t Count,
                                                  const TvxEventObjArray& EventObjs) {
  CheckCount(Count, kMaxWaitObjects);
  TvxEventHandlesArray handles;
  for (uint32_t i = 0; i < Count; ++i) {
    if (!EventObjs[i]) {
      throw EvxAssertionFailed(
          FormatString("Assertion failed: event %u of the wait is none (VX.EventObj)", i));
    }
    handles[i] = EventObjs[i]->Handle();
  }
  return handles;
}

uint32_t TvxEventObj::WaitForMultipleObjects(uint32_t Count, const TvxEventObjArray& EventObjs,
                                             bool bWaitAll, uint32_t Timeout) {
  TvxEventHandlesArray handles;
  const uint32_t code = PrepareWait(Count, EventObjs, bWaitAll, handles);
  if (code != kWaitTimeout) return code;
  return WaitStates(handles, Count, bWaitAll, Timeout, nullptr);
}

uint32_t TvxEventObj::MsgWaitForMultipleObjects(uint32_t Count, const TvxEventObjArray& EventObjs,
                                                bool fWaitAll, uint32_t Timeout,
                                                uint32_t dwWakeMask) {
  // One fewer than the other waits allow, because code Count stands for main-thread work: 63
  // events use codes 0 to 62 and leave 63 for it.
  CheckCount(Count, kMaxWaitObjects - 1);
  TvxEventHandlesArray handles;
  const uint32_t code = PrepareWait(Count, EventObjs, fWaitAll, handles);
  if (code != kWaitTimeout) return code;
  // Main-thread work is the only "input" there is, and only the main thread runs it.
  TvxEventHandle wake;
  // Stays null on other threads or with a zero mask, which makes the wait a plain one. The local
  // reference keeps the state alive while WaitStates uses the bare pointer.
  if (dwWakeMask != 0 && IsMainThread()) wake = MainThreadSyncEvent()->Handle();
  return WaitStates(handles, Count, fWaitAll, Timeout, wake.get());
}

TvxRef<IvxEventObj> MainThreadSyncEvent() {
  static TvxNoDestructor<TvxRef<IvxEventObj>> event(TvxEventObj::Create());
  return event.get();
}

}  // namespace vx
