// The link's back-off: the schedule of its waits, and when they start over.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "plugin/VX.ESD.Link.h"
#include "tests/support/PollUntil.h"
#include "tests/support/TcpLineServer.h"
#include "uses/VX.MainThread.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// The schedule users see in the state line; a change here is a change for them.
TEST(RetrySchedule, WaitsDoubleFromOneSecondToTenAndStartOverAfterThirtyPaired) {
  struct Case {
    std::size_t attempt;
    std::chrono::milliseconds wait;
  };
  const Case cases[] = {{0, 1000ms},  {1, 2000ms},  {2, 4000ms},  {3, 8000ms},
                        {4, 10000ms}, {5, 10000ms}, {50, 10000ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attempt);
    EXPECT_EQ(vx::RetryDelay(c.attempt), c.wait);
  }
  EXPECT_EQ(vx::kStablePairing, 30000ms);
}

}  // namespace

namespace {

// A back-off on a clock that the test moves.
struct TBackOffOnClock {
  TClock::time_point Now{};
  vx::TvxRetryBackOff BackOff{[this] { return Now; }};
};

TEST(RetryBackOff, WaitsStartOverOnlyAfterASessionStayedPaired) {
  struct Step {
    const char* What;
    std::chrono::milliseconds Paired;  // how long the session stayed paired; <0: never paired
    std::chrono::milliseconds Wait;    // the wait before the next attempt
  };
  constexpr auto never = -1ms;
  const Step steps[] = {
      {"a refused attempt", never, 1000ms},     {"another", never, 2000ms},
      {"paired, dropped at once", 0ms, 4000ms}, {"paired for a moment", 5000ms, 8000ms},
      {"at the last wait", 0ms, 10000ms},       {"paired just under the time", 29999ms, 10000ms},
      {"paired for the time", 30000ms, 1000ms}, {"failing again", never, 2000ms},
  };
  TBackOffOnClock clock;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.What);
    if (step.Paired >= 0ms) {
      clock.BackOff.Paired();
      clock.Now += step.Paired;
    }
    EXPECT_EQ(clock.BackOff.Next(), step.Wait);
    clock.Now += step.Wait;
  }
}

TEST(RetryBackOff, ARepeatedPairingKeepsTheFirstTimeAndAResetStartsOver) {
  TBackOffOnClock clock;
  EXPECT_EQ(clock.BackOff.Next(), 1000ms);
  EXPECT_EQ(clock.BackOff.Next(), 2000ms);
  // One session paired twice, 20 s apart, then 10 s more: 30 s in all.
  clock.BackOff.Paired();
  clock.Now += 20s;
  clock.BackOff.Paired();
  clock.Now += 10s;
  EXPECT_EQ(clock.BackOff.Next(), 1000ms);

  // A session replaced by the controller ends as well: its pairing time counts there.
  clock.BackOff.Next();
  clock.BackOff.Paired();
  clock.Now += 40s;
  clock.BackOff.Ended();
  clock.Now += 40s;  // the next session never pairs
  EXPECT_EQ(clock.BackOff.Next(), 1000ms);

  clock.BackOff.Next();
  clock.BackOff.Next();
  clock.BackOff.Reset();
  EXPECT_EQ(clock.BackOff.Next(), 1000ms);
}

}  // namespace

namespace {

// A link with what its owner does around it: the client's notices under the owner's lock,
// and a retry opens the session's target again.
struct TOwnedLink {
  explicit TOwnedLink(std::recursive_mutex& lock)
      : Lock(lock),
        Link(lock, Texts,
             vx::TvxLink::TvxEvents{[] {},
                                    [this] {
                                      ++Retries;
                                      Link.Open(Link.Target(), "retry");
                                    }}) {
    Link.Client().SetOnConnect([this](vx::TvxRemoteClient& sender) {
      std::lock_guard guard(Lock);
      Link.DoPaired(sender);
    });
    Link.Client().SetOnDisconnect([this](vx::TvxRemoteClient& sender) {
      std::lock_guard guard(Lock);
      Link.DoEnded(sender);
    });
  }
  ~TOwnedLink() {
    Link.Client().SetOnConnect(nullptr);
    Link.Client().SetOnDisconnect(nullptr);
  }

  std::string State() {
    std::lock_guard guard(Lock);
    return Link.StateText("");
  }

  std::recursive_mutex& Lock;
  int Retries = 0;           // under Lock
  const vx::TvxTexts Texts;  // English
  vx::TvxLink Link;
};

// A loopback port where nothing listens.
uint16_t RefusingPort() {
  return vxtest::TTcpLineServer().Port();
}

// Runs the main thread's notices until the state line reads `text`.
bool StateBecomes(TOwnedLink& link, const std::string& text) {
  return vxtest::PollUntil([&] {
    vx::CheckSynchronize(0);
    return link.State() == text;
  });
}

std::string Seconds(std::chrono::milliseconds wait) {
  return std::to_string((wait.count() + 999) / 1000) + " s";
}

// Two links side by side, as a main and a backup server would have: each keeps its own
// back-off, and closing one leaves the other trying.
TEST(Link, EachLinkTriesAgainOnTheScheduleUntilItIsClosed) {
  std::recursive_mutex lock;
  auto first = std::make_unique<TOwnedLink>(lock);
  auto second = std::make_unique<TOwnedLink>(lock);
  std::string labels[2];
  for (int index = 0; index < 2; ++index) {
    TOwnedLink* link = index == 0 ? first.get() : second.get();
    const uint16_t port = RefusingPort();
    const std::string& label = labels[index] = "127.0.0.1:" + std::to_string(port);
    std::lock_guard guard(lock);
    link->Link.SetWanted(true);
    link->Link.Open({"127.0.0.1", port, true, label}, "test");
    EXPECT_EQ(link->Link.StateText(""), "connecting to " + label);
  }
  const std::string& label = labels[0];
  ASSERT_TRUE(StateBecomes(*first, "cannot reach " + label + ": no connection, trying again in " +
                                       Seconds(vx::RetryDelay(0))));
  ASSERT_TRUE(StateBecomes(*first, "cannot reach " + label + ": no connection, trying again in " +
                                       Seconds(vx::RetryDelay(1))));
  {
    std::lock_guard guard(lock);
    EXPECT_TRUE(first->Link.Retrying());
    first->Link.Close();
    EXPECT_FALSE(first->Link.Retrying());
    EXPECT_FALSE(first->Link.Wanted());
  }
  EXPECT_EQ(first->State(), "disconnected");
  int retries = 0;
  {
    std::lock_guard guard(lock);
    retries = first->Retries;
  }

  // The other link keeps its own schedule past the wait that the closed one would have had.
  const std::string& other = labels[1];
  ASSERT_TRUE(StateBecomes(*second, "cannot reach " + other + ": no connection, trying again in " +
                                        Seconds(vx::RetryDelay(2))));
  std::lock_guard guard(lock);
  EXPECT_EQ(first->Retries, retries);
  EXPECT_EQ(first->Link.StateText(""), "disconnected");
  EXPECT_TRUE(second->Link.Retrying());
}

}  // namespace
