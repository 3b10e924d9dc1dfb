// The main thread's work queue and application loop. Workers queue calls tagged
// with an owner; an owner that goes away drops its pending calls first, so no
// queued call ever runs against a released object. MainThreadSyncEvent is set
// exactly while calls are waiting, so main-thread waits can wake for them.
#pragma once

#include <cstdint>
#include <functional>

namespace vx {

using TvxQueueOwner = const void*;

// Marks the calling thread as the main thread (program entry, test main).
void SetMainThread();
bool IsMainThread();

// Posts `call` to the main thread without waiting. Sets MainThreadSyncEvent.
void QueueMainThreadCall(TvxQueueOwner owner, std::function<void()> call);

// Drops every pending call of `owner`. Once it returns no call of `owner` starts
// any more; called off the main thread it also waits for one that is running.
// On the main thread a running call of `owner` can only be on the caller's own
// stack, so it does not wait.
// Do not call it off the main thread for an owner whose running call waits for
// the calling thread.
void RemoveQueuedCalls(TvxQueueOwner owner);

// On the main thread: runs the calls queued so far, in order, waiting up to
// `timeoutMs` for the first one. Calls queued meanwhile wait for the next round.
// A call may itself run CheckSynchronize. Errors of a call are logged and
// swallowed. True when any ran. Off the main thread it does nothing.
bool CheckSynchronize(uint32_t timeoutMs = 0);

// Runs queued calls until SIGTERM or SIGINT arrives or TerminateApplication is
// called. Returns the process exit code (0).
int RunApplicationLoop();
void TerminateApplication();

namespace sys {

// The system half: calls `onSignal` once, on some other thread, when the process is
// asked from outside to end (a termination signal, a console's Ctrl+C or close).
void StartTerminationWatcher(std::function<void()> onSignal);

}  // namespace sys
}  // namespace vx
