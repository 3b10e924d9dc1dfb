// The real executable between the simulated host and simulated presentation
// servers: which server a press connects to, typed addresses, connecting at
// start, getting a lost link back by itself, the state the inspector shows,
// and the alert of a press that cannot be carried out.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/VX.ESD.Link.h"
#include "plugin/VX.ESD.Plugin.h"
#include "tests/plugin/PluginTestSupport.h"
#include "tests/support/RemoteSim.h"
#include "uses/VX.JSON.h"

using vx::TvxJSONValue;
using vxtest::Compact;
using vxtest::Frame;
using vxtest::InspectorFrame;
using vxtest::MemberText;
using vxtest::ServerSettings;
using vxtest::Spec;
using vxtest::TRemoteSim;
using vxtest::TRestartableServer;
using vxtest::Typed;

namespace {

class PluginConnection : public vxtest::TPluginWithServers {};

// ---- Which server a press connects to ----

TEST_F(PluginConnection, StoredServerIsTheOneUsedOnceFoundAndNeverAnother) {
  TRemoteSim stage("127.0.0.2"), booth("127.0.0.3");
  ASSERT_NO_FATAL_FAILURE(Publish("Stage", stage));
  ASSERT_NO_FATAL_FAILURE(AppearWith("LB", vx::kActionLB, ServerSettings(booth.Host())));

  // Not found yet: the press says so and connects nowhere.
  std::size_t from = Mark();
  Down("LB");
  EXPECT_TRUE(Alerted(from, "LB"));
  EXPECT_TRUE(WaitForLog("Connect: server \"127.0.0.3\" is not found yet"));

  ASSERT_NO_FATAL_FAILURE(Publish("Booth", booth));
  Send(Spec("propertyInspectorDidAppear", "LB"));
  const auto list = NextFrame(from, InspectorFrame("LB", "servers"));
  ASSERT_TRUE(list);
  EXPECT_EQ(Compact(list->Find("payload")),
            R"({"servers":[{"name":"Stage","address":"127.0.0.2","selected":"false"},)"
            R"({"name":"Booth","address":"127.0.0.3","selected":"true"}]})");

  Down("LB");
  ASSERT_TRUE(booth.NextReceived("connect"));
  EXPECT_TRUE(KeysShow({{"LB", "lb_pressed"}}, from));
  EXPECT_EQ(stage.ClientEvents("connected"), 0);
}

// An unrelated server leaving the network leaves the stored server chosen: the plug-in
// waits for that one, connects to it alone, and the user's disconnect keeps it stored.
TEST_F(PluginConnection, NamedServerIsNeverReplacedWhenAnotherLeaves) {
  TRemoteSim alpha("127.0.0.2"), bravo("127.0.0.3"), stored("127.0.0.4");
  ASSERT_NO_FATAL_FAILURE(Publish("Alpha", alpha));
  ASSERT_NO_FATAL_FAILURE(Publish("Bravo", bravo));
  ASSERT_NO_FATAL_FAILURE(AppearWith("LB", vx::kActionLB, ServerSettings(stored.Host(), true)));
  std::size_t from = Mark();
  Send(Spec("propertyInspectorDidAppear", "LB"));
  ASSERT_TRUE(StateShows(from, "waiting for 127.0.0.4 to be found"));

  from = Mark();
  FNetwork->Withdraw("Alpha");
  ASSERT_TRUE(WaitForLog("Bonjour Remove: Broadcast Name=\"Alpha\""));
  const auto list = NextFrame(from, InspectorFrame("LB", "servers"));
  ASSERT_TRUE(list);
  EXPECT_EQ(Compact(list->Find("payload")),
            R"({"servers":[{"name":"Bravo","address":"127.0.0.3","selected":"false"}]})");
  // Bravo leaves and comes back: it is not the server the key waits for.
  FNetwork->Withdraw("Bravo");
  ASSERT_TRUE(WaitForLog("Bonjour Remove: Broadcast Name=\"Bravo\""));
  ASSERT_NO_FATAL_FAILURE(Publish("Bravo", bravo, 2));
  ASSERT_NO_FATAL_FAILURE(Publish("Stored", stored));
  ASSERT_TRUE(stored.NextReceived("connect"));
  ASSERT_TRUE(KeysShow({{"LB", "lb_pressed"}}, from));

  // The user's disconnect stores the key's own server, and the next press goes there.
  from = Mark();
  Down("LB");
  ASSERT_TRUE(stored.WaitForClient("closed"));
  const auto settings = StoredSettings(from);
  ASSERT_TRUE(settings);
  EXPECT_EQ(Compact(&*settings),
            R"({"command":"server","value":"127.0.0.4","context":"LB","autoconnect":false})");
  Down("LB");
  ASSERT_TRUE(stored.WaitForClient("connected", 2));
  EXPECT_EQ(alpha.ClientEvents("connected"), 0);
  EXPECT_EQ(bravo.ClientEvents("connected"), 0);
}

TEST_F(PluginConnection, DuplicateResolvesOpenOneSessionAndARestartedServerIsReconnected) {
  TRemoteSim server("127.0.0.2");
  ASSERT_NO_FATAL_FAILURE(Publish("Stage", server));
  Appear("LB", vx::kActionLB);
  std::size_t from = Mark();
  Down("LB");
  ASSERT_TRUE(server.WaitForClient("connected"));
  ASSERT_TRUE(KeysShow({{"LB", "lb_pressed"}}, from));

  // Two services announced together resolve to the same server while it is connected.
  FNetwork->Publish("Stage (2)", server.Host(), server.Port());
  ASSERT_TRUE(WaitForLog(ResolveLine("Stage (2)")));
  // Removed and announced again: it may have restarted, so the link is made anew, once,
  // however many services name it.
  FNetwork->Withdraw("Stage");
  FNetwork->Withdraw("Stage (2)");
  ASSERT_TRUE(WaitForLog("Bonjour Remove: Broadcast Name=\"Stage\""));
  ASSERT_TRUE(WaitForLog("Bonjour Remove: Broadcast Name=\"Stage (2)\""));
  from = Mark();
  FNetwork->Publish("Stage", server.Host(), server.Port());
  FNetwork->Publish("Stage (2)", server.Host(), server.Port());
  ASSERT_TRUE(WaitForLog(ResolveLine("Stage"), 2));
  ASSERT_TRUE(WaitForLog(ResolveLine("Stage (2)"), 2));
  ASSERT_TRUE(server.WaitForClient("connected", 2));
  ASSERT_TRUE(KeysShow({{"LB", "lb_pressed"}}, from));
  // Any further connection would follow the resolves at once; give it time to show.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(server.ClientEvents("connected"), 2);
  EXPECT_EQ(server.ClientEvents("closed"), 1);
}

// A schedule list of one presentation with `slides` slides, as the server writes it after
// its "ScheduleData" line: the line and the payload, in base64 for the simulator.
std::string ScheduleDataBase64(int slides) {
  std::string bytes;
  const auto put = [&bytes](auto value) {
    for (std::size_t i = 0; i < sizeof value; ++i) {
      bytes.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF));
    }
  };
  put(int32_t{1});
  put(int64_t{7});  // list revision
  put(int64_t{1});  // the presentation's row, revision, slide count and slides revision
  put(int64_t{1});
  put(int32_t{slides});
  put(int64_t{1});
  for (int slide = 0; slide < slides; ++slide) {
    put(int64_t{slide + 2});
    put(int64_t{1});
  }
  const std::string line =
      R"({"action":"ScheduleData","size":)" + std::to_string(bytes.size()) + "}\r\n";
  const std::string all = line + bytes;
  std::string encoded(4 * ((all.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(all.data()),
                                     static_cast<int>(all.size()));
  encoded.resize(length);
  return encoded;
}

// A pairing that is raised while the Connect key replaces its session belongs to the
// session that was replaced: the keys must not show the newer, unpaired one as connected.
// A long list before the pairing keeps the dispatch busy, so that the press comes while
// the pairing is on its way to the controller.
TEST_F(PluginConnection, PairingOfAReplacedSessionDoesNotCount) {
  TRemoteSim server("127.0.0.2", {"--no-pair"});
  ASSERT_NO_FATAL_FAILURE(Publish("Stage", server));
  Appear("LB", vx::kActionLB);
  const std::string schedule = ScheduleDataBase64(100000);

  int connects = 0;
  // The press comes before, while and after the list is taken in.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A fresh start: the pick ends any session.
    ToPlugin("LB", TvxJSONValue::Object().AddPair("server", server.Host()));
    Down("LB");
    ASSERT_TRUE(server.WaitForClient("connected", ++connects));
    ASSERT_TRUE(server.NextReceived("connect"));
    std::size_t from = Mark();
    ASSERT_TRUE(
        server.Do(TvxJSONValue::Object().AddPair("cmd", "send").AddPair("base64", schedule)));
    ASSERT_TRUE(
        server.Do(TvxJSONValue::Object()
                      .AddPair("cmd", "send")
                      .AddPair("message", TvxJSONValue::Object().AddPair("action", "paired"))));
    std::this_thread::sleep_for(std::chrono::milliseconds(150 * round));
    Down("LB");
    // Settled: a press that replaced the session has its new client connected by now.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::string last;
    while (const auto frame =
               NextFrame(from, Frame("setImage", "LB"), std::chrono::milliseconds(100))) {
      last = MemberText(*frame->Find("payload"), "image");
    }
    const int now = server.ClientEvents("connected");
    if (now > connects) {
      // The press replaced the session, which never pairs: the keys stay offline.
      EXPECT_NE(last, vxtest::ImageValue("lb_pressed")) << "the keys show an unpaired session";
    }
    connects = now;
  }
}

