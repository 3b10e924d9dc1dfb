// A worker thread that runs DoExecute again and again. Between two passes it
// waits AutoRepeatTime ms (read anew after every pass: -1 waits until woken, 0
// does not wait), or until UnPauseThread, Terminate or ExtraEvent wakes it.
// An error raised by a pass is swallowed and the next pass runs.
//
// A subclass overrides DoExecute and passes CreateSuspended on:
//   class TPoller : public vx::TvxThreadLoop {
//    public:
//     explicit TPoller(TOwner* Owner) : TvxThreadLoop(true), FOwner(Owner) {}
//    protected:
//     void DoExecute() override { SetAutoRepeatTime(FOwner->Poll() ? 200 : -1); }
//   };
//   auto thread = vx::MakeThread<TPoller>(this);
//   thread->SetAutoRepeatTime(5);
//   thread->UnPauseThread();  // a loop created suspended starts here
// Created suspended, a loop runs its first pass on the first UnPauseThread (or
// ends on Terminate without one). Another thread may call UnPauseThread,
// SetAutoRepeatTime, the waits and Terminate at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "uses/VX.Thread.h"

namespace vx {

class TvxThreadLoop : public TvxThread {
 public:
  using TvxNotifyEvent = std::function<void(TvxThreadLoop& Sender)>;

  explicit TvxThreadLoop(bool CreateSuspended);

  int32_t AutoRepeatTime() const { return FAutoRepeatTime.load(); }
  void SetAutoRepeatTime(int32_t Value) { FAutoRepeatTime = Value; }
  // The apartment model a platform with COM enters the thread with; unused on Linux.
  int32_t ConcurrencyModel() const { return FConcurrencyModel.load(); }
  void SetConcurrencyModel(int32_t Value) { FConcurrencyModel = Value; }
  // Whether the loop handles its thread's window messages while it waits. There
  // are none on Linux: the wait is a plain wait on the events.
  bool HandlesMessages() const { return FHandlesMessages.load(); }
  void SetHandlesMessages(bool Value) { FHandlesMessages = Value; }
  // One more event that ends the wait when set; none by default.
  TvxRef<IvxEventObj> ExtraEvent() const;
  void SetExtraEvent(TvxRef<IvxEventObj> Value);
  // Queued to the main thread each time the loop goes idle with AutoRepeatTime -1.
  std::function<void()> OnThreadDone() const;
  void SetOnThreadDone(std::function<void()> Value);
  // Called on the worker before the first and after the last pass; errors swallowed.
  TvxNotifyEvent OnExecuteBegin() const;
  void SetOnExecuteBegin(TvxNotifyEvent Value);
  TvxNotifyEvent OnExecuteEnd() const;
  void SetOnExecuteEnd(TvxNotifyEvent Value);

  // Set while the loop waits between two passes (except with AutoRepeatTime 0).
  TvxRef<IvxEventObj> PausedEvent() const { return FPausedEvent; }
  // Setting it ends the current wait.
  TvxRef<IvxEventObj> UnPauseEvent() const { return FUnPauseEvent; }

  // Starts a suspended loop; otherwise ends its current wait.
  void UnPauseThread();
  // Withdraws a pending UnPauseThread and waits up to TimeToWait ms (0: no limit)
  // for the loop to pause. False on time-out, or when TerminateEvent or
  // ExtraAbortEvent is set first. True at once for a suspended loop. On the main
  // thread queued main-thread work runs meanwhile.
  bool WaitForPause(uint32_t TimeToWait, const TvxRef<IvxEventObj>& ExtraAbortEvent = nullptr);
  bool WaitForPauseNoEvents(uint32_t TimeToWait,
                            const TvxRef<IvxEventObj>& ExtraAbortEvent = nullptr);

 protected:
  ~TvxThreadLoop() override;

  void Execute() override;
  void TerminatedSet() override;

  virtual void DoExecuteBegin();
  // One pass of the loop body.
  virtual void DoExecute() = 0;
  virtual void DoExecuteEnd();
  // Appends the events that end the wait (TerminateEvent, UnPauseEvent, ExtraEvent).
  virtual void GetWaitEvents(TvxEventObjArray& Events, uint32_t& Count);
  // Waits TimeOut ms for those events; returns a wait code.
  virtual uint32_t WaitForEvents(uint32_t TimeOut);

 private:
  std::atomic<int32_t> FConcurrencyModel{0};
  TvxRef<IvxEventObj> FPausedEvent = TvxEventObj::Create();
  TvxRef<IvxEventObj> FUnPauseEvent = TvxEventObj::Create();
  std::atomic<int32_t> FAutoRepeatTime{-1};
  std::atomic<bool> FHandlesMessages{false};
  mutable std::mutex FPropertyLock;  // the extra event and the handlers
  TvxRef<IvxEventObj> FExtraEvent;
  std::function<void()> FOnThreadDone;
  TvxNotifyEvent FOnExecuteBegin;
  TvxNotifyEvent FOnExecuteEnd;
};

}  // namespace vx
