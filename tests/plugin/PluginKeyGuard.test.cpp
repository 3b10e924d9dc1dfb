// The key guards on the real executable between the simulated host and a simulated
// server: a confirm by holding or by a second press, the ignoring of a repeated step,
// and how an armed key meets other keys, a lost link and a view-only server.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugin/VX.ESD.Actions.h"
#include "tests/plugin/PluginTestSupport.h"
#include "tests/support/PollUntil.h"
#include "tests/support/RemoteSim.h"
#include "uses/VX.JSON.h"

using vx::TvxJSONValue;
using vxtest::Frame;
using vxtest::ImageValue;
using vxtest::MemberText;
using vxtest::Spec;
using vxtest::TRemoteSim;

namespace {

using namespace std::chrono_literals;

TvxJSONValue Hold(int ms) {
  return TvxJSONValue::Object().AddPair("confirm", "hold").AddPair("holdMs", ms);
}
TvxJSONValue Twice() {
  return TvxJSONValue::Object().AddPair("confirm", "twice");
}
TvxJSONValue Repeat(int ms) {
  return TvxJSONValue::Object().AddPair("repeatMs", ms);
}

class PluginKeyGuard : public vxtest::TPluginWithAServer {
 protected:
  void Connect() { ConnectWithControl(); }

  bool Black() {
    const auto state = FServer->Command(TvxJSONValue::Object().AddPair("cmd", "state"));
    const TvxJSONValue* show = state ? state->Find("state") : nullptr;
    const TvxJSONValue* black = show ? show->Find("black") : nullptr;
    return black && black->AsBoolean();
  }
  bool BlackBecomes(bool on, std::chrono::milliseconds within = vxtest::kGenerous) {
    return vxtest::PollUntil([&] { return Black() == on; }, within);
  }
  // The screen stays as it is for longer than any guard waits.
  bool BlackStays(bool on) { return !BlackBecomes(!on, 3500ms); }

  // The next picture of `context` from `from` on that is none of its action's usual ones.
  std::optional<std::string> NextGuardPicture(
      std::size_t& from, const std::string& context, const std::string& stem,
      std::chrono::milliseconds deadline = vxtest::kWaitDeadline) {
    const std::set<std::string> usual = {ImageValue(stem + "_pressed"),
                                         ImageValue(stem + "_released"),
                                         ImageValue(stem + "_offline")};
    const auto frame = NextFrame(
        from,
        [&](const TvxJSONValue& m) {
          const TvxJSONValue* payload = m.Find("payload");
          return Frame("setImage", context)(m) && payload &&
                 !usual.contains(MemberText(*payload, "image"));
        },
        deadline);
    if (!frame) return std::nullopt;
    return MemberText(*frame->Find("payload"), "image");
  }

  bool Alerted(std::size_t& from, const std::string& context) {
    return NextFrame(from, Frame("showAlert", context)).has_value();
  }

  // The `line` actions the server received since its `from`-th message, up to the next
  // `sentinel`, which a key pressed after them sends.
  int LinesBefore(const std::string& line, const std::string& sentinel, std::size_t from) {
    if (!FServer->NextReceived(sentinel)) return -1;
    const std::vector<TvxJSONValue> received = FServer->Received();
    int count = 0;
    for (std::size_t index = from; index < received.size(); ++index) {
      const std::string action = MemberText(received[index], "action");
      if (action == sentinel) break;
      if (action == line) ++count;
    }
    return count;
  }

