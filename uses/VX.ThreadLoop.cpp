/*
 * Repeats a pass on a worker thread and parks the thread on a set of events between passes. Two
 * events carry the handshake: the worker sets FPausedEvent as it goes idle and clears it before
 * the next pass, while other threads set FUnPauseEvent to cut the wait short. The pause waits
 * first withdraw a pending wake-up, then watch FPausedEvent. Handlers are copied out under
 * FPropertyLock and run after it is released, so they may use the properties themselves.
 */
#include "uses/VX.ThreadLoop.h"

#include <algorithm>
#include <cerrno>

#include "uses/VX.HighResTickCount.h"
#include "uses/VX.MainThread.h"

namespace vx {

TvxThreadLoop::TvxThreadLoop(bool CreateSuspended) : TvxThread(CreateSuspended) {}

TvxThreadLoop::~TvxThreadLoop() {
  // Terminate calls the virtual TerminatedSet, which must reach this class's override while
  // FUnPauseEvent still exists; from the base destructor only the base version would run.
  Terminate();
}

TvxRef<IvxEventObj> TvxThreadLoop::ExtraEvent() const {
  std::lock_guard guard(FPropertyLock);
  return FExtraEvent;
}

void TvxThreadLoop::SetExtraEvent(TvxRef<IvxEventObj> Value) {
  std::lock_guard guard(FPropertyLock);
  // The swap leaves the old reference in Value, which outlives the guard, so its release runs
  // outside the lock; the other setters do the same.
  std::swap(FExtraEvent, Value);
}

std::function<void()> TvxThreadLoop::OnThreadDone() const {
  std::lock_guard guard(FPropertyLock);
  return FOnThreadDone;
}

void TvxThreadLoop::SetOnThreadDone(std::function<void()> Value) {
  std::lock_guard guard(FPropertyLock);
  std::swap(FOnThreadDone, Value);
}

TvxThreadLoop::TvxNotifyEvent TvxThreadLoop::OnExecuteBegin() const {
  std::lock_guard guard(FPropertyLock);
  return FOnExecuteBegin;
}

void TvxThreadLoop::SetOnExecuteBegin(TvxNotifyEvent Value) {
  std::lock_guard guard(FPropertyLock);
  std::swap(FOnExecuteBegin, Value);
}

TvxThreadLoop::TvxNotifyEvent TvxThreadLoop::OnExecuteEnd() const {
  std::lock_guard guard(FPropertyLock);
  return FOnExecuteEnd;
}

void TvxThreadLoop::SetOnExecuteEnd(TvxNotifyEvent Value) {
  std::lock_guard guard(FPropertyLock);
  std::swap(FOnExecuteEnd, Value);
}

void TvxThreadLoop::TerminatedSet() {
  TvxThread::TerminatedSet();
  // Wakes a waiting loop so that it sees Terminated.
  FUnPauseEvent->SetEvent();
}

void TvxThreadLoop::Execute() {
  sys::EnterThreadApartment(ConcurrencyModel());
  DoExecuteBegin();
  try {
    while (!Terminated()) {
      try {
        DoExecute();
      } catch (...) {
        // A failed pass does not end the loop.
      }
      // A terminating pass skips the pause, so OnThreadDone is not queued for it.
      if (Terminated()) break;
      const int32_t repeatTime = AutoRepeatTime();
      if (repeatTime == 0 && !HandlesMessages()) {
        // The next pass follows at once. A wait without time would only take the lock that
        // every thread's events share, on each pass; an UnPauseThread meanwhile leaves its
        // event set, which at most ends one later wait early.
        continue;
      }
      if (repeatTime < 0) {
        // Any negative value waits without limit. The handler is queued before FPausedEvent is
        // set, so whoever sees this pause comes after the Queue call.
        if (std::function<void()> done = OnThreadDone()) Queue(std::move(done));
        FPausedEvent->SetEvent();
        WaitForEvents(kInfinite);
      } else {
        if (repeatTime != 0) FPausedEvent->SetEvent();
        WaitForEvents(static_cast<uint32_t>(repeatTime));
      }
      FPausedEvent->ResetEvent();
      // Wake-ups from the pass or the wait collapse into the one pass that follows; left set, the
      // event would end the next wait at once.
      FUnPauseEvent->ResetEvent();
    }
  } catch (...) {
    // Only a failed wait gets here; the loop ends quietly.
  }
  DoExecuteEnd();
  sys::LeaveThreadApartment();
}

void TvxThreadLoop::DoExecuteBegin() {
  if (TvxNotifyEvent handler = OnExecuteBegin()) {
    try {
      handler(*this);
    } catch (...) {
    }
  }
}

void TvxThreadLoop::DoExecuteEnd() {
  if (TvxNotifyEvent handler = OnExecuteEnd()) {
    try {
      handler(*this);
    } catch (...) {
    }
  }
}

void TvxThreadLoop::GetWaitEvents(TvxEventObjArray& Events, uint32_t& Count) {
  Events[Count++] = TerminateEvent();
  Events[Count++] = FUnPauseEvent;
  if (TvxRef<IvxEventObj> extra = ExtraEvent()) Events[Count++] = std::move(extra);
}

uint32_t TvxThreadLoop::WaitForEvents(uint32_t TimeOut) {
  TvxEventObjArray events;
  uint32_t count = 0;
  GetWaitEvents(events, count);
  uint32_t code;
  if (!HandlesMessages()) {
    code = TvxEventObj::WaitForMultipleObjects(count, events, false, TimeOut);
  } else if (TimeOut == 0) {
    while (!Terminated() && sys::ProcessThreadMessage()) {
    }
    return kWaitTimeout;
  } else {
    for (;;) {
      code = TvxEventObj::MsgWaitForMultipleObjects(count, events, false, TimeOut, kWakeAllInput);
      // A code equal to count, one past the last event index, means messages arrived: they are
      // dispatched and the wait starts again.
      if (code != count) break;
      while (!Terminated() && sys::ProcessThreadMessage()) {
      }
    }
  }
  // A wait that fails would fail again at once; ending the loop beats spinning.
  if (code == kWaitFailed) throw EvxThreadError(EINVAL);
  return code;
}

void TvxThreadLoop::UnPauseThread() {
  if (Suspended()) {
    InternalResume();
  } else {
    FUnPauseEvent->SetEvent();
  }
}

bool TvxThreadLoop::WaitForPauseNoEvents(uint32_t TimeToWait,
                                         const TvxRef<IvxEventObj>& ExtraAbortEvent) {
  // A wake-up still pending would cut short the very pause being waited for.
  FUnPauseEvent->ResetEvent();
  if (Suspended()) return true;
  TvxEventObjArray events;
  uint32_t count = 0;
  events[count++] = TerminateEvent();
  events[count++] = FPausedEvent;
  if (ExtraAbortEvent) events[count++] = ExtraAbortEvent;
  // Only index 1, FPausedEvent, is success; termination (0), the extra event (2), a time-out and a
  // failed wait give false.
  return TvxEventObj::WaitForMultipleObjects(count, events, false,
                                             TimeToWait == 0 ? kInfinite : TimeToWait) == 1;
}

bool TvxThreadLoop::WaitForPause(uint32_t TimeToWait, const TvxRef<IvxEventObj>& ExtraAbortEvent) {
  if (!IsMainThread()) return WaitForPauseNoEvents(TimeToWait, ExtraAbortEvent);
  FUnPauseEvent->ResetEvent();
  if (Suspended()) return true;
  const uint32_t start = GetHighResTickCount();
  TvxEventObjArray events;
  uint32_t count = 0;
  events[count++] = TerminateEvent();
  events[count++] = FPausedEvent;
  events[count++] = MainThreadSyncEvent();
  if (ExtraAbortEvent) events[count++] = ExtraAbortEvent;
  bool result = true;
  for (;;) {
    // No event in the list reports Finished(), so the wait wakes at least once a second to check
    // it.
    uint32_t slice = 1000;
    if (TimeToWait != 0) {
      const uint32_t elapsed = GetHighResTickCount() - start;
      // With TimeToWait 2500 and 1800 elapsed the slice is 701: the extra millisecond carries the
      // next check past the limit. The 0 case avoids an unsigned wrap.
      slice = std::min<uint32_t>(slice, elapsed > TimeToWait ? 0 : TimeToWait - elapsed + 1);
    }
    const uint32_t code =
        TvxEventObj::MsgWaitForMultipleObjects(count, events, false, slice, kWakeSentMessages);
    if (code == kWaitFailed) throw EvxThreadError(EINVAL);
    if (code == 2) CheckSynchronize(0);
    // Time-out and termination outrank a pause reached at the same moment.
    if (TimeToWait != 0 && GetHighResTickCount() - start > TimeToWait) result = false;
    if (TerminateEvent()->IsSet() || TvxEventObj::IsSet(ExtraAbortEvent)) result = false;
    if (FPausedEvent->IsSet() || Finished() || !result) break;
  }
  return result;
}

}  // namespace vx
