#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/VX.ESD.KeyThrottle.h"

namespace {

using namespace std::chrono_literals;

// What the throttle sent, in order, from whichever thread.
struct TSent {
  std::mutex Lock;
  std::vector<std::string> Looks;  // context + ":" + title
  std::vector<bool> First;

  void Add(const std::string& context, const vx::TvxKeyLook& look, bool first) {
    std::lock_guard guard(Lock);
    Looks.push_back(context + ":" + look.Title);
    First.push_back(first);
  }
  std::vector<std::string> Get() {
    std::lock_guard guard(Lock);
    return Looks;
  }
};

bool WaitUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(KeyThrottle, ABurstSendsAtMostOnePerIntervalAndTheLatestLast) {
  TSent sent;
  vx::TvxKeyThrottle throttle(
      100ms, [&](const std::string& c, const vx::TvxKeyLook& look, const vx::TvxKeyLook&,
                 bool first) { sent.Add(c, look, first); });
  // Thirty changes a second for a second, on one key.
  const auto start = std::chrono::steady_clock::now();
  for (int change = 1; change <= 30; ++change) {
    throttle.Update("K", {std::to_string(change), "", {}});
    std::this_thread::sleep_until(start + change * 33ms);
  }
  ASSERT_TRUE(WaitUntil([&] { return !sent.Get().empty() && sent.Get().back() == "K:30"; }));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::vector<std::string> looks = sent.Get();
  EXPECT_EQ(looks.front(), "K:1");  // the first change goes out at once
  EXPECT_LE(looks.size(), size_t(seconds * 10) + 1);
  EXPECT_GE(looks.size(), 3u);  // held looks do go out while the burst lasts
  std::printf("[ throttle ] 30 updates in %.2f s, %zu sent\n", seconds, looks.size());
}

TEST(KeyThrottle, KeysAreThrottledApartAndAForgottenKeyGetsNothing) {
  TSent sent;
  vx::TvxKeyThrottle throttle(
      2s, [&](const std::string& c, const vx::TvxKeyLook& look, const vx::TvxKeyLook&, bool first) {
        sent.Add(c, look, first);
      });
  throttle.Update("A", {"a1", "", {}});
  throttle.Update("B", {"b1", "", {}});  // another key is not held back by A
  throttle.Update("A", {"a2", "", {}});
  throttle.Update("A", {"a3", "", {}});  // replaces a2 while it waits
  throttle.Update("B", {"b1", "", {}});  // unchanged: nothing to send
  throttle.Update("B", {"b2", "", {}});
  throttle.Forget("B");  // gone before its turn
  EXPECT_EQ(sent.Get(), (std::vector<std::string>{"A:a1", "B:b1"}));
  ASSERT_TRUE(WaitUntil([&] { return sent.Get().size() == 3; }));
  std::this_thread::sleep_for(2500ms);  // past B's turn
  EXPECT_EQ(sent.Get(), (std::vector<std::string>{"A:a1", "B:b1", "A:a3"}));
  std::lock_guard guard(sent.Lock);
  EXPECT_EQ(sent.First, (std::vector<bool>{true, true, false}));
}

}  // namespace
