// The hand-off between the owner's side and the reading thread: a waiter is released by
// the request it waits for, or by a later one when that one was dropped unread, and never
// waits past its limit.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "remote/LB.RequestHandOff.h"

namespace {

using namespace std::chrono_literals;
using vx::TvxRequestHandOff;

TEST(RequestHandOff, WaiterIsReleasedOnceItsRequestIsTaken) {
  TvxRequestHandOff handOff;
  EXPECT_TRUE(handOff.WaitTaken(0us)) << "nothing was put";
  const uint64_t first = handOff.Put();
  const uint64_t second = handOff.Put();
  std::thread reader([&] {
    handOff.Taken(first);
    std::this_thread::sleep_for(20ms);
    handOff.Taken(second);
  });
  // Generous: only a reader that never reports the second request makes this fail.
  EXPECT_TRUE(handOff.WaitTaken(std::chrono::microseconds(20s)));
  reader.join();
}

TEST(RequestHandOff, RequestsLeftUntakenEndTheWaitAtItsLimit) {
  TvxRequestHandOff handOff;
  const uint64_t first = handOff.Put();
  handOff.Put();
  handOff.Taken(first);
  EXPECT_FALSE(handOff.WaitTaken(1ms));
}

TEST(RequestHandOff, ALaterRequestTakenPassesOnesDroppedUnread) {
  TvxRequestHandOff handOff;
  handOff.Put();  // dropped from the queue, never reported
  const uint64_t later = handOff.Put();
  handOff.Taken(later);
  EXPECT_TRUE(handOff.WaitTaken(0us));
  // An older number reported late changes nothing.
  handOff.Taken(later - 1);
  EXPECT_TRUE(handOff.WaitTaken(0us));
}

}  // namespace
