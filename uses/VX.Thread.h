// Worker threads with an abort request, a terminate event, a debugger name, waits
// for their end that keep the main thread's work queue running, and a destruction
// that never blocks for ever.
//
// Subclass TvxThread, override Execute (and DoTerminate if needed), pass
// CreateSuspended to the base, create with MakeThread<T>(constructor arguments)
// and own the result as a TvxThreadPtr<T>:
//   vx::TvxThreadPtr<TMyThread> FThread = vx::MakeThread<TMyThread>(false, this);
//   FThread.reset();                                   // Destroy: waits up to 8000 ms
//   vx::TvxThread::DestroyNoWait(std::move(FThread), 1000);  // true when it ended in time
// A thread that does not end in time is abandoned: it cannot be suspended here,
// so it runs on detached, keeps its object alive and frees it itself if it ever
// ends (its destructors then run on the worker); it can no longer queue work for
// the main thread. Destroying the object discards the calls it queued for the
// main thread that have not run yet. A thread may destroy its own object: it is
// then freed when Execute returns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "uses/VX.EventObj.h"

namespace vx {

// A failed system call of a thread wait: "Thread Error: %s (%d)".
class EvxThreadError : public EvxSyncError {
 public:
  explicit EvxThreadError(int Code);
  int Code() const { return FCode; }

 private:
  int FCode;
};

enum class TvxThreadPriority {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical
};

class TvxThread;

// Destroys a thread object as TvxThread's destruction describes.
struct TvxThreadDeleter {
  void operator()(TvxThread* Thread) const;
};

template <class T>
using TvxThreadPtr = std::unique_ptr<T, TvxThreadDeleter>;

class TvxThread {
 public:
  static constexpr uint32_t kDefaultDestroyWaitTime = 8000;

  // The system thread exists from here but waits at its start gate: it runs
  // Execute once MakeThread has finished construction (CreateSuspended false) or
  // once resumed (UnPauseThread of a loop, or Terminate). Never runs Execute
  // before the object is fully built.
  explicit TvxThread(bool CreateSuspended);
  TvxThread(const TvxThread&) = delete;
  TvxThread& operator=(const TvxThread&) = delete;

  // Frees the object after waiting up to TimeToWait ms (0: no limit) for the
  // thread to end; false when it had to be abandoned.
  static bool DestroyNoWait(TvxThreadPtr<TvxThread> Thread, uint32_t TimeToWait);

  // Sets Terminated, then calls TerminatedSet.
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  // Execute has started / the thread function has ended (after DoTerminate).
  bool Started() const { return FState->Started.load(); }
  bool Finished() const { return FState->Finished.load(); }
  bool Suspended() const;

  // True while the abort request stands or once terminated. Writing a new value
  // sets or resets AbortEvent; writing the same value leaves it alone.
  bool AbortThread() const { return FAbortThread.load() || Terminated(); }
  void SetAbortThread(bool Value);
  TvxRef<IvxEventObj> AbortEvent() const { return FAbortEvent; }
  // Set once Terminate has been called.
  TvxRef<IvxEventObj> TerminateEvent() const { return FTerminateEvent; }

  std::string Name() const;
  // Also names the system thread (shortened to what the system keeps).
  void SetName(const std::string& Value);
  // The system thread id; 0 until the thread has begun running.
  uint32_t ThreadID() const { return FState->ThreadID.load(); }
  // False when the system refuses (raising priority needs privileges on Linux).
  bool SetPriority(TvxThreadPriority Value);

  // How long the owner's plain destruction waits (kDefaultDestroyWaitTime).
  uint32_t DestroyWaitTime() const { return FDestroyWaitTime.load(); }
  void SetDestroyWaitTime(uint32_t Value) { FDestroyWaitTime = Value; }

  // Terminate, then wait for the end: without limit; or TimeToWait ms (0: no
  // limit). On the main thread the wait runs queued main-thread work meanwhile.
  bool WaitForTerminate() { return WaitForTerminate(0); }
  virtual bool WaitForTerminate(uint32_t TimeToWait);
  virtual bool WaitForTerminateNoEvents(uint32_t TimeToWait);

  // No system suspend exists: both always raise ("Invalid use of Suspend/Resume").
  void Suspend();
  void Resume();

 protected:
  virtual ~TvxThread();

  // The thread body.
  virtual void Execute() = 0;
  // Runs on the worker after Execute returns.
  virtual void DoTerminate() {}
  // Runs after Terminate has set Terminated; wakes and starts the thread.
  virtual void TerminatedSet();

  // Posts Call to the main thread, tagged with this object (dropped once abandoned).
  void Queue(std::function<void()> Call);

  // Starts a suspended thread (opens its start gate).
  void InternalResume();
  // Whether the calling thread is this thread.
  bool IsCurrentThread() const;

 private:
  friend struct TvxThreadDeleter;
  template <class T, class... Args>
  friend TvxThreadPtr<T> MakeThread(Args&&... args);

  // What the worker and the owner share; the worker holds it to its very end.
  struct TState {
    std::mutex Lock;
    std::condition_variable GateChanged;
    bool Constructed = false;  // guarded by Lock: MakeThread has finished
    bool GateOpen = false;     // guarded by Lock
    bool Cancelled = false;    // guarded by Lock: the object goes away before Execute ran
    bool Abandoned = false;    // guarded by Lock: the worker now owns the object
    std::atomic<bool> Started{false};
    std::atomic<bool> Finished{false};
    std::atomic<uint32_t> ThreadID{0};
    TvxRef<TvxEventObj> DoneEvent = TvxEventObj::Create();  // the "thread handle"
  };

  void AfterConstruction();
  void ThreadProc(std::shared_ptr<TState> State);
  // Waits up to TimeToWait (0: no limit), abandons the thread when it is still
  // running, and frees the object unless the worker now owns it.
  static bool DestroyThread(TvxThread* Thread, uint32_t TimeToWait);

  std::shared_ptr<TState> FState = std::make_shared<TState>();
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FAbortThread{false};
  std::atomic<uint32_t> FDestroyWaitTime{kDefaultDestroyWaitTime};
  TvxRef<IvxEventObj> FAbortEvent = TvxEventObj::Create();
  TvxRef<IvxEventObj> FTerminateEvent = TvxEventObj::Create();
  mutable std::mutex FThreadLock;  // Suspended, the abort request, the name
  bool FSuspended;
  std::string FName;
  std::thread FThread;
};

// Builds a thread object of type T and lets it run unless it was created suspended.
template <class T, class... Args>
TvxThreadPtr<T> MakeThread(Args&&... args) {
  TvxThreadPtr<T> thread(new T(std::forward<Args>(args)...));
  thread->AfterConstruction();
  return thread;
}

namespace sys {

// The system half: names, priorities, error texts, and the per-thread set-up that
// some systems need.
// Names a thread for debuggers (where the system offers thread names).
void SetThreadName(std::thread::native_handle_type Thread, const std::string& Name);
// Maps the priority (tpIdle .. tpTimeCritical as 0..6) onto the system's.
bool SetThreadPriority(uint32_t ThreadID, int Priority);
// The system's text for an error code.
std::string SystemErrorText(int Code);
// Enters and leaves the component apartment model of the calling thread.
void EnterThreadApartment(int32_t ConcurrencyModel);
void LeaveThreadApartment();
// Dispatches one window message of the calling thread; false when none waits.
bool ProcessThreadMessage();

}  // namespace sys
}  // namespace vx