// ---- Typed addresses ----

TEST_F(PluginConnection, TypedAddressConnectsWithoutDiscovery) {
  TRemoteSim server("127.0.0.2");  // announced nowhere
  Appear("LB", vx::kActionLB);
  Appear("NEXT", vx::kActionNextSlide);
  Send(Spec("propertyInspectorDidAppear", "LB"));

  std::size_t from = Mark();
  ToPlugin("LB", TvxJSONValue::Object().AddPair("server", Typed(server)));
  auto settings = StoredSettings(from);
  ASSERT_TRUE(settings);
  EXPECT_EQ(Compact(&*settings),
            R"({"command":"server","value":")" + Typed(server) + R"(","context":"LB"})");

  Down("LB");
  ASSERT_TRUE(server.NextReceived("connect"));
  EXPECT_TRUE(KeysShow({{"LB", "lb_pressed"}, {"NEXT", "nextslide_pressed"}}, from));
  // Connecting stores the wish to connect at the next start.
  settings = StoredSettings(from);
  ASSERT_TRUE(settings);
  EXPECT_EQ(Compact(&*settings), R"({"command":"server","value":")" + Typed(server) +
                                     R"(","context":"LB","autoconnect":true})");
  EXPECT_TRUE(StateShows(from, "connected"));

  // Disconnecting stores that it should not.
  Down("LB");
  ASSERT_TRUE(server.WaitForClient("closed"));
  EXPECT_TRUE(StateShows(from, "disconnected"));
  settings = StoredSettings(from);
  ASSERT_TRUE(settings);
  EXPECT_EQ(Compact(&*settings), R"({"command":"server","value":")" + Typed(server) +
                                     R"(","context":"LB","autoconnect":false})");
}

