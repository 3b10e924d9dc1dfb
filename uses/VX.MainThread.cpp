#include "uses/VX.MainThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "uses/posix/VX.MainThread.POSIX.h"

namespace vx {
namespace {

struct QueuedCall {
  TvxQueueOwner owner;
  std::function<void()> call;
};

struct WorkQueue {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<QueuedCall> calls;
  TvxQueueOwner running = nullptr;  // owner of the call being run, if any
  bool terminate = false;
};

WorkQueue& Queue() {
  static WorkQueue queue;
  return queue;
}

std::thread::id gMainThreadId = std::this_thread::get_id();

}  // namespace

void SetMainThread() { gMainThreadId = std::this_thread::get_id(); }

bool IsMainThread() { return std::this_thread::get_id() == gMainThreadId; }

void QueueMainThreadCall(TvxQueueOwner owner, std::function<void()> call) {
  WorkQueue& queue = Queue();
  {
    std::lock_guard guard(queue.lock);
    queue.calls.push_back({owner, std::move(call)});
  }
  queue.changed.notify_all();
}

void RemoveQueuedCalls(TvxQueueOwner owner) {
  WorkQueue& queue = Queue();
  std::unique_lock guard(queue.lock);
  std::erase_if(queue.calls, [owner](const QueuedCall& entry) { return entry.owner == owner; });
  if (!IsMainThread()) {
    queue.changed.wait(guard, [&] { return queue.running != owner; });
  }
}

bool CheckSynchronize(uint32_t timeoutMs) {
  WorkQueue& queue = Queue();
  std::deque<QueuedCall> batch;
  {
    std::unique_lock guard(queue.lock);
    if (queue.calls.empty() && timeoutMs > 0) {
      queue.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return !queue.calls.empty() || queue.terminate; });
    }
    batch.swap(queue.calls);
  }
  bool ran = false;
  while (!batch.empty()) {
    QueuedCall entry = std::move(batch.front());
    batch.pop_front();
    {
      std::lock_guard guard(queue.lock);
      queue.running = entry.owner;
    }
    ran = true;
    try {
      entry.call();
    } catch (...) {
      // A failed queued call must not end the loop.
    }
    {
      std::lock_guard guard(queue.lock);
      queue.running = nullptr;
    }
    queue.changed.notify_all();
  }
  return ran;
}

int RunApplicationLoop() {
  WorkQueue& queue = Queue();
  posix::StartTerminationWatcher([] { TerminateApplication(); });
  for (;;) {
    {
      std::lock_guard guard(queue.lock);
      if (queue.terminate) break;
    }
    CheckSynchronize(1000);
  }
  return 0;
}

void TerminateApplication() {
  WorkQueue& queue = Queue();
  {
    std::lock_guard guard(queue.lock);
    queue.terminate = true;
  }
  queue.changed.notify_all();
}

}  // namespace vx
