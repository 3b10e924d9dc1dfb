/*
 * Lets any thread hand calls to the main thread, which runs them in order inside CheckSynchronize.
 * The calls wait in one queue guarded by one lock; its condition variable reports new calls,
 * finished calls and a request to end. RunApplicationLoop repeats CheckSynchronize until
 * TerminateApplication has set the flag. RemoveQueuedCalls drops an owner's waiting calls and, off
 * the main thread, also waits for a running one.
 */
#include "uses/VX.MainThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "uses/VX.EventObj.h"
#include "uses/VX.Log.h"
#include "uses/VX.NoDestructor.h"

namespace vx {
namespace {

struct QueuedCall {
  uint64_t seq;
  TvxQueueOwner owner;
  std::function<void()> call;
};

// Lock order: the queue's lock before the events' lock (MainThreadSyncEvent is
// set and reset under it, so the event is set exactly while calls wait).
struct WorkQueue {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<QueuedCall> calls;
  uint64_t nextSeq = 0;
  // Holds more than one entry when a running call itself enters CheckSynchronize.
  std::vector<TvxQueueOwner> running;  // owners of the calls being run, innermost last
  bool terminate = false;
  TvxRef<IvxEventObj> syncEvent = MainThreadSyncEvent();
};

WorkQueue& Queue() {
  static TvxNoDestructor<WorkQueue> queue;
  return queue.get();
}

// Starts as the thread that initialises this variable; SetMainThread replaces it.
std::atomic<std::thread::id> gMainThreadId{std::this_thread::get_id()};

}  // namespace

void SetMainThread() {
  gMainThreadId = std::this_thread::get_id();
}

bool IsMainThread() {
  return std::this_thread::get_id() == gMainThreadId.load();
}

void QueueMainThreadCall(TvxQueueOwner owner, std::function<void()> call) {
  WorkQueue& queue = Queue();
  {
    std::lock_guard guard(queue.lock);
    queue.calls.push_back({queue.nextSeq++, owner, std::move(call)});
    queue.syncEvent->SetEvent();
  }
  queue.changed.notify_all();
}

void RemoveQueuedCalls(TvxQueueOwner owner) {
  WorkQueue& queue = Queue();
  std::deque<QueuedCall> dropped;  // freed after the lock is released
  std::unique_lock guard(queue.lock);
  for (auto entry = queue.calls.begin(); entry != queue.calls.end();) {
    if (entry->owner == owner) {
      dropped.push_back(std::move(*entry));
      entry = queue.calls.erase(entry);
    } else {
      ++entry;
    }
  }
  if (queue.calls.empty()) queue.syncEvent->ResetEvent();
  // On the main thread the running call may be the one that led here, and waiting for it would
  // never end. Other threads must not hold anything that call needs to finish.
  if (!IsMainThread()) {
    queue.changed.wait(guard, [&] {
      return std::find(queue.running.begin(), queue.running.end(), owner) == queue.running.end();
    });
  }
}

bool CheckSynchronize(uint32_t timeoutMs) {
  if (!IsMainThread()) return false;
  WorkQueue& queue = Queue();
  std::unique_lock guard(queue.lock);
  if (queue.calls.empty() && timeoutMs > 0) {
    queue.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                           [&] { return !queue.calls.empty() || queue.terminate; });
  }
  // Calls are taken one at a time, so RemoveQueuedCalls reaches the ones not yet run.
  const uint64_t limit = queue.nextSeq;
  bool ran = false;
  // Calls queued during this run wait for the next one: with limit 5, calls up to seq 4 run, so a
  // call that queues itself again cannot keep the loop going.
  while (!queue.calls.empty() && queue.calls.front().seq < limit) {
    {
      // This block ends before the lock is taken again, so the call's captures are destroyed
      // without the lock and while its owner still counts as running.
      QueuedCall entry = std::move(queue.calls.front());
      queue.calls.pop_front();
      if (queue.calls.empty()) queue.syncEvent->ResetEvent();
      queue.running.push_back(entry.owner);
      guard.unlock();
      ran = true;
      try {
        entry.call();
      } catch (const std::exception& error) {
        DebugLog("Queued call failed: %s", error.what());
      } catch (...) {
        DebugLog("Queued call failed");
      }
    }
    guard.lock();
    queue.running.pop_back();
    queue.changed.notify_all();
  }
  return ran;
}

int RunApplicationLoop() {
  if (!IsMainThread()) throw EvxAssertionFailed("RunApplicationLoop called off the main thread");
  static std::once_flag watcher;
  std::call_once(watcher, [] { sys::StartTerminationWatcher([] { TerminateApplication(); }); });
  WorkQueue& queue = Queue();
  for (;;) {
    {
      std::lock_guard guard(queue.lock);
      if (queue.terminate) {
        // Cleared so that a later RunApplicationLoop does not end at once.
        queue.terminate = false;
        break;
      }
    }
    CheckSynchronize(1000);
  }
  return 0;
}

void TerminateApplication() {
  WorkQueue& queue = Queue();
  {
    std::lock_guard guard(queue.lock);
    // Set under the lock so that CheckSynchronize cannot miss it between testing the flag and
    // going to sleep.
    queue.terminate = true;
  }
  queue.changed.notify_all();
}

}  // namespace vx
