// Keys pressed while servers come and go, links drop and the property
// inspector picks servers: the plug-in keeps its host link, keeps answering
// and ends cleanly. Run under ThreadSanitizer, the plug-in's own report lines
// and exit code tell of any race.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/VX.ESD.Plugin.h"
#include "tests/plugin/PluginTestSupport.h"

using vx::TvxJSONValue;
using vxtest::Frame;
using vxtest::MemberText;
using vxtest::Spec;
using vxtest::TRemoteSim;

namespace {

class PluginStress : public vxtest::TPluginWithServers {};

TEST_F(PluginStress, KeysWhileServersComeAndGoAndLinksDrop) {
  TRemoteSim stage("127.0.0.1"), booth("127.0.0.2");
  TRemoteSim* const servers[] = {&stage, &booth};
  const char* const names[] = {"Stage", "Booth"};
  bool published[] = {false, false};

  // A key of every action in the table, the LB key first as K0.
  std::vector<std::string> keys = {"K0"};
  std::map<std::string_view, std::string> keyOf = {{vx::kActionLB, "K0"}};
  Appear("K0", vx::kActionLB);
  for (const vx::TvxActionRow& row : vx::ActionTable()) {
    if (row.Kind != vx::TvxActionKind::Key || row.Action == vx::kActionLB) continue;
    keys.push_back("K" + std::to_string(keys.size()));
    keyOf[row.Action] = keys.back();
    Appear(keys.back(), std::string(row.Action));
  }
  ToPlugin(keyOf[vx::kActionGotoSlide], TvxJSONValue::Object().AddPair("slide", "2"));
  ToPlugin(keyOf[vx::kActionGotoSchedule], TvxJSONValue::Object().AddPair("schedule", "1"));
  ASSERT_NO_FATAL_FAILURE(Publish("Stage", stage));
  published[0] = true;

  std::mt19937 random(20240611);
  const auto pick = [&random](int n) { return static_cast<int>(random() % n); };
  const auto linked = [&servers] {
    int open = 0;
    for (TRemoteSim* server : servers) {
      open += server->ClientEvents("connected") - server->ClientEvents("closed");
    }
    return open > 0;
  };
  // Bounded in time as well: a sanitizer build runs many times slower, and the test must
  // stay within its time limit there too.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(45);
  for (int step = 0; step < 1500 && std::chrono::steady_clock::now() < until; ++step) {
    const int server = pick(2);
    // Mostly keys on a live link: reconnect soon after a drop.
    if (!linked() && pick(4) == 0) {
      Press("K0");
      continue;
    }
    switch (pick(16)) {
      case 0:
        if (published[server]) {
          FNetwork->Withdraw(names[server]);
        } else {
          FNetwork->Publish(names[server], servers[server]->Host(), servers[server]->Port());
        }
        published[server] = !published[server];
        break;
      case 1:
        servers[server]->Do(TvxJSONValue::Object()
                                .AddPair("cmd", "fault")
                                .AddPair("mode", "close")
                                .AddPair("reset", pick(2) == 0));
        break;
      case 2:
        Press("K0");  // the LB key: connect or disconnect
        break;
      case 3:
        ToPlugin("K0",
                 TvxJSONValue::Object().AddPair(
                     "server", pick(8) == 0 ? std::string("nothing") : servers[server]->Host()));
        break;
      case 4:
        Send(Spec(pick(2) ? "propertyInspectorDidAppear" : "propertyInspectorDidDisappear", "K0"));
        break;
      case 5:
        servers[server]->Do(TvxJSONValue::Object().AddPair("cmd", "liveChange"));
        break;
      default: {
        const std::string& key = keys[1 + pick(static_cast<int>(keys.size()) - 1)];
        Down(key);
        Up(key);
        break;
      }
    }
  }

  // Still answering the host, and still driving a server.
  std::size_t from = Mark();
  Appear("LAST", vx::kActionPlay);
  EXPECT_TRUE(NextFrame(from, Frame("getSettings", "LAST")));
  EXPECT_GT(stage.ClientEvents("connected") + booth.ClientEvents("connected"), 0);

  // And it ends cleanly when the host closes its link, on every platform; a sanitizer's
  // report would change the exit code.
  FLinkStaysOpen = false;
  ASSERT_TRUE(FSim->Close(1001, "restart"));
  const auto exit = FSim->WaitForEvent("exit");
  ASSERT_TRUE(exit);
  EXPECT_EQ(MemberText(*exit, "code"), "0");
}

}  // namespace

namespace {

// Many servers announced at once: each list change logs the services that changed since
// the one before, so every server shows in a few lines, not in one line per change.
TEST_F(PluginStress, ManyServersAnnouncedAtOnceLogAFewLinesEach) {
  constexpr int kServers = 40;
  TRemoteSim server;
  std::vector<std::string> names;
  for (int i = 0; i < kServers; ++i) {
    names.push_back("Server " + std::to_string(i));
    FNetwork->Publish(names.back(), server.Host(), server.Port());
  }
  for (const std::string& name : names) ASSERT_TRUE(WaitForLog(ResolveLine(name))) << name;
  // One more after them: once it is resolved, every earlier list change has run.
  ASSERT_NO_FATAL_FAILURE(Publish("Last", server));

  std::map<std::string, int> perServer;
  int changes = 0;
  for (const TvxJSONValue& line : FSim->Tool().Lines()) {
    const std::string text = MemberText(line, "line");
    constexpr std::string_view kPrefix = "Bonjour Change: Broadcast Name=\"";
    if (MemberText(line, "event") != "log" || !text.starts_with(kPrefix)) continue;
    ++changes;
    ++perServer[text.substr(kPrefix.size(), text.find('"', kPrefix.size()) - kPrefix.size())];
  }
  EXPECT_EQ(perServer.size(), size_t(kServers + 1));
  // Found (not resolved yet), and at most once more when a later change sees it resolved.
  for (const auto& [name, count] : perServer) EXPECT_LE(count, 2) << name;
  EXPECT_LE(changes, 2 * (kServers + 1));
}

}  // namespace