// Leading zeros are decimal (a resolver would read "010" as octal 8), and what is stored
// is what the inspector shows.
TEST_F(PluginConnection, ATypedAddressWithLeadingZerosIsStoredAndReachedAsShown) {
  TRemoteSim server("127.0.0.10");
  const std::string port = std::to_string(server.Port());
  Appear("LB", vx::kActionLB);

  std::size_t from = Mark();
  ToPlugin("LB", TvxJSONValue::Object().AddPair("server", "127.000.0.010:" + port));
  auto settings = StoredSettings(from);
  ASSERT_TRUE(settings);
  EXPECT_EQ(MemberText(*settings, "value"), "127.0.0.10:" + port);
  Send(Spec("propertyInspectorDidAppear", "LB"));
  const auto shown = NextFrame(from, InspectorFrame("LB", "address"));
  ASSERT_TRUE(shown);
  EXPECT_EQ(MemberText(*shown->Find("payload"), "address"), "127.0.0.10:" + port);

  Down("LB");
  EXPECT_TRUE(server.NextReceived("connect"));
  EXPECT_TRUE(WaitForLog("Connecting to 127.0.0.10:" + port));
}

TEST_F(PluginConnection, MalformedAddressesAreRefusedAndNeverStored) {
  Appear("LB", vx::kActionLB);
  const char* const refused[] = {":5000",     "host:",        "host:0",          "host:65536",
                                 "host:12ab", "ho st:5000",   "a:b:5000",        "[::1]",
                                 "[]:5000",   "[zz::1]:5000", "[::1:5000",       "host:-1",
                                 "[:]:5000",  "[1:2:3]:5000", ".:5000",          "-:5000",
                                 "a..b:5000", "127.1:5000",   "0x7f.0.0.1:5000", "2130706433:5000"};
  for (const char* value : refused) {
    SCOPED_TRACE(value);
    std::size_t from = Mark();
    ToPlugin("LB", TvxJSONValue::Object().AddPair("server", value));
    const auto answer = NextFrame(from, InspectorFrame("LB", "addressError"));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(MemberText(*answer->Find("payload"), "addressError").empty());
    EXPECT_TRUE(WaitForLog(std::string("Server address \"") + value + "\" refused"));
  }
  // Nothing was stored: the next settings the plug-in writes are those of a good address.
  std::size_t from = Mark();
  ToPlugin("LB", TvxJSONValue::Object().AddPair("server", "[::1]:5000"));
  const auto settings = StoredSettings(from);
  ASSERT_TRUE(settings);
  EXPECT_EQ(MemberText(*settings, "value"), "[::1]:5000");
}

