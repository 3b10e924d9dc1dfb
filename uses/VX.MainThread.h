// The main thread's work queue and application loop. Workers queue calls tagged
// with an owner; an owner that goes away drops its pending calls first, so no
// queued call ever runs against a released object.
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

// Drops every pending call of `owner`. Called from another thread while one of
// the owner's calls runs, it waits for that call to finish.
void RemoveQueuedCalls(TvxQueueOwner owner);

// Runs the queued calls on the main thread, waiting up to `timeoutMs` for the
// first one. Resets MainThreadSyncEvent when it takes the work. True when any ran.
bool CheckSynchronize(uint32_t timeoutMs = 0);

// Runs queued calls until SIGTERM or SIGINT arrives or TerminateApplication is
// called. Returns the process exit code (0).
int RunApplicationLoop();
void TerminateApplication();

}  // namespace vx
