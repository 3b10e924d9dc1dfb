/*
 * Runs a system thread that may outlast its owner's patience. The constructor starts it at once,
 * but it waits at a gate until AfterConstruction or InternalResume opens it, then runs Execute and
 * DoTerminate and marks itself finished. The thread holds its own reference to FState, so the
 * lock, flags and done event there stay usable after the object is gone. DestroyThread asks for
 * the end and waits; past the time limit it abandons the thread, which then frees the object
 * itself.
 */
#include "uses/VX.Thread.h"

#include <algorithm>
#include <cerrno>
#include <exception>

#include "uses/VX.HighResTickCount.h"
#include "uses/VX.Log.h"
#include "uses/VX.MainThread.h"

namespace vx {

EvxThreadError::EvxThreadError(int Code)
    : EvxSyncError(FormatString("Thread Error: %s (%d)", sys::SystemErrorText(Code).c_str(), Code)),
      FCode(Code) {}

void TvxThreadDeleter::operator()(TvxThread* Thread) const {
  if (Thread) TvxThread::DestroyThread(Thread, Thread->DestroyWaitTime());
}

TvxThread::TvxThread(bool CreateSuspended) : FSuspended(CreateSuspended) {
  FThread = std::thread(&TvxThread::ThreadProc, this, FState);
  // The system thread exists now: wait for its id so that ThreadID is never 0 from here.
  std::unique_lock lock(FState->Lock);
  FState->GateChanged.wait(lock, [&] { return FState->ThreadID.load() != 0; });
}

TvxThread::~TvxThread() {
  // Reached with a live system thread only when construction failed before
  // MakeThread finished: Execute never ran, so the thread just leaves.
  if (FThread.joinable()) {
    {
      std::lock_guard lock(FState->Lock);
      FState->Cancelled = true;
      FState->GateOpen = true;
    }
    FState->GateChanged.notify_all();
    FThread.join();
  }
}

void TvxThread::AfterConstruction() {
  bool open;
  {
    // FThreadLock comes before the state's lock, the same order as in InternalResume; opposite
    // orders could deadlock.
    std::lock_guard guard(FThreadLock);
    std::lock_guard lock(FState->Lock);
    FState->Constructed = true;
    open = FState->GateOpen = !FSuspended;
  }
  if (open) FState->GateChanged.notify_all();
}

void TvxThread::ThreadProc(std::shared_ptr<TState> State) {
  {
    std::unique_lock lock(State->Lock);
    State->ThreadID = GetCurrentThreadID();
    State->GateChanged.notify_all();
    State->GateChanged.wait(lock, [&] { return State->GateOpen; });
    // The object is being destroyed, so the thread leaves without running Execute; the destructor
    // joins it.
    if (State->Cancelled) return;
  }
  State->Started = true;
  // An exception that leaves a std::thread function would end the whole process.
  try {
    Execute();
  } catch (const std::exception& error) {
    DebugLog("Thread %s ended by an error: %s", Name().c_str(), error.what());
  } catch (...) {
    DebugLog("Thread %s ended by an error", Name().c_str());
  }
  try {
    DoTerminate();
  } catch (...) {
  }
  bool abandoned;
  {
    std::lock_guard lock(State->Lock);
    // Setting Finished and reading Abandoned under one lock lets just one side free the object:
    // DestroyThread tests Finished under the same lock before it abandons.
    State->Finished = true;
    abandoned = State->Abandoned;
  }
  // An abandoned thread owns its object; nobody else will free it.
  if (abandoned) delete this;
  // From here only the shared state is touched: the owner may free the object.
  State->DoneEvent->SetEvent();
}

bool TvxThread::IsCurrentThread() const {
  return FState->ThreadID.load() == GetCurrentThreadID();
}

bool TvxThread::DestroyNoWait(TvxThreadPtr<TvxThread> Thread, uint32_t TimeToWait) {
  if (!Thread) return true;
  Thread->SetPriority(TvxThreadPriority::tpNormal);
  return DestroyThread(Thread.release(), TimeToWait);
}

bool TvxThread::DestroyThread(TvxThread* Thread, uint32_t TimeToWait) {
  bool ended = true;
  if (Thread->FThread.joinable() && !Thread->Finished()) {
    // A thread cannot wait for its own end.
    const bool self = Thread->IsCurrentThread();
    if (self) Thread->Terminate();
    if (self || !Thread->WaitForTerminate(TimeToWait)) {
      std::lock_guard lock(Thread->FState->Lock);
      // The thread may have finished between the time-out and the lock; it has then left the
      // object to the caller.
      if (!Thread->FState->Finished) {
        Thread->FState->Abandoned = true;
        Thread->FThread.detach();
        ended = false;
      }
    }
  }
  // Queued calls carry this object's address as their owner, so they are dropped before the delete
  // below frees it.
  RemoveQueuedCalls(Thread);
  if (!ended) {
    DebugLog("Thread %s did not end in time and was abandoned", Thread->Name().c_str());
    return false;
  }
  // Finished is set before the thread's last step, so the join waits until DoneEvent has been set
  // too.
  if (Thread->FThread.joinable()) Thread->FThread.join();
  delete Thread;
  return true;
}

void TvxThread::Terminate() {
  // Set before TerminatedSet can open the gate, so a thread that starts only now finds it.
  FTerminated = true;
  TerminatedSet();
}

void TvxThread::TerminatedSet() {
  if (Finished()) return;
  FTerminateEvent->SetEvent();
  SetAbortThread(true);
  // A thread that never started runs Execute now, sees Terminated and ends.
  if (Suspended()) InternalResume();
}

bool TvxThread::Suspended() const {
  std::lock_guard guard(FThreadLock);
  return FSuspended;
}

void TvxThread::InternalResume() {
  bool open = false;
  {
    std::lock_guard guard(FThreadLock);
    if (!FSuspended) return;
    FSuspended = false;
    std::lock_guard lock(FState->Lock);
    // Before MakeThread has finished, AfterConstruction opens the gate instead.
    if (FState->Constructed) open = FState->GateOpen = true;
  }
  if (open) FState->GateChanged.notify_all();
}

void TvxThread::SetAbortThread(bool Value) {
  // One lock around flag and event keeps the two in step when threads set opposite values.
  std::lock_guard guard(FThreadLock);
  if (FAbortThread.load() == Value) return;
  FAbortThread = Value;
  if (Value) {
    FAbortEvent->SetEvent();
  } else {
    FAbortEvent->ResetEvent();
  }
}

std::string TvxThread::Name() const {
  std::lock_guard guard(FThreadLock);
  return FName;
}

void TvxThread::SetName(const std::string& Value) {
  std::lock_guard guard(FThreadLock);
  FName = Value;
  if (FThread.joinable()) sys::SetThreadName(FThread.native_handle(), Value);
}

bool TvxThread::SetPriority(TvxThreadPriority Value) {
  return sys::SetThreadPriority(ThreadID(), static_cast<int>(Value));
}

bool TvxThread::WaitForTerminateNoEvents(uint32_t TimeToWait) {
  Terminate();
  if (Finished()) return true;
  if (IsCurrentThread()) return false;
  // A TimeToWait of 0 means no limit here, not a single try.
  return FState->DoneEvent->WaitForSet(TimeToWait == 0 ? kInfinite : TimeToWait);
}

bool TvxThread::WaitForTerminate(uint32_t TimeToWait) {
  if (!IsMainThread()) return WaitForTerminateNoEvents(TimeToWait);
  Terminate();
  if (Finished()) return true;
  if (IsCurrentThread()) return false;
  const uint32_t start = GetHighResTickCount();
  TvxEventObjArray events;
  events[0] = FState->DoneEvent;
  events[1] = MainThreadSyncEvent();
  bool result = true;
  uint32_t code;
  do {
    // Slices of at most 1000 ms, shorter when less time is left.
    uint32_t slice = 1000;
    if (TimeToWait != 0) {
      const uint32_t elapsed = GetHighResTickCount() - start;
      // With TimeToWait 2500 and no wake-up in between, the slices are 1000, 1000 and about 500
      // ms.
      slice = std::min<uint32_t>(slice, elapsed >= TimeToWait ? 0 : TimeToWait - elapsed);
    }
    code = TvxEventObj::MsgWaitForMultipleObjects(2, events, false, slice, kWakeSentMessages);
    if (code == kWaitFailed) throw EvxThreadError(EINVAL);
    if (Finished()) return true;
    // The worker may be waiting for a call it queued; unless the main thread runs it here, neither
    // would get on.
    if (code == 1) CheckSynchronize(0);
    result = !(TimeToWait != 0 && GetHighResTickCount() - start >= TimeToWait);
  } while (code != 0 && !Finished() && result);
  // An end reached just as the time ran out still counts.
  return result || Finished();
}

void TvxThread::Suspend() {
  throw EvxSyncError("Invalid use of Suspend");
}

void TvxThread::Resume() {
  throw EvxSyncError("Invalid use of Resume");
}

void TvxThread::Queue(std::function<void()> Call) {
  // Held across the post: DestroyThread sets Abandoned under this lock and drops the calls
  // afterwards, so a call is either queued in time to be dropped or not queued at all.
  std::lock_guard lock(FState->Lock);
  // Once abandoned, nobody would be there to drop the call before it ran.
  if (!FState->Abandoned) QueueMainThreadCall(this, std::move(Call));
}

}  // namespace vx