// ---- Connecting at start, and getting the link back ----

TEST_F(PluginConnection, ConnectsAtStartToATypedAddressAtOnce) {
  TRemoteSim server("127.0.0.2");
  ASSERT_NO_FATAL_FAILURE(AppearWith("LB", vx::kActionLB, ServerSettings(Typed(server), true)));
  EXPECT_TRUE(server.NextReceived("connect"));
}

TEST_F(PluginConnection, ConnectsAtStartToADiscoveredServerOnceResolved) {
  TRemoteSim server("127.0.0.3");
  ASSERT_NO_FATAL_FAILURE(AppearWith("LB", vx::kActionLB, ServerSettings(server.Host(), true)));
  ASSERT_NO_FATAL_FAILURE(Publish("Found", server));
  EXPECT_TRUE(server.NextReceived("connect"));
}

TEST_F(PluginConnection, MalformedSettingsAreTreatedAsAbsent) {
  TRemoteSim server("127.0.0.2");
  ASSERT_NO_FATAL_FAILURE(AppearWith("LB", vx::kActionLB, ServerSettings(Typed(server), "yes")));
  EXPECT_TRUE(WaitForLog("Settings of LB: autoconnect is not true or false"));
  ASSERT_NO_FATAL_FAILURE(AppearWith("LB2", vx::kActionLB, ServerSettings("host:99999", true)));
  EXPECT_TRUE(WaitForLog("Settings of LB2: server \"host:99999\" ignored"));
  // Neither connected; the first key's address is still the choice for a press.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(server.ClientEvents("connected"), 0);
  Down("LB");
  EXPECT_TRUE(server.NextReceived("connect"));
}

