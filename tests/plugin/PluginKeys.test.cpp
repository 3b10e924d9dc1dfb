// The real executable between the simulated host and simulated presentation
// servers, with servers found through the stand-in DNS-SD library: the server
// choice, the property inspector, the key actions and the key pictures that
// follow the product's state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/VX.ESD.Plugin.h"
#include "tests/plugin/PluginTestSupport.h"
#include "tests/support/DeckSim.h"
#include "tests/support/PollUntil.h"
#include "tests/support/RemoteSim.h"
#include "uses/VX.JSON.h"

using vx::TvxJSONValue;
using vxtest::ImageValue;
using vxtest::MemberText;
using vxtest::TDeckSim;
using vxtest::TRemoteSim;

namespace {

using vxtest::Compact;
using vxtest::Frame;
using vxtest::InspectorFrame;
using vxtest::Spec;

class PluginKeys : public vxtest::TPluginWithServers {};

constexpr char kNoServers[] =
    R"({"servers":[{"name":"No servers found","address":"nothing","selected":"true"}]})";

TEST_F(PluginKeys, InspectorListsTheServersFoundAndTakesThePick) {
  Appear("LB", vx::kActionLB);
  std::size_t from = Mark();
  Send(Spec("propertyInspectorDidAppear", "LB"));
  auto sent = NextFrame(from, InspectorFrame("LB", "servers"));
  ASSERT_TRUE(sent);
  EXPECT_EQ(MemberText(*sent, "action"), vx::kActionLB);
  EXPECT_EQ(Compact(sent->Find("payload")), kNoServers);

  // While the inspector is open, every newly resolved server refreshes it.
  TRemoteSim stage("127.0.0.2"), booth("127.0.0.3");
  from = Mark();
  ASSERT_NO_FATAL_FAILURE(Publish("Stage", stage));
  sent = NextFrame(from, InspectorFrame("LB", "servers"));
  ASSERT_TRUE(sent);
  EXPECT_EQ(Compact(sent->Find("payload")),
            R"({"servers":[{"name":"Stage","address":"127.0.0.2","selected":"false"}]})");
  ASSERT_NO_FATAL_FAILURE(Publish("Booth", booth));
  sent = NextFrame(from, InspectorFrame("LB", "servers"));
  ASSERT_TRUE(sent);
  EXPECT_EQ(Compact(sent->Find("payload")),
            R"({"servers":[{"name":"Stage","address":"127.0.0.2","selected":"false"},)"
            R"({"name":"Booth","address":"127.0.0.3","selected":"false"}]})");

  // The pick is stored in the key's settings and selected in the list.
  ToPlugin("LB", TvxJSONValue::Object().AddPair("server", "127.0.0.3"));
  auto settings = NextFrame(from, Frame("setSettings", "LB"));
  ASSERT_TRUE(settings);
  EXPECT_EQ(Compact(settings->Find("payload")),
            R"({"command":"server","value":"127.0.0.3","context":"LB"})");
  Send(Spec("propertyInspectorDidAppear", "LB"));
  sent = NextFrame(from, InspectorFrame("LB", "servers"));
  ASSERT_TRUE(sent);
  EXPECT_EQ(Compact(sent->Find("payload")),
            R"({"servers":[{"name":"Stage","address":"127.0.0.2","selected":"false"},)"
            R"({"name":"Booth","address":"127.0.0.3","selected":"true"}]})");

  // A server that leaves makes the first remaining one the choice.
  FNetwork->Withdraw("Stage");
  sent = NextFrame(from, InspectorFrame("LB", "servers"));
  ASSERT_TRUE(sent);
  EXPECT_EQ(Compact(sent->Find("payload")),
            R"({"servers":[{"name":"Booth","address":"127.0.0.3","selected":"true"}]})");
  EXPECT_TRUE(
      WaitForLog(R"(Bonjour Remove: Broadcast Name="Stage" Broadcast Address="127.0.0.2")"));

  // The LB key then connects to the chosen server.
  Down("LB");
  EXPECT_TRUE(booth.NextReceived("connect"));
  EXPECT_EQ(stage.ClientEvents("connected"), 0);
}

TEST_F(PluginKeys, ConnectingSendsTheDeviceAndShowsTheProductState) {
  TRemoteSim server;
  ASSERT_TRUE(server.Do(TvxJSONValue::Object().AddPair("cmd", "setStatus").AddPair("logo", true)));
  ASSERT_NO_FATAL_FAILURE(Publish("Stage", server));
  const std::map<std::string, const char*> keys = {
      {"LB", vx::kActionLB},          {"LOGO", vx::kActionLogo},
      {"BLACK", vx::kActionBlack},    {"NEXT", vx::kActionNextSlide},
      {"GOTO", vx::kActionGotoSlide}, {"LIVE", vx::kActionLivePreview}};
  for (const auto& [context, action] : keys) Appear(context, action);

  const std::size_t from = Mark();
  // No port is known, so the first server listed is taken.
  Down("LB");
  const auto connect = server.NextReceived("connect");
  ASSERT_TRUE(connect);
  EXPECT_EQ(MemberText(*connect, "uid"), FDeviceID);
  EXPECT_EQ(MemberText(*connect, "device_name"), "Stream Deck (" + vxtest::ComputerName() + ")");
  EXPECT_EQ(MemberText(*connect, "device_type"), "7");

  EXPECT_TRUE(KeysShow({{"LB", "lb_pressed"},
                        {"LOGO", "logo_pressed"},
                        {"BLACK", "black_released"},
                        {"NEXT", "nextslide_pressed"},
                        {"GOTO", "gotoslide_pressed"}},
                       from));
  // The first live list of a session is a live change too; the key shows it only when a
  // later refresh follows, so it is lit or not, but no longer offline.
  EXPECT_TRUE(vxtest::PollUntil([&] {
    std::string live;
    std::size_t at = from;
    while (const auto frame =
               NextFrame(at, Frame("setImage", "LIVE"), std::chrono::milliseconds(0))) {
      const TvxJSONValue* payload = frame->Find("payload");
      live = payload ? MemberText(*payload, "image") : "";
    }
    return live == ImageValue("live_released") || live == ImageValue("live_pressed");
  }));
}

// The goto lines the server has received since its `from`-th line.
int GotoLines(const TRemoteSim& server, std::size_t from) {
  const std::vector<TvxJSONValue> received = server.Received();
  int count = 0;
  for (std::size_t index = from; index < received.size(); ++index) {
    const std::string action = MemberText(received[index], "action");
    if (action.starts_with("gotoSlide ") || action.starts_with("gotoSchedule ")) ++count;
  }
  return count;
}

class PluginKeysConnected : public vxtest::TPluginWithAServer {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TPluginWithAServer::SetUp());
    Appear("NEXT", vx::kActionNextSlide);
    Appear("LIVE", vx::kActionLivePreview);
    const std::size_t from = Mark();
    ASSERT_NO_FATAL_FAILURE(Connect(*FServer));
    FSawLiveReleased = KeysShow({{"LIVE", "live_released"}}, from);
  }

  // Presses the LB key and waits until the keys show the pairing.
  void Connect(TRemoteSim& server) {
    const std::size_t from = Mark();
    Press("LB");
    ASSERT_TRUE(server.NextReceived("connect"));
    ASSERT_TRUE(KeysShow({{"LB", "lb_pressed"}, {"NEXT", "nextslide_pressed"}}, from));
  }

  bool FSawLiveReleased = false;
};

