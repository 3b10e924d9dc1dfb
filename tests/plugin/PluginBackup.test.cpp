// A main and a backup server driven together: both paired, every press reaching both, the
// backup leading while the main one is away, the two kept at one place, and the choices
// that are refused.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "plugin/VX.ESD.Link.h"
#include "plugin/VX.ESD.Plugin.h"
#include "tests/plugin/PluginTestSupport.h"
#include "tests/support/RemoteSim.h"
#include "uses/VX.JSON.h"

using vx::TvxJSONValue;
using vxtest::Frame;
using vxtest::InspectorFrame;
using vxtest::MemberText;
using vxtest::Spec;
using vxtest::TRemoteSim;
using vxtest::TRestartableServer;
using vxtest::Typed;

namespace {

TvxJSONValue Command(const char* name) {
  return TvxJSONValue::Object().AddPair("cmd", name);
}

// True once the server's state satisfies `holds`.
bool ServerBecomes(TRemoteSim& server, const std::function<bool(const TvxJSONValue&)>& holds) {
  const auto until = std::chrono::steady_clock::now() + vxtest::kWaitDeadline;
  do {
    const auto reply = server.Command(Command("state"));
    const TvxJSONValue* state = reply ? reply->Find("state") : nullptr;
    if (state && holds(*state)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// Where a server's show stands: its schedule item and slide, 1-based.
std::function<bool(const TvxJSONValue&)> At(int item, int slide) {
  return [=](const TvxJSONValue& state) {
    return MemberText(state, "pres_no") == std::to_string(item) &&
           MemberText(state, "slide_no") == std::to_string(slide);
  };
}

std::function<bool(const TvxJSONValue&)> Black(bool on) {
  return [=](const TvxJSONValue& state) {
    const TvxJSONValue* black = state.Find("black");
    return black && black->AsBoolean() == on;
  };
}

TvxJSONValue BackupSettings(const std::string& main, const std::string& backup) {
  return vxtest::ServerSettings(main).AddPair("backup", backup);
}

class PluginBackup : public vxtest::TPluginWithServers {
 protected:
  // Connects the LB key to `main` with `backup` beside it, and the step keys.
  void ConnectBoth(TRemoteSim& main, TRemoteSim& backup) {
    ASSERT_NO_FATAL_FAILURE(
        AppearWith("LB", vx::kActionLB, BackupSettings(Typed(main), Typed(backup))));
    Appear("NEXT", vx::kActionNextSlide);
    Appear("BLACK", vx::kActionBlack);
    Send(Spec("propertyInspectorDidAppear", "LB").AddPair("action", vx::kActionLB));
    std::size_t from = Mark();
    Press("LB");
    ASSERT_TRUE(main.NextReceived("connect"));
    ASSERT_TRUE(backup.NextReceived("connect"));
    ASSERT_TRUE(StateShows(from, "main: connected \u00b7 backup: connected, in step"));
  }
};

// ---- Both paired, every press reaching both ----

TEST_F(PluginBackup, EveryPressReachesBothServersAndBothAreAskedForTheSameScreen) {
  TRemoteSim main("127.0.0.2"), backup("127.0.0.3");
  ASSERT_NO_FATAL_FAILURE(ConnectBoth(main, backup));

  Press("NEXT");
  EXPECT_TRUE(main.NextReceived("nextSlide"));
  EXPECT_TRUE(backup.NextReceived("nextSlide"));
  EXPECT_TRUE(ServerBecomes(backup, At(1, 2)));

  // The black key asks both for the leader's opposite, whatever the backup shows.
  ASSERT_TRUE(backup.Do(Command("setStatus").AddPair("black", true).AddPair("push", false)));
  Press("BLACK");
  EXPECT_TRUE(ServerBecomes(main, Black(true)));
  EXPECT_TRUE(ServerBecomes(backup, Black(true)));
}

TEST_F(PluginBackup, TheDialTurnsAndPressesOnBothServers) {
  TRemoteSim main("127.0.0.2"), backup("127.0.0.3");
  Appear("DIAL", vx::kActionDial);
  ASSERT_NO_FATAL_FAILURE(ConnectBoth(main, backup));

  ASSERT_TRUE(FSim->Send(TvxJSONValue::Object()
                             .AddPair("action", vx::kActionDial)
                             .AddPair("event", "dialRotate")
                             .AddPair("context", "DIAL")
                             .AddPair("device", FDeviceID)
                             .AddPair("payload", TvxJSONValue::Object().AddPair("ticks", 2))));
  EXPECT_TRUE(ServerBecomes(main, At(1, 3)));
  EXPECT_TRUE(ServerBecomes(backup, At(1, 3)));
  Send(Spec("dialDown", "DIAL").AddPair("action", vx::kActionDial));
  EXPECT_TRUE(ServerBecomes(main, Black(true)));
  EXPECT_TRUE(ServerBecomes(backup, Black(true)));
}

// ---- Kept in step ----

TEST_F(PluginBackup, AFollowerThatDriftsIsBroughtToTheLeadersPlaceAndScreens) {
  TRemoteSim main("127.0.0.2"), backup("127.0.0.3");
  ASSERT_NO_FATAL_FAILURE(ConnectBoth(main, backup));

  // Someone touched the backup's mouse: it is taken back to the main's place.
  ASSERT_TRUE(backup.Do(Command("setStatus").AddPair("pres_no", 2).AddPair("slide_no", 3)));
  EXPECT_TRUE(ServerBecomes(backup, At(1, 1)));
  EXPECT_TRUE(WaitForLog("Backup: backup brought to the leader's place"));

  // The main moves by hand: the backup follows, screens too.
  ASSERT_TRUE(main.Do(Command("setStatus").AddPair("pres_no", 3).AddPair("slide_no", 2)));
  EXPECT_TRUE(ServerBecomes(backup, At(3, 2)));
  ASSERT_TRUE(main.Do(Command("setStatus").AddPair("black", true)));
  EXPECT_TRUE(ServerBecomes(backup, Black(true)));

  // The main moves again before the backup got there: the backup ends at the newest place
  // and stays.
  ASSERT_TRUE(main.Do(Command("setStatus").AddPair("pres_no", 1).AddPair("slide_no", 2)));
  ASSERT_TRUE(main.Do(Command("setStatus").AddPair("pres_no", 2).AddPair("slide_no", 4)));
  EXPECT_TRUE(ServerBecomes(backup, At(2, 4)));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(ServerBecomes(backup, At(2, 4)));
}

TEST_F(PluginBackup, ABackupWithAnotherScheduleIsOutOfStepButStillGetsEveryPress) {
  TRemoteSim main("127.0.0.2"), backup("127.0.0.3");
  ASSERT_NO_FATAL_FAILURE(ConnectBoth(main, backup));

  std::size_t from = Mark();
  ASSERT_TRUE(backup.Do(Command("scheduleChange").AddPair("op", "addSlide")));
  EXPECT_TRUE(StateShows(from,
                         "main: connected \u00b7 backup: connected, out of step (its "
                         "schedule differs)"));
  EXPECT_TRUE(WaitForLog("Backup: out of step: item 3 has 3 slides against the leader's 2"));
  EXPECT_TRUE(KeysShow({{"LB", "lb_backup"}}, from));

  // Never moved, but pressed.
  ASSERT_TRUE(backup.Do(Command("setStatus").AddPair("pres_no", 2).AddPair("slide_no", 3)));
  backup.SkipReceived();
  Press("NEXT");
  EXPECT_TRUE(backup.NextReceived("nextSlide"));
  EXPECT_TRUE(ServerBecomes(backup, At(2, 4)));
  EXPECT_TRUE(ServerBecomes(main, At(1, 2)));
}

// ---- One leader ----

TEST_F(PluginBackup, TheBackupLeadsWhileTheMainIsAwayAndTheMainCatchesUpBeforeItLeads) {
  TRestartableServer main("127.0.0.2");
  TRemoteSim backup("127.0.0.3");
  ASSERT_NO_FATAL_FAILURE(ConnectBoth(*main.Sim, backup));
  std::size_t from = Mark();

  // The main machine fails mid-show: the keys stay lit and a press right after reaches
  // the backup.
  main.Stop();
  Press("NEXT");
  EXPECT_TRUE(backup.NextReceived("nextSlide"));
  EXPECT_TRUE(WaitForLog("Leading: backup"));
  EXPECT_TRUE(StateShows(from, "main: cannot reach"));
  // The keys stay lit; the LB key is marked while the pair is not whole.
  EXPECT_TRUE(KeysShow({{"LB", "lb_backup"}, {"BLACK", "black_released"}}, 0));
  Press("NEXT");
  EXPECT_TRUE(ServerBecomes(backup, At(1, 3)));
  ASSERT_TRUE(backup.Do(Command("setStatus").AddPair("black", true)));
  EXPECT_TRUE(KeysShow({{"BLACK", "black_pressed"}}, from));

  // Back: the main is brought to the backup's place, then leads again.
  const std::size_t back = Mark();
  main.Start();
  EXPECT_TRUE(ServerBecomes(*main.Sim, At(1, 3)));
  EXPECT_TRUE(ServerBecomes(*main.Sim, Black(true)));
  EXPECT_TRUE(WaitForLog("Leading: main", 1));
  EXPECT_TRUE(StateShows(from, "main: connected \u00b7 backup: connected, in step"));
  EXPECT_TRUE(KeysShow({{"LB", "lb_pressed"}}, back));
}

// ---- The user's disconnect and wake ----

TEST_F(PluginBackup, TheUsersDisconnectEndsBothWithoutRetryAndAWakeChecksBoth) {
  TRemoteSim main("127.0.0.2"), backup("127.0.0.3");
  ASSERT_NO_FATAL_FAILURE(ConnectBoth(main, backup));

  Send(TvxJSONValue::Object().AddPair("event", "systemDidWakeUp"));
  EXPECT_TRUE(main.NextReceived("heartbeat"));
  EXPECT_TRUE(backup.NextReceived("heartbeat"));

  std::size_t from = Mark();
  Press("LB");
  EXPECT_TRUE(main.WaitForClient("closed"));
  EXPECT_TRUE(backup.WaitForClient("closed"));
  EXPECT_TRUE(StateShows(from, "main: disconnected \u00b7 backup: disconnected"));
  std::this_thread::sleep_for(2 * vx::RetryDelay(0));
  EXPECT_EQ(main.ClientEvents("connected"), 1);
  EXPECT_EQ(backup.ClientEvents("connected"), 1);
}

TEST_F(PluginBackup, AWakeTriesBothLostServersAgainAtOnce) {
  TRestartableServer main("127.0.0.2"), backup("127.0.0.3");
  ASSERT_NO_FATAL_FAILURE(ConnectBoth(*main.Sim, *backup.Sim));
  main.Stop();
  backup.Stop();
  // Both have failed twice: the next tries are four seconds away.
  ASSERT_TRUE(WaitForLog("Link to 127.0.0.2:" + std::to_string(main.Port) + " ended", 3));
  ASSERT_TRUE(WaitForLog("Link to 127.0.0.3:" + std::to_string(backup.Port) + " ended", 3));
  main.Start();
  backup.Start();
  std::size_t from = Mark();
  Send(TvxJSONValue::Object().AddPair("event", "systemDidWakeUp"));
  EXPECT_TRUE(WaitForLog("Connecting to 127.0.0.2:" + std::to_string(main.Port) + " (wake)"));
  EXPECT_TRUE(WaitForLog("Connecting to 127.0.0.3:" + std::to_string(backup.Port) + " (wake)"));
  EXPECT_TRUE(StateShows(from, "main: connected \u00b7 backup: connected, in step"));
}

// ---- Choices refused ----

TEST_F(PluginBackup, TheMainServerIsNeverItsOwnBackup) {
  TRemoteSim main("127.0.0.2"), backup("127.0.0.3");
  ASSERT_NO_FATAL_FAILURE(AppearWith("LB", vx::kActionLB, vxtest::ServerSettings(Typed(main))));

  // Picked in the inspector: refused with the reason, nothing stored.
  std::size_t from = Mark();
  ToPlugin("LB", TvxJSONValue::Object().AddPair("backup", Typed(main)));
  const auto refused = NextFrame(from, InspectorFrame("LB", "backupError"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(MemberText(*refused->Find("payload"), "backupError"),
            "The backup is the same server as the main one.");

  // A good pick is stored beside the server, and a press connects to both.
  from = Mark();
  ToPlugin("LB", TvxJSONValue::Object().AddPair("backup", Typed(backup)));
  const auto stored = StoredSettings(from);
  ASSERT_TRUE(stored);
  EXPECT_EQ(MemberText(*stored, "value"), Typed(main));
  EXPECT_EQ(MemberText(*stored, "backup"), Typed(backup));
  Press("LB");
  EXPECT_TRUE(backup.NextReceived("connect"));

  // Stored settings that name one server twice, or hold a malformed backup, have none. The
  // disconnection's own settings reach the host first.
  from = Mark();
  Press("LB");
  ASSERT_TRUE(backup.WaitForClient("closed"));
  // The connection's own settings may come after the mark too: wait for the disconnection's.
  std::optional<TvxJSONValue> disconnected;
  do {
    disconnected = StoredSettings(from);
  } while (disconnected &&
           (!disconnected->Find("autoconnect") || disconnected->Find("autoconnect")->AsBoolean()));
  ASSERT_TRUE(disconnected);
  for (const std::string& value : {Typed(main), std::string("10.0.0.6:99999")}) {
    ASSERT_NO_FATAL_FAILURE(AppearWith("LB", vx::kActionLB, BackupSettings(Typed(main), value)));
    EXPECT_TRUE(WaitForLog("Settings of LB: backup \"" + value + "\" ignored"));
  }
  Press("LB");
  ASSERT_TRUE(main.WaitForClient("connected", 2));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(backup.ClientEvents("connected"), 1);
}

}  // namespace
