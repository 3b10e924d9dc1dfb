// Lets the owner's thread wait, briefly, until the reading thread has taken what the owner
// put on the request queue. After a key press the same thread goes on to refresh every
// key; without the hand-off that refresh competes with the reading thread for the
// processor, and the request reaches the server later.
//
// Put runs on the owner's side, Taken on the reading thread, WaitTaken on the owner's side.
// Numbers only grow, so a request that was dropped unread never leaves a waiter behind:
// the next request taken passes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vx {

class TvxRequestHandOff {
 public:
  // The number of the request put now.
  uint64_t Put() {
    std::lock_guard guard(FLock);
    return ++FLastPut;
  }

  // Requests up to `Number` have been taken (and written, or found undeliverable).
  void Taken(uint64_t Number) {
    {
      std::lock_guard guard(FLock);
      if (Number <= FLastTaken) return;
      FLastTaken = Number;
    }
    FChanged.notify_all();
  }

  // True once every request put so far was taken; false when `Limit` passed first.
  bool WaitTaken(std::chrono::microseconds Limit) {
    std::unique_lock lock(FLock);
    const uint64_t last = FLastPut;
    return FChanged.wait_for(lock, Limit, [&] { return FLastTaken >= last; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  uint64_t FLastPut = 0;
  uint64_t FLastTaken = 0;
};

}  // namespace vx