// Whether the line's "requestrev" moved on from the line before it.
struct TActionCase {
  const char* context;
  const char* action;
  const char* line;  // the action the server receives
  bool advances;
};

TEST_F(PluginKeysConnected, EveryActionKeyPutsItsLineOnTheWire) {
  const TActionCase cases[] = {
      {"A1", vx::kActionNextSlide, "nextSlide", true},
      {"A2", vx::kActionPrevSlide, "prevSlide", true},
      {"A3", vx::kActionNextBuild, "nextBuild", true},
      {"A4", vx::kActionPrevBuild, "prevBuild", true},
      {"A5", vx::kActionSlideStart, "gotoStartSlide", false},
      {"A6", vx::kActionPresStart, "gotoStartPresentation", false},
      {"A7", vx::kActionToggle, "Toggle", false},
      {"A8", vx::kActionPlay, "Play", false},
      {"A9", vx::kActionPause, "Pause", false},
      {"A10", vx::kActionGotoSlide, "gotoSlide 2", false},
      {"A11", vx::kActionGotoSchedule, "gotoSchedule 3", false},
      // The screen keys and the schedule steps wish a status.
      {"A12", vx::kActionLogo, "status", true},
      {"A13", vx::kActionBlack, "status", true},
      {"A14", vx::kActionClear, "status", true},
      // After the jump to the last schedule item: back one, then forward again.
      {"A15", vx::kActionPrevSchedule, "status", true},
      {"A16", vx::kActionNextSchedule, "status", true},
  };
  for (const TActionCase& c : cases) Appear(c.context, c.action);
  ToPlugin("A10", TvxJSONValue::Object().AddPair("slide", "2"));
  ToPlugin("A11", TvxJSONValue::Object().AddPair("schedule", "3"));
  // The schedule steps need the schedule list, which the client fetches after pairing.
  ASSERT_TRUE(FServer->Tool().WaitFor([](const TvxJSONValue& line) {
    const TvxJSONValue* message = line.Find("message");
    return MemberText(line, "event") == "sent" && message &&
           MemberText(*message, "action") == "ScheduleData";
  }));

  for (const TActionCase& c : cases) {
    SCOPED_TRACE(c.action);
    FServer->SkipReceived();
    std::optional<TvxJSONValue> line;
    // A key press before the client has taken the schedule list in does nothing; pressing
    // again is harmless for every key but the screen keys, which toggle and need no list.
    const std::string_view action = c.action;
    const bool toggles =
        action == vx::kActionLogo || action == vx::kActionBlack || action == vx::kActionClear;
    if (toggles) {
      // The next key's wish carries the screens as the plug-in knows them, so this key's
      // change must have come back before the next press.
      std::size_t from = Mark();
      Down(c.context);
      line = FServer->NextReceived(c.line);
      ASSERT_TRUE(KeysShow(
          {{c.context, std::string(action.substr(action.rfind('.') + 1)) + "_pressed"}}, from));
    }
    for (int attempt = 0; attempt < 50 && !line; ++attempt) {
      Down(c.context);
      line = FServer->NextReceived(c.line, std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(line);
    const std::vector<TvxJSONValue> received = FServer->Received();
    std::size_t index = 0;
    while (index < received.size() && Compact(&received[index]) != Compact(&*line)) ++index;
    ASSERT_GT(index, 0u);
    const auto counter = [](const TvxJSONValue& m) {
      return std::stoll(MemberText(m, "requestrev"));
    };
    EXPECT_EQ(counter(*line), counter(received[index - 1]) + (c.advances ? 1 : 0));
  }

  // Each screen key asked for the opposite of what the product showed, and got it. A
  // "status" line of another cause may have ended a wait above, so the key's own
  // line may still be on its way.
  std::optional<TvxJSONValue> state;
  const auto flag = [&state](const char* name) {
    const TvxJSONValue* show = state ? state->Find("state") : nullptr;
    const TvxJSONValue* value = show ? show->Find(name) : nullptr;
    return value && value->AsBoolean();
  };
  vxtest::PollUntil([&] {
    state = FServer->Command(TvxJSONValue::Object().AddPair("cmd", "state"));
    return flag("clear") && flag("black") && !flag("logo");
  });
  ASSERT_TRUE(state);
  EXPECT_TRUE(flag("clear"));
  EXPECT_TRUE(flag("black"));
  EXPECT_FALSE(flag("logo"));  // the black screen replaced it
}

TEST_F(PluginKeysConnected, GotoKeysJumpToTheirNumberOrLogThatTheyHaveNone) {
  Appear("GS", vx::kActionGotoSlide);
  Appear("GC", vx::kActionGotoSchedule);
  Appear("GN", vx::kActionGotoSlide);
  ToPlugin("GS", TvxJSONValue::Object().AddPair("slide", "2"));
  ToPlugin("GC", TvxJSONValue::Object().AddPair("schedule", 300));

  Down("GS");
  auto line = FServer->NextReceived("gotoSlide 2");
  ASSERT_TRUE(line);
  Down("GC");
  line = FServer->NextReceived("gotoSchedule 300");
  ASSERT_TRUE(line);

  std::size_t from = Mark();
  Down("GN");
  const auto log =
      NextFrame(from, [](const TvxJSONValue& m) { return MemberText(m, "event") == "logMessage"; });
  ASSERT_TRUE(log);
  EXPECT_EQ(
      Compact(log->Find("payload")),
      R"({"message":"com.ambrell.lyrabell.gotoslide has not been assigned a value to goto"})");
  // Up to the line of the next press, the unassigned key has put none on the wire.
  const std::size_t before = FServer->Received().size();
  Down("GS");
  ASSERT_TRUE(FServer->NextReceived("gotoSlide 2"));
  EXPECT_EQ(GotoLines(*FServer, before), 1);
}

TEST_F(PluginKeysConnected, KeyReleaseAsksForTheLiveStatusAlsoWhileNotConnected) {
  const auto isStatusQuery = [](const TvxJSONValue& m) {
    return MemberText(m, "rectype") == "1" && MemberText(m, "pres_rowid") == "-1" &&
           MemberText(m, "slide_rowid") == "-1" && MemberText(m, "revision") == "-1";
  };
  FServer->SkipReceived();
  Up("NEXT");
  auto query = FServer->NextReceived("getSlideInfo");
  ASSERT_TRUE(query);
  EXPECT_TRUE(isStatusQuery(*query)) << Compact(&*query);

  // Not connected: the request waits for the next connection.
  std::size_t from = Mark();
  Down("LB");
  ASSERT_TRUE(KeysShow({{"LB", "lb_offline"}}, from));
  Up("LB");
  Up("NEXT");
  FServer->SkipReceived();
  ASSERT_NO_FATAL_FAILURE(Connect(*FServer));
  int queries = 0;
  while (const auto line = FServer->NextReceived("getSlideInfo", std::chrono::seconds(2))) {
    if (isStatusQuery(*line)) ++queries;
  }
  // The two releases while offline, and the LB key's release of Connect.
  EXPECT_EQ(queries, 3);
}

TEST_F(PluginKeysConnected, LiveChangeShowsAtTheNextRefresh) {
  // Seen at the pairing: the live list has not been fetched yet.
  ASSERT_TRUE(FSawLiveReleased);

  // A live change (the first fetch of the live list is one too) refreshes nothing itself:
  // once the changed list has gone out, no picture of the key follows by itself.
  std::size_t from = Mark();
  std::size_t serverFrom = FServer->Tool().Lines().size();
  ASSERT_TRUE(FServer->Do(TvxJSONValue::Object().AddPair("cmd", "liveChange")));
  ASSERT_TRUE(FServer->Tool().WaitForFrom(serverFrom, [](const TvxJSONValue& line) {
    const TvxJSONValue* message = line.Find("message");
    return MemberText(line, "event") == "sent" && message &&
           MemberText(*message, "action") == "LiveData";
  }));
  EXPECT_FALSE(NextFrame(from, Frame("setImage", "LIVE"), std::chrono::seconds(2)))
      << "the live change refreshed the key by itself";

  // The next key press shows it.
  bool pressed = false;
  for (int attempt = 0; attempt < 50 && !pressed; ++attempt) {
    const std::size_t from = Mark();
    Down("NEXT");
    // The NEXT key's look is unchanged, so only the live-preview key is sent again.
    pressed = KeysShow({{"LIVE", "live_pressed"}}, from);
    if (!pressed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(pressed);
}

// How many frames of `event` the host has received since `from`, per context.
std::map<std::string, int> FramesSince(TDeckSim& sim, std::size_t from, const std::string& event) {
  std::map<std::string, int> counts;
  const std::vector<TvxJSONValue> lines = sim.Tool().Lines();
  for (std::size_t index = from; index < lines.size(); ++index) {
    const TvxJSONValue* message = lines[index].Find("message");
    if (MemberText(lines[index], "event") == "message" && message &&
        MemberText(*message, "event") == event) {
      ++counts[MemberText(*message, "context")];
    }
  }
  return counts;
}

TEST_F(PluginKeysConnected, KeysAreSentOnlyWhatChangedUnlessTheyAppearOrTheDeviceConnects) {
  Appear("BLACK", vx::kActionBlack);
  Appear("GOTO", vx::kActionGotoSlide);
  ToPlugin("GOTO", TvxJSONValue::Object().AddPair("slide", "4"));
  ASSERT_TRUE(TitleBecomes("GOTO", "Goto 4"));
  // The first live list lights the live-preview key at a later refresh; wait for that
  // change, so that the presses below change nothing the keys show.
  ASSERT_TRUE(vxtest::PollUntil([&] {
    Down("NEXT");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string live;
    std::size_t at = 0;
    while (const auto frame =
               NextFrame(at, Frame("setImage", "LIVE"), std::chrono::milliseconds(0))) {
      const TvxJSONValue* payload = frame->Find("payload");
      live = payload ? MemberText(*payload, "image") : "";
    }
    return live == ImageValue("live_pressed");
  }));

  // Every event before a key's settings answer has been handled, its refreshes included.
  int syncs = 0;
  const auto settle = [&] { Appear("SYNC" + std::to_string(++syncs), "com.example.other"); };
  const auto images = [&](std::size_t from) { return FramesSince(*FSim, from, "setImage"); };
  const auto titles = [&](std::size_t from) { return FramesSince(*FSim, from, "setTitle"); };
  const std::map<std::string, int> none;

  // A press whose answer changes nothing shown sends no picture and no title.
  std::size_t from = Mark();
  FServer->SkipReceived();
  Press("NEXT");
  ASSERT_TRUE(FServer->NextReceived("nextSlide"));
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(images(from), none);
  EXPECT_EQ(titles(from), none);

  // The server turns black on: only the black key is sent its picture.
  from = Mark();
  ASSERT_TRUE(
      FServer->Do(TvxJSONValue::Object().AddPair("cmd", "setStatus").AddPair("black", true)));
  ASSERT_TRUE(KeysShow({{"BLACK", "black_pressed"}}, from));
  Press("NEXT");
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(images(from), (std::map<std::string, int>{{"BLACK", 1}}));
  EXPECT_EQ(titles(from), none);

  // A title the user edits in the host is replaced at the next refresh, and only it.
  from = Mark();
  Send(Spec("titleParametersDidChange", "GOTO").AddPair("action", vx::kActionGotoSlide));
  Press("NEXT");
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(images(from), none);
  EXPECT_EQ(titles(from), (std::map<std::string, int>{{"GOTO", 1}}));

  // A page switch: the keys that appear again get their picture and title, the others
  // nothing.
  from = Mark();
  Send(Spec("willDisappear", "NEXT").AddPair("action", vx::kActionNextSlide));
  Send(Spec("willDisappear", "GOTO").AddPair("action", vx::kActionGotoSlide));
  Appear("NEXT", vx::kActionNextSlide);
  Appear("GOTO", vx::kActionGotoSlide);
  // The simulated host forgets a key's settings when it disappears, so the title that
  // comes is the plain one: wait for it, not for one sent before the switch.
  std::size_t at = from;
  ASSERT_TRUE(NextFrame(at, Frame("setTitle", "GOTO")));
  ASSERT_NO_FATAL_FAILURE(settle());
  std::map<std::string, int> sent = images(from);
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_GE(sent["NEXT"], 1);
  EXPECT_GE(sent["GOTO"], 1);
  EXPECT_TRUE(KeysShow({{"NEXT", "nextslide_pressed"}, {"GOTO", "gotoslide_pressed"}}, from));
  EXPECT_EQ(titles(from).size(), 1u);

  // A device that connects gets every key's picture and title at the next refresh.
  from = Mark();
  Send(TvxJSONValue::Object().AddPair("event", "deviceDidConnect"));
  Press("NEXT");
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(images(from), (std::map<std::string, int>{
                              {"BLACK", 1}, {"GOTO", 1}, {"LB", 1}, {"LIVE", 1}, {"NEXT", 1}}));
  EXPECT_EQ(titles(from), (std::map<std::string, int>{{"GOTO", 1}}));
  EXPECT_TRUE(KeysShow({{"BLACK", "black_pressed"},
                        {"GOTO", "gotoslide_pressed"},
                        {"LB", "lb_pressed"},
                        {"LIVE", "live_pressed"},
                        {"NEXT", "nextslide_pressed"}},
                       from));
}

TEST_F(PluginKeysConnected, ClosedOrDeadServerTurnsTheKeysOffline) {
  std::size_t from = Mark();
  ASSERT_TRUE(FServer->Do(TvxJSONValue::Object().AddPair("cmd", "fault").AddPair("mode", "close")));
  EXPECT_TRUE(KeysShow({{"LB", "lb_offline"}, {"NEXT", "nextslide_offline"}}, from));
  // The link the user asked for comes back by itself.
  ASSERT_TRUE(FServer->WaitForClient("connected", 2));
  ASSERT_TRUE(KeysShow({{"LB", "lb_pressed"}, {"NEXT", "nextslide_pressed"}}, from));

  // A server that stops answering is given up once a request goes unanswered.
  ASSERT_TRUE(
      FServer->Do(TvxJSONValue::Object().AddPair("cmd", "fault").AddPair("mode", "silent")));
  from = Mark();
  Press("NEXT");
  EXPECT_TRUE(KeysShow({{"LB", "lb_offline"}, {"NEXT", "nextslide_offline"}}, from));
  EXPECT_TRUE(FServer->WaitForClient("closed", 2));
}

TEST_F(PluginKeysConnected, PickingAServerWhileConnectedDisconnects) {
  std::size_t from = Mark();
  // Also the server already in use.
  ToPlugin("LB", TvxJSONValue::Object().AddPair("server", FServer->Host()));
  ASSERT_TRUE(FServer->WaitForClient("closed"));
  EXPECT_TRUE(KeysShow({{"LB", "lb_offline"}, {"NEXT", "nextslide_offline"}}, from));
  // Until the LB key is pressed, nothing connects: not even a resolve of the last server.
  FNetwork->Withdraw("Stage");
  ASSERT_TRUE(WaitForLog("Bonjour Remove: Broadcast Name=\"Stage\""));
  ASSERT_NO_FATAL_FAILURE(Publish("Stage", *FServer, 2));
  ASSERT_NO_FATAL_FAILURE(Connect(*FServer));
  EXPECT_EQ(FServer->ClientEvents("connected"), 2);
}

TEST_F(PluginKeysConnected, LastServerFoundAgainIsReconnectedUnlessTheUserDisconnected) {
  // Leaving the network does not touch a running connection.
  FNetwork->Withdraw("Stage");
  ASSERT_TRUE(WaitForLog("Bonjour Remove: Broadcast Name=\"Stage\""));
  FServer->SkipReceived();
  Down("NEXT");
  ASSERT_TRUE(FServer->NextReceived("nextSlide"));

  // The server goes, and comes back on another port.
  std::size_t from = Mark();
  ASSERT_TRUE(FServer->Do(TvxJSONValue::Object().AddPair("cmd", "fault").AddPair("mode", "close")));
  ASSERT_TRUE(KeysShow({{"LB", "lb_offline"}}, from));
  TRemoteSim again(FServer->Host());
  from = Mark();
  ASSERT_NO_FATAL_FAILURE(Publish("Stage", again, 2));
  ASSERT_TRUE(again.NextReceived("connect"));
  EXPECT_TRUE(KeysShow({{"LB", "lb_pressed"}, {"NEXT", "nextslide_pressed"}}, from));

  // The user disconnects: the next return of the server leaves it so.
  from = Mark();
  Down("LB");
  ASSERT_TRUE(again.WaitForClient("closed"));
  ASSERT_TRUE(KeysShow({{"LB", "lb_offline"}}, from));
  FNetwork->Withdraw("Stage");
  ASSERT_TRUE(WaitForLog("Bonjour Remove: Broadcast Name=\"Stage\"", 2));
  ASSERT_NO_FATAL_FAILURE(Publish("Stage", again, 3));
  // A reconnection would start within the resolve handler that wrote the line; give its
  // connection attempt ample time to show.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(again.ClientEvents("connected"), 1);
}

// ---- Bad input: nothing raises, nothing ends the host link ----

TEST_F(PluginKeysConnected, RefusedGotoNumbersPutTheLastValidOneBack) {
  Appear("G", vx::kActionGotoSlide);
  ToPlugin("G", TvxJSONValue::Object().AddPair("slide", "7"));
  struct Case {
    const char* what;
    TvxJSONValue value;
  };
  const Case cases[] = {
      {"zero", "0"},
      {"negative", "-4"},
      {"text", "abc"},
      {"above 32 bits", "2147483648"},
      {"huge number", TvxJSONValue::Number("99999999999999999999")},
      {"fraction", TvxJSONValue::Number("1.5")},
      {"signed", "+7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t from = Mark();
    ToPlugin("G", TvxJSONValue::Object().AddPair("slide", c.value));
    const auto back = NextFrame(from, Frame("sendToPropertyInspector", "G"));
    ASSERT_TRUE(back);
    EXPECT_EQ(Compact(back->Find("payload")), R"({"goto":"7"})");
    const auto settings = NextFrame(from, Frame("setSettings", "G"));
    ASSERT_TRUE(settings);
    EXPECT_EQ(Compact(settings->Find("payload")),
              R"({"command":"slide","value":"7","context":"G"})");
    EXPECT_TRUE(TitleBecomes("G", "Goto 7"));
  }
  Down("G");
  EXPECT_TRUE(FServer->NextReceived("gotoSlide 7"));

  // Refused without a stored number: an empty one goes back.
  Appear("H", vx::kActionGotoSchedule);
  std::size_t from = Mark();
  ToPlugin("H", TvxJSONValue::Object().AddPair("schedule", "0"));
  const auto back = NextFrame(from, Frame("sendToPropertyInspector", "H"));
  ASSERT_TRUE(back);
  EXPECT_EQ(Compact(back->Find("payload")), R"({"goto":""})");
  const auto settings = NextFrame(from, Frame("setSettings", "H"));
  ASSERT_TRUE(settings);
  EXPECT_EQ(Compact(settings->Find("payload")),
            R"({"command":"schedule","value":"","context":"H"})");

  // An empty number removes the stored one.
  from = Mark();
  ToPlugin("G", TvxJSONValue::Object().AddPair("slide", ""));
  EXPECT_TRUE(TitleBecomes("G", "Goto"));
  Down("G");
  EXPECT_TRUE(NextFrame(
      from, [](const TvxJSONValue& m) { return MemberText(m, "event") == "logMessage"; }));
}

TEST_F(PluginKeysConnected, PayloadsOfAnyShapeAreTaken) {
  Appear("G", vx::kActionGotoSlide);
  // The host link itself only carries object payloads; their members may be anything.
  const TvxJSONValue members[] = {
      TvxJSONValue(),
      TvxJSONValue::Array().Add(1),
      TvxJSONValue::Object().AddPair("value", TvxJSONValue::Object()),
      TvxJSONValue(true),
      TvxJSONValue("12"),
      TvxJSONValue::Number("-0"),
      TvxJSONValue::Number("99999999999999999999999"),
  };
  for (const char* name : {"server", "slide", "schedule", "settings", "other"}) {
    for (const TvxJSONValue& member : members) {
      const TvxJSONValue payload = TvxJSONValue::Object().AddPair(name, member);
      ToPlugin("G", payload);
      ToPlugin("LB", payload);
      Send(Spec("didReceiveSettings", "G").AddPair("payload", payload));
      Send(
          Spec("didReceiveSettings", "G")
              .AddPair(
                  "payload",
                  TvxJSONValue::Object().AddPair(
                      "settings",
                      TvxJSONValue::Object().AddPair("command", member).AddPair("value", member))));
      Send(Spec("propertyInspectorDidAppear", "G").AddPair("payload", payload));
      Send(Spec("propertyInspectorDidAppear", "LB").AddPair("payload", payload));
      Send(Spec("keyDown", "G").AddPair("payload", payload));
    }
  }

  // Requests go out in order: once this one is there, so are those of the presses above.
  FServer->SkipReceived();
  Down("NEXT");
  ASSERT_TRUE(FServer->NextReceived("nextSlide"));
  const std::size_t before = FServer->Received().size();

  // Stored settings may hold what the inspector never stores: a press then does nothing.
  for (const char* value : {"abc", "4294967296", "-1", " 5", "1e3"}) {
    SCOPED_TRACE(value);
    Send(Spec("didReceiveSettings", "G")
             .AddPair(
                 "payload",
                 TvxJSONValue::Object().AddPair(
                     "settings",
                     TvxJSONValue::Object().AddPair("command", "slide").AddPair("value", value))));
    Down("G");
    ASSERT_TRUE(WaitForLog(std::string("Goto value \"") + value + "\""));
  }
  Down("NEXT");
  ASSERT_TRUE(FServer->NextReceived("nextSlide"));
  EXPECT_EQ(GotoLines(*FServer, before), 0);

  // An empty server and "No servers found" are chosen like any address; neither is listed,
  // so the connection stays.
  for (const char* server : {"", "nothing"}) {
    std::size_t from = Mark();
    ToPlugin("LB", TvxJSONValue::Object().AddPair("server", server));
    const auto settings = NextFrame(from, Frame("setSettings", "LB"));
    ASSERT_TRUE(settings);
    EXPECT_EQ(MemberText(*settings->Find("payload"), "value"), server);
  }
  Down("NEXT");
  EXPECT_TRUE(FServer->NextReceived("nextSlide"));

  // The link is still open.
  std::size_t from = Mark();
  Appear("LAST", vx::kActionPlay);
  EXPECT_TRUE(NextFrame(from, Frame("getSettings", "LAST")));
}

}  // namespace