TEST_F(PluginConnection, RestartedServerIsBackAndPairedWithoutAPress) {
  TRestartableServer server;
  // Marked first: the pairing may show before the events below are even read.
  std::size_t from = Mark();
  ASSERT_NO_FATAL_FAILURE(
      AppearWith("LB", vx::kActionLB, ServerSettings(Typed(*server.Sim), true)));
  Appear("NEXT", vx::kActionNextSlide);
  Send(Spec("propertyInspectorDidAppear", "LB"));
  ASSERT_TRUE(KeysShow({{"LB", "lb_pressed"}}, from));

  // The server stops: the keys go offline and the inspector says when it tries again.
  from = Mark();
  server.Stop();
  ASSERT_TRUE(KeysShow({{"LB", "lb_offline"}}, from));
  EXPECT_TRUE(StateShows(from, "cannot reach 127.0.0.2:" + std::to_string(server.Port) + ": "));
  EXPECT_TRUE(WaitForLog("Link to 127.0.0.2:" + std::to_string(server.Port) + " ended", 2));

  // Back on the same port: paired again with no press, the keys with it.
  server.Start();
  ASSERT_TRUE(server.Sim->NextReceived("connect", std::chrono::seconds(12)));
  EXPECT_TRUE(KeysShow({{"LB", "lb_pressed"}, {"NEXT", "nextslide_pressed"}}, from));
  EXPECT_TRUE(StateShows(from, "connected"));
}

TEST_F(PluginConnection, UserDisconnectStopsTheRetries) {
  TRestartableServer server;
  std::size_t from = Mark();
  ASSERT_NO_FATAL_FAILURE(
      AppearWith("LB", vx::kActionLB, ServerSettings(Typed(*server.Sim), true)));
  ASSERT_TRUE(KeysShow({{"LB", "lb_pressed"}}, from));

  // Lost, and tried again until the user presses the key.
  server.Stop();
  ASSERT_TRUE(WaitForLog("Link to 127.0.0.2:" + std::to_string(server.Port) + " ended"));
  from = Mark();
  Down("LB");
  EXPECT_TRUE(WaitForLog("Connect: retries stopped"));
  const auto settings = NextFrame(from, Frame("setSettings", "LB"));
  ASSERT_TRUE(settings);
  EXPECT_EQ(Compact(settings->Find("payload")), R"({"command":"server","value":"127.0.0.2:)" +
                                                    std::to_string(server.Port) +
                                                    R"(","context":"LB","autoconnect":false})");

  server.Start();
  // A retry would have come after the first wait; give it that and as long again, twice.
  std::this_thread::sleep_for(3 * vx::RetryDelay(0));
  EXPECT_EQ(server.Sim->ClientEvents("connected"), 0);
}

TEST_F(PluginConnection, WakeTriesAgainAtOnce) {
  TRestartableServer server;
  std::size_t from = Mark();
  ASSERT_NO_FATAL_FAILURE(
      AppearWith("LB", vx::kActionLB, ServerSettings(Typed(*server.Sim), true)));
  ASSERT_TRUE(KeysShow({{"LB", "lb_pressed"}}, from));
  server.Stop();
  // Two failed retries: the next one is four seconds away.
  ASSERT_TRUE(WaitForLog("Link to 127.0.0.2:" + std::to_string(server.Port) + " ended", 3));
  server.Start();
  Send(TvxJSONValue::Object().AddPair("event", "systemDidWakeUp"));
  EXPECT_TRUE(WaitForLog("Connecting to 127.0.0.2:" + std::to_string(server.Port) + " (wake)"));
  EXPECT_TRUE(server.Sim->NextReceived("connect"));
  EXPECT_TRUE(KeysShow({{"LB", "lb_pressed"}}, from));
}