  int LogLines(const std::string& prefix) {
    int count = 0;
    for (const TvxJSONValue& line : FSim->Tool().Lines()) {
      if (MemberText(line, "event") == "log" && MemberText(line, "line").starts_with(prefix)) {
        ++count;
      }
    }
    return count;
  }
};

TEST_F(PluginKeyGuard, HeldKeyFillsAndFiresOnceItsTimeIsReachedStillHeld) {
  ASSERT_NO_FATAL_FAILURE(AppearWith("BLACK", vx::kActionBlack, Hold(1000)));
  ASSERT_NO_FATAL_FAILURE(Connect());
  std::size_t from = Mark();
  const std::size_t start = from;
  Down("BLACK");
  // The arming picture fills as the time runs: more than one of them shows.
  const auto first = NextGuardPicture(from, "BLACK", "black");
  ASSERT_TRUE(first);
  const auto later = NextGuardPicture(from, "BLACK", "black");
  ASSERT_TRUE(later);
  EXPECT_NE(*first, *later);
  // Fired without a release, and back to the key's usual picture, lit.
  EXPECT_TRUE(BlackBecomes(true));
  EXPECT_TRUE(KeysShow({{"BLACK", "black_pressed"}}, start));
  Up("BLACK");
  EXPECT_TRUE(BlackStays(true));
}

TEST_F(PluginKeyGuard, HeldKeyReleasedEarlySendsNothing) {
  ASSERT_NO_FATAL_FAILURE(AppearWith("BLACK", vx::kActionBlack, Hold(2000)));
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::size_t from = Mark();
  Down("BLACK");
  Up("BLACK");
  EXPECT_TRUE(BlackStays(false));
  EXPECT_TRUE(KeysShow({{"BLACK", "black_released"}}, from));
}

TEST_F(PluginKeyGuard, PressedTwiceWithinTheWindowFires) {
  ASSERT_NO_FATAL_FAILURE(AppearWith("BLACK", vx::kActionBlack, Twice()));
  ASSERT_NO_FATAL_FAILURE(Connect());
  std::size_t from = Mark();
  Press("BLACK");
  ASSERT_TRUE(NextGuardPicture(from, "BLACK", "black"));
  EXPECT_FALSE(Black());
  Press("BLACK");
  EXPECT_TRUE(BlackBecomes(true));
  EXPECT_TRUE(KeysShow({{"BLACK", "black_pressed"}}, from));
}

TEST_F(PluginKeyGuard, PressedOnceDisarmsAfterTheWindowAndTheNextPressArmsAgain) {
  ASSERT_NO_FATAL_FAILURE(AppearWith("BLACK", vx::kActionBlack, Twice()));
  ASSERT_NO_FATAL_FAILURE(Connect());
  std::size_t from = Mark();
  Press("BLACK");
  ASSERT_TRUE(NextGuardPicture(from, "BLACK", "black"));
  ASSERT_TRUE(KeysShow({{"BLACK", "black_released"}}, from));
  Press("BLACK");
  EXPECT_TRUE(NextGuardPicture(from, "BLACK", "black"));
  EXPECT_FALSE(Black());
}

// The step keys ask for no confirm: a next-slide key given one steps at once.
TEST_F(PluginKeyGuard, StepKeyIgnoresAConfirm) {
  ASSERT_NO_FATAL_FAILURE(AppearWith("NEXT", vx::kActionNextSlide, Hold(2000)));
  ASSERT_NO_FATAL_FAILURE(Connect());
  FServer->SkipReceived();
  Press("NEXT");
  EXPECT_TRUE(FServer->NextReceived("nextSlide"));
}

TEST_F(PluginKeyGuard, RepeatWithinItsTimeIsIgnoredWithAnAlertOutsideItSent) {
  ASSERT_NO_FATAL_FAILURE(AppearWith("NEXT", vx::kActionNextSlide, Repeat(500)));
  Appear("PREV", vx::kActionPrevSlide);
  ASSERT_NO_FATAL_FAILURE(Connect());
  std::size_t from = Mark();
  std::size_t received = FServer->Received().size();
  Press("NEXT");
  Press("NEXT");
  EXPECT_TRUE(Alerted(from, "NEXT"));
  Press("PREV");
  EXPECT_EQ(LinesBefore("nextSlide", "prevSlide", received), 1);

  // Well past the time: sent, with no alert.
  std::this_thread::sleep_for(1500ms);
  from = Mark();
  received = FServer->Received().size();
  Press("NEXT");
  Press("PREV");
  EXPECT_EQ(LinesBefore("nextSlide", "prevSlide", received), 1);
  EXPECT_FALSE(NextFrame(from, Frame("showAlert", "NEXT"), 0ms));
}

// The dial's touches and turns step slides: a repeat within the time is ignored too.
TEST_F(PluginKeyGuard, DialIgnoresARepeatedTouch) {
  ASSERT_NO_FATAL_FAILURE(AppearWith("DIAL", vx::kActionDial, Repeat(500)));
  Appear("PREV", vx::kActionPrevSlide);
  ASSERT_NO_FATAL_FAILURE(Connect());
  std::size_t from = Mark();
  const std::size_t received = FServer->Received().size();
  Send(Spec("touchTap", "DIAL"));
  Send(Spec("touchTap", "DIAL"));
  EXPECT_TRUE(Alerted(from, "DIAL"));
  Press("PREV");
  EXPECT_EQ(LinesBefore("nextSlide", "prevSlide", received), 1);
}

TEST_F(PluginKeyGuard, InAMultiActionTheKeyFiresAtOnce) {
  ASSERT_NO_FATAL_FAILURE(AppearWith("BLACK", vx::kActionBlack, Hold(2000)));
  ASSERT_NO_FATAL_FAILURE(Connect());
  // Released at once: a key that armed would never fire.
  const TvxJSONValue multi = TvxJSONValue::Object().AddPair("isInMultiAction", true);
  Send(Spec("keyDown", "BLACK").AddPair("payload", multi));
  Send(Spec("keyUp", "BLACK").AddPair("payload", multi));
  EXPECT_TRUE(BlackBecomes(true));
}

TEST_F(PluginKeyGuard, MalformedSettingsCountAsTheDefaultsAndAreLoggedOnce) {
  ASSERT_NO_FATAL_FAILURE(
      AppearWith("BLACK", vx::kActionBlack,
                 TvxJSONValue::Object().AddPair("confirm", "HOLD").AddPair("holdMs", "1000")));
  ASSERT_NO_FATAL_FAILURE(AppearWith("NEXT", vx::kActionNextSlide, Repeat(250)));
  Appear("PREV", vx::kActionPrevSlide);
  ASSERT_NO_FATAL_FAILURE(Connect());

  Press("BLACK");
  EXPECT_TRUE(BlackBecomes(true));
  Press("BLACK");
  EXPECT_TRUE(BlackBecomes(false));

  std::size_t from = Mark();
  const std::size_t received = FServer->Received().size();
  Press("NEXT");
  Press("NEXT");
  Press("PREV");
  EXPECT_EQ(LinesBefore("nextSlide", "prevSlide", received), 2);
  EXPECT_FALSE(NextFrame(from, Frame("showAlert", "NEXT"), 0ms));

  // Each problem once, however often the same settings arrive.
  EXPECT_EQ(LogLines(R"(Settings of BLACK: confirm "HOLD" is not off, hold or twice; off)"), 1);
  EXPECT_EQ(LogLines(R"(Settings of BLACK: holdMs "1000" is not one of the choices; 1000 ms)"), 1);
  EXPECT_EQ(LogLines("Settings of NEXT: repeatMs 250 is not one of the choices; 0 ms"), 1);
}

// A goto key's number, stored by the plug-in, keeps the key's confirm.
TEST_F(PluginKeyGuard, GotoNumberStoredKeepsTheConfirm) {
  ASSERT_NO_FATAL_FAILURE(AppearWith("GOTO", vx::kActionGotoSlide, Twice()));
  std::size_t from = Mark();
  ToPlugin("GOTO", TvxJSONValue::Object().AddPair("slide", "2"));
  const auto settings = NextFrame(from, Frame("setSettings", "GOTO"));
  ASSERT_TRUE(settings);
  EXPECT_EQ(vxtest::Compact(settings->Find("payload")),
            R"({"command":"slide","value":"2","context":"GOTO","confirm":"twice"})");
}

// How an armed key meets what makes its press impossible, or another key's press.
struct TDisarmCase {
  const char* name;
  const char* confirm;  // "hold" (held, arming) or "twice" (pressed once)
  // "other key", "link lost", "view only", "disconnect" (the user's), "wake", "settings"
  const char* cause;
  const char* usual;  // the picture the key shows then
};

void PrintTo(const TDisarmCase& c, std::ostream* os) {
  *os << c.name;
}

class PluginKeyGuardDisarms : public PluginKeyGuard,
                              public testing::WithParamInterface<TDisarmCase> {};

TEST_P(PluginKeyGuardDisarms, ArmedKeyShowsItsUsualPictureAndSendsNothing) {
  const TDisarmCase& c = GetParam();
  const std::string confirm = c.confirm;
  const std::string cause = c.cause;
  ASSERT_NO_FATAL_FAILURE(
      AppearWith("BLACK", vx::kActionBlack, confirm == "hold" ? Hold(2000) : Twice()));
  Appear("NEXT", vx::kActionNextSlide);
  ASSERT_NO_FATAL_FAILURE(Connect());
  std::size_t from = Mark();
  if (confirm == "hold") {
    Down("BLACK");
  } else {
    Press("BLACK");
  }
  ASSERT_TRUE(NextGuardPicture(from, "BLACK", "black"));

  std::size_t caused = Mark();
  if (cause == "other key") {
    Press("NEXT");
  } else if (cause == "disconnect") {
    Press("LB");
  } else if (cause == "wake") {
    Send(Spec("systemDidWakeUp", ""));
  } else if (cause == "settings") {
    Send(Spec("didReceiveSettings", "BLACK"));
  } else if (cause == "link lost") {
    ASSERT_TRUE(
        FServer->Do(TvxJSONValue::Object().AddPair("cmd", "fault").AddPair("mode", "close")));
  } else {
    ASSERT_TRUE(FServer->Do(TvxJSONValue::Object().AddPair("cmd", "viewOnly").AddPair("on", true)));
  }
  if (confirm == "twice" && (cause == "other key" || cause == "wake" || cause == "settings")) {
    // The host's events arrive in order: the press after the cause is a first press again.
    Press("BLACK");
    EXPECT_TRUE(NextGuardPicture(caused, "BLACK", "black"));
  } else {
    EXPECT_TRUE(KeysShow({{"BLACK", c.usual}}, caused));
    if (confirm == "hold") {
      Up("BLACK");
      // A held key that stayed armed would have fired by now, into the alert of a press
      // that cannot be carried out.
      EXPECT_TRUE(BlackStays(false));
      EXPECT_FALSE(NextFrame(caused, Frame("showAlert", "BLACK"), 0ms));
    } else if (cause == "view only") {
      // A press that cannot be carried out alerts at once.
      std::size_t after = Mark();
      Press("BLACK");
      EXPECT_TRUE(Alerted(after, "BLACK"));
    }
  }
  EXPECT_TRUE(BlackStays(false));
}

const TDisarmCase kDisarmCases[] = {
    {"PressedOnceOtherKey", "twice", "other key", "black_released"},
    {"PressedOnceLinkLost", "twice", "link lost", "black_offline"},
    {"PressedOnceViewOnly", "twice", "view only", "black_released"},
    {"HeldLinkLost", "hold", "link lost", "black_offline"},
    {"HeldViewOnly", "hold", "view only", "black_released"},
    {"HeldUserDisconnects", "hold", "disconnect", "black_offline"},
    {"PressedOnceWake", "twice", "wake", "black_released"},
    {"PressedOnceNewSettings", "twice", "settings", "black_released"},
};

INSTANTIATE_TEST_SUITE_P(Causes, PluginKeyGuardDisarms, testing::ValuesIn(kDisarmCases),
                         [](const testing::TestParamInfo<TDisarmCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
