// TvxBoundedQueue: the queues between the remote client's reading thread and the main
// thread (requests, notices, row lists). Any thread may call it; its own lock guards it.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace vx {

// A queue between two threads that never blocks its producer: Put onto a full queue
// first drops the oldest entries, TryPut refuses the new one.
template <class T>
class TvxBoundedQueue {
 public:
  explicit TvxBoundedQueue(size_t Capacity) : FCapacity(Capacity) {}

  // False, with the queue left as it was, when it is full.
  bool TryPut(T Entry) {
    std::lock_guard guard(FLock);
    if (FEntries.size() >= FCapacity) return false;
    FEntries.push_back(std::move(Entry));
    return true;
  }

  void Put(T Entry) {
    std::deque<T> dropped;  // released after the lock
    std::lock_guard guard(FLock);
    while (FEntries.size() >= FCapacity) {
      dropped.push_back(std::move(FEntries.front()));
      FEntries.pop_front();
    }
    FEntries.push_back(std::move(Entry));
  }

  std::optional<T> Take() {
    std::lock_guard guard(FLock);
    if (FEntries.empty()) return std::nullopt;
    std::optional<T> entry(std::move(FEntries.front()));
    FEntries.pop_front();
    return entry;
  }

  // Drops every entry for which `drop` holds; the others keep their order.
  template <class F>
  void RemoveIf(F drop) {
    std::deque<T> kept, dropped;
    std::lock_guard guard(FLock);
    for (T& entry : FEntries) (drop(entry) ? dropped : kept).push_back(std::move(entry));
    FEntries.swap(kept);
  }

  // Lets `update` change the newest entry in place; false, with nothing called, when
  // the queue is empty. `update` says whether it took over.
  template <class F>
  bool UpdateNewest(F update) {
    std::lock_guard guard(FLock);
    return !FEntries.empty() && update(FEntries.back());
  }

  void Clear() {
    std::deque<T> dropped;
    std::lock_guard guard(FLock);
    dropped.swap(FEntries);
  }

  size_t Count() const {
    std::lock_guard guard(FLock);
    return FEntries.size();
  }

  size_t Capacity() const { return FCapacity; }

 private:
  const size_t FCapacity;
  mutable std::mutex FLock;
  std::deque<T> FEntries;
};

}  // namespace vx