// A page switch sends the key's stored settings again: the server of the last connection is
// still the one to get back, when it restarts and when it comes back on another port.
TEST_F(PluginConnection, PageSwitchKeepsTheServerToGetBack) {
  auto server = std::make_unique<TRemoteSim>("127.0.0.2");
  ASSERT_NO_FATAL_FAILURE(Publish("Stage", *server));
  Appear("LB", vx::kActionLB);
  std::size_t from = Mark();
  Down("LB");
  ASSERT_TRUE(server->WaitForClient("connected"));
  ASSERT_TRUE(KeysShow({{"LB", "lb_pressed"}}, from));

  // Away and back: the host hands over what the press stored.
  from = Mark();
  Send(Spec("willDisappear", "LB"));
  ASSERT_NO_FATAL_FAILURE(AppearWith("LB", vx::kActionLB, ServerSettings(server->Host(), true)));
  ASSERT_TRUE(KeysShow({{"LB", "lb_pressed"}}, from));

  // Removed and announced again: it may have restarted, so the link is made anew. The
  // keys go offline with the old link and come back once the new one pairs; only then
  // does a stop of the server show as a change of the keys.
  from = Mark();
  FNetwork->Withdraw("Stage");
  ASSERT_TRUE(WaitForLog("Bonjour Remove: Broadcast Name=\"Stage\""));
  ASSERT_NO_FATAL_FAILURE(Publish("Stage", *server, 2));
  ASSERT_TRUE(server->WaitForClient("connected", 2));
  ASSERT_TRUE(KeysShow({{"LB", "lb_pressed"}}, from));

  // Stopped, and started again on another port.
  from = Mark();
  server.reset();
  FNetwork->Withdraw("Stage");
  ASSERT_TRUE(WaitForLog("Bonjour Remove: Broadcast Name=\"Stage\"", 2));
  ASSERT_TRUE(KeysShow({{"LB", "lb_offline"}}, from));
  TRemoteSim moved("127.0.0.2");
  ASSERT_NO_FATAL_FAILURE(Publish("Stage", moved, 3));
  ASSERT_TRUE(moved.NextReceived("connect"));
  EXPECT_TRUE(KeysShow({{"LB", "lb_pressed"}}, from));
}

// Connect with one key, disconnect with another: the first key's stored connect-at-start
// must not connect again when it appears again, by a page switch or after a wake.
TEST_F(PluginConnection, UserDisconnectHoldsWhenAKeyAppearsAgain) {
  TRemoteSim server("127.0.0.2");
  std::size_t from = Mark();
  ASSERT_NO_FATAL_FAILURE(AppearWith("A", vx::kActionLB, ServerSettings(Typed(server), true)));
  ASSERT_NO_FATAL_FAILURE(AppearWith("B", vx::kActionLB, ServerSettings(Typed(server))));
  ASSERT_TRUE(server.NextReceived("connect"));
  ASSERT_TRUE(KeysShow({{"A", "lb_pressed"}}, from));
  Down("B");
  ASSERT_TRUE(server.WaitForClient("closed"));

  Send(Spec("willDisappear", "A"));
  ASSERT_NO_FATAL_FAILURE(AppearWith("A", vx::kActionLB, ServerSettings(Typed(server), true)));
  Send(TvxJSONValue::Object().AddPair("event", "systemDidWakeUp"));
  ASSERT_NO_FATAL_FAILURE(AppearWith("A", vx::kActionLB, ServerSettings(Typed(server), true)));
  // A connection would follow the settings at once; give it time to show.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(server.ClientEvents("connected"), 1);

  // The user asks again: connected.
  Down("A");
  EXPECT_TRUE(server.WaitForClient("connected", 2));
}

// A pick of a server not found yet leaves the running link to the old one, but that link is
// not tried again when it drops.
TEST_F(PluginConnection, PickOfAServerNotFoundYetEndsTheRetriesOfTheOldOne) {
  TRemoteSim server("127.0.0.2");
  ASSERT_NO_FATAL_FAILURE(Publish("Remote", server));
  Appear("LB", vx::kActionLB);
  std::size_t from = Mark();
  Down("LB");
  ASSERT_TRUE(server.WaitForClient("connected"));
  ASSERT_TRUE(KeysShow({{"LB", "lb_pressed"}}, from));

  from = Mark();
  std::size_t stored = from;
  ToPlugin("LB", TvxJSONValue::Object().AddPair("server", "backup-pc"));
  ASSERT_TRUE(StoredSettings(stored));
  ASSERT_TRUE(Fault(server, "close"));
  ASSERT_TRUE(server.WaitForClient("closed"));
  // A retry would come after the first wait; give it that and as long again, twice.
  std::this_thread::sleep_for(3 * vx::RetryDelay(0));
  EXPECT_EQ(server.ClientEvents("connected"), 1);
  EXPECT_TRUE(KeysShow({{"LB", "lb_offline"}}, from));
}

// A press of the Connect key during an attempt ends it, as it ends the retries: while waiting
// for pairing, and while waiting for the stored server to be found.
TEST_F(PluginConnection, PressWhileWaitingForPairingEndsTheAttempt) {
  TRemoteSim unpaired("127.0.0.2", {"--no-pair"});
  ASSERT_NO_FATAL_FAILURE(AppearWith("LB", vx::kActionLB, ServerSettings(Typed(unpaired))));
  Down("LB");
  ASSERT_TRUE(unpaired.NextReceived("connect"));
  std::size_t from = Mark();
  Down("LB");
  ASSERT_TRUE(unpaired.WaitForClient("closed"));
  EXPECT_TRUE(WaitForLog("Connect: attempt stopped"));
  // The connecting press stored its wish too, perhaps after the mark.
  bool stopped = false;
  while (const auto settings = StoredSettings(from)) {
    stopped = Compact(settings->Find("autoconnect")) == "false";
    if (stopped) break;
  }
  EXPECT_TRUE(stopped);
  Down("LB");
  ASSERT_TRUE(unpaired.WaitForClient("connected", 2));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(unpaired.ClientEvents("connected"), 2) << "each press opened a session";
}

TEST_F(PluginConnection, PressWhileWaitingForTheStoredServerEndsTheWait) {
  TRemoteSim stored("127.0.0.3");
  ASSERT_NO_FATAL_FAILURE(AppearWith("LB", vx::kActionLB, ServerSettings(stored.Host(), true)));
  std::size_t from = Mark();
  Send(Spec("propertyInspectorDidAppear", "LB"));
  ASSERT_TRUE(StateShows(from, "waiting for 127.0.0.3 to be found"));
  Down("LB");
  EXPECT_TRUE(WaitForLog("Connect: attempt stopped"));
  EXPECT_TRUE(StateShows(from, "disconnected"));
  ASSERT_NO_FATAL_FAILURE(Publish("Stored", stored));
  // A connection would follow the resolve at once; give it time to show.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(stored.ClientEvents("connected"), 0);
}

// A server that pairs and drops at once is tried again with growing waits: a pairing alone
// does not start the waits over.
TEST_F(PluginConnection, RetryWaitsGrowWhenAServerDropsRightAfterPairing) {
  TRemoteSim server("127.0.0.2");
  const std::string label = "Link to " + Typed(server) + " ended";
  std::size_t from = Mark();
  ASSERT_NO_FATAL_FAILURE(AppearWith("LB", vx::kActionLB, ServerSettings(Typed(server), true)));
  std::vector<std::string> waits;
  for (int session = 1; session <= 3; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    ASSERT_TRUE(KeysShow({{"LB", "lb_pressed"}}, from));  // paired
    ASSERT_TRUE(Fault(server, "close"));
    from = Mark();
    const auto line = LogLine(label, session);
    ASSERT_TRUE(line);
    waits.push_back(line->substr(line->rfind("trying again in ")));
  }
  EXPECT_EQ(waits, (std::vector<std::string>{"trying again in 1000 ms", "trying again in 2000 ms",
                                             "trying again in 4000 ms"}));
}

// After a wake the link is checked at once: a server that no longer answers is given up and
// tried again, without a press having to be lost first.
TEST_F(PluginConnection, WakeChecksALiveLinkAtOnce) {
  TRemoteSim server("127.0.0.2");
  std::size_t from = Mark();
  ASSERT_NO_FATAL_FAILURE(AppearWith("LB", vx::kActionLB, ServerSettings(Typed(server), true)));
  ASSERT_TRUE(KeysShow({{"LB", "lb_pressed"}}, from));
  // A server that answers keeps its link.
  Send(TvxJSONValue::Object().AddPair("event", "systemDidWakeUp"));
  ASSERT_TRUE(server.NextReceived("heartbeat"));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(server.ClientEvents("closed"), 0);

  ASSERT_TRUE(Fault(server, "silent"));
  from = Mark();
  Send(TvxJSONValue::Object().AddPair("event", "systemDidWakeUp"));
  EXPECT_TRUE(WaitForLog("Link to " + Typed(server) + " ended (the link was lost)"));
  EXPECT_TRUE(KeysShow({{"LB", "lb_offline"}}, from));
  ASSERT_TRUE(Fault(server, "none"));
  EXPECT_TRUE(server.WaitForClient("connected", 2));
}

// A paired session that is lost is reported as a lost link, also when "connected" and
// "paired" reach the plug-in in one dispatch pass. A long list just before them keeps the
// main thread busy while both arrive.
TEST_F(PluginConnection, LostPairedLinkIsReportedAsLostHoweverItsPairingArrived) {
  TRemoteSim server("127.0.0.2", {"--no-pair"});
  ASSERT_TRUE(Fault(server, "silent"));  // "connect" goes unanswered
  ASSERT_NO_FATAL_FAILURE(AppearWith("LB", vx::kActionLB, ServerSettings(Typed(server))));
  Send(Spec("propertyInspectorDidAppear", "LB"));
  std::size_t from = Mark();
  Down("LB");
  ASSERT_TRUE(server.NextReceived("connect"));
  const std::string schedule = ScheduleDataBase64(100000);
  const std::string pairing = R"({"action":"connected"})"
                              "\r\n"
                              R"({"action":"paired"})"
                              "\r\n";
  std::string encoded(4 * ((pairing.size() + 2) / 3) + 1, '\0');
  encoded.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                 reinterpret_cast<const unsigned char*>(pairing.data()),
                                 static_cast<int>(pairing.size())));
  ASSERT_TRUE(server.Do(TvxJSONValue::Object().AddPair("cmd", "send").AddPair("base64", schedule)));
  ASSERT_TRUE(server.Do(TvxJSONValue::Object().AddPair("cmd", "send").AddPair("base64", encoded)));
  ASSERT_TRUE(KeysShow({{"LB", "lb_pressed"}}, from));
  ASSERT_TRUE(StateShows(from, "connected"));

  ASSERT_TRUE(Fault(server, "close"));
  EXPECT_TRUE(StateShows(from, "cannot reach " + Typed(server) + ": the link was lost"));
}

// ---- Presses that cannot be carried out ----

TEST_F(PluginConnection, PressesThatDoNothingFlashTheirKey) {
  TRemoteSim server("127.0.0.2", {"--view-only"});
  Appear("LB", vx::kActionLB);
  Appear("NEXT", vx::kActionNextSlide);
  Appear("LOGO", vx::kActionLogo);
  Appear("GOTO", vx::kActionGotoSlide);
  Appear("LIVE", vx::kActionLivePreview);

  // No server connected.
  std::size_t from = Mark();
  for (const char* key : {"NEXT", "LOGO", "GOTO"}) {
    Down(key);
    EXPECT_TRUE(Alerted(from, key)) << key;
  }

  // View only: the commands are not carried out.
  ToPlugin("LB", TvxJSONValue::Object().AddPair("server", Typed(server)));
  Down("LB");
  ASSERT_TRUE(KeysShow({{"LB", "lb_pressed"}}, from));
  from = Mark();
  for (const char* key : {"NEXT", "LOGO"}) {
    Down(key);
    EXPECT_TRUE(Alerted(from, key)) << key;
  }
  // Control allowed: a goto key without a number still cannot jump; the others say nothing.
  ASSERT_TRUE(server.Do(TvxJSONValue::Object().AddPair("cmd", "viewOnly").AddPair("on", false)));
  server.SkipReceived();
  bool sent = false;
  for (int attempt = 0; attempt < 50 && !sent; ++attempt) {
    Down("NEXT");
    sent = server.NextReceived("nextSlide", std::chrono::milliseconds(200)).has_value();
  }
  ASSERT_TRUE(sent);
  from = Mark();
  Down("GOTO");
  EXPECT_TRUE(Alerted(from, "GOTO"));
  from = Mark();
  Down("NEXT");
  Down("LIVE");
  ASSERT_TRUE(server.NextReceived("nextSlide"));
  EXPECT_FALSE(NextFrame(
      from, [](const TvxJSONValue& m) { return MemberText(m, "event") == "showAlert"; },
      std::chrono::seconds(1)));
}

}  // namespace
