// A key's guards: which keys may have them, how their settings read, and what a run of
// presses, releases and timer ticks makes the key do.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/VX.ESD.Actions.h"
#include "plugin/VX.ESD.KeyGuard.h"
#include "uses/VX.JSON.h"

namespace {

using namespace std::chrono_literals;
using vx::TvxConfirm;
using vx::TvxGuardDo;
using vx::TvxGuardSettings;
using vx::TvxKeyGuard;
using TTime = TvxKeyGuard::TClock::time_point;

// A default time point, so a run depends on no real clock and an expected time reads directly as
// milliseconds.
const TTime kT0{};  // the moment of the first event of each run

// Turns a table's milliseconds into the time point the guard takes. The guard is told the time
// with each call, so a test can put an event exactly on a boundary.
TTime At(int Ms) {
  return kT0 + std::chrono::milliseconds(Ms);
}

// Finds the row that ReadGuardSettings needs to know which guards an action may have. Action must
// be a name in the action table; a miss is reported with the name.
const vx::TvxActionRow& Row(std::string_view Action) {
  const vx::TvxActionRow* row = vx::FindAction(Action);
  EXPECT_NE(row, nullptr) << Action;
  return *row;
}

// Both sets are written out by hand and compared with what each row of the table answers. The loop
// walks the whole table, so an action that gains or loses a guard fails here until its set is
// changed too.
TEST(KeyGuard, OnlyKeysTheAudienceSeesConfirmAndOnlyStepsIgnoreRepeats) {
  const std::set<std::string_view> confirm = {
      vx::kActionLogo,         vx::kActionBlack,        vx::kActionClear,
      vx::kActionGotoSlide,    vx::kActionGotoSchedule, vx::kActionPrevSchedule,
      vx::kActionNextSchedule,
  };
  // The previous and next schedule actions are in both sets. That is why the later tests use them
  // whenever confirm, holdMs and repeatMs must all be read from one key.
  const std::set<std::string_view> repeat = {
      vx::kActionPrevSchedule, vx::kActionNextSchedule, vx::kActionPrevSlide,
      vx::kActionNextSlide,    vx::kActionPrevBuild,    vx::kActionNextBuild,
      vx::kActionNextPreview,  vx::kActionDial,
  };
  for (const vx::TvxActionRow& row : vx::ActionTable()) {
    EXPECT_EQ(vx::MayConfirm(row), confirm.contains(row.Action)) << row.Action;
    EXPECT_EQ(vx::MayIgnoreRepeat(row), repeat.contains(row.Action)) << row.Action;
  }
}

// One settings text read for one action. The action matters as much as the text: the same member
// is read for one action and passed over for another.
struct TSettingsCase {
  const char* Settings;  // JSON text
  std::string_view Action;
  TvxGuardSettings Expected;
  // How many members were refused, one line for each. A guard the action cannot have adds none,
  // even when its value is malformed.
  size_t Problems;
};

constexpr TvxGuardSettings kDefaults{};
// Expected settings with only the confirmation set and no repeat time. Hold defaults to 1000 ms,
// so rows whose holdMs is absent or refused can leave it out.
constexpr TvxGuardSettings Confirm(TvxConfirm C, std::chrono::milliseconds Hold = 1000ms) {
  return {C, Hold, 0ms};
}
// Expected settings with only the repeat time set. The hold time stays at its default of 1000 ms
// although nothing uses it while confirm is off, because the comparison covers it.
constexpr TvxGuardSettings Repeat(std::chrono::milliseconds R) {
  return {TvxConfirm::Off, 1000ms, R};
}

// Each member falls back by itself: with confirm "hold" and holdMs 1500 the hold stays on, at 1000
// ms, with one problem. Numbers must also be written as plain integers: 500 is accepted, while
// 500.0 and 5e2 are refused although they are equal in value.
const TSettingsCase kSettingsCases[] = {
    // As the inspector writes them.
    {R"({})", vx::kActionBlack, kDefaults, 0},
    {R"({"confirm":"off"})", vx::kActionBlack, kDefaults, 0},
    {R"({"confirm":"hold"})", vx::kActionBlack, Confirm(TvxConfirm::Hold), 0},
    {R"({"confirm":"twice"})", vx::kActionLogo, Confirm(TvxConfirm::Twice), 0},
    {R"({"confirm":"hold","holdMs":500})", vx::kActionClear, Confirm(TvxConfirm::Hold, 500ms), 0},
    {R"({"confirm":"hold","holdMs":2000})", vx::kActionGotoSlide, Confirm(TvxConfirm::Hold, 2000ms),
     0},
    {R"({"holdMs":1000})", vx::kActionGotoSchedule, kDefaults, 0},
    {R"({"repeatMs":0})", vx::kActionNextSlide, kDefaults, 0},
    {R"({"repeatMs":150})", vx::kActionPrevBuild, Repeat(150ms), 0},
    {R"({"repeatMs":300})", vx::kActionDial, Repeat(300ms), 0},
    {R"({"repeatMs":500})", vx::kActionNextPreview, Repeat(500ms), 0},
    {R"({"confirm":"twice","holdMs":500,"repeatMs":150})",
     vx::kActionNextSchedule,
     {TvxConfirm::Twice, 500ms, 150ms},
     0},
    // Other members of the key's settings are none of the guards' business.
    {R"({"value":"3","confirm":"hold","server":""})", vx::kActionGotoSlide,
     Confirm(TvxConfirm::Hold), 0},
    // The first of two equal members wins, as everywhere.
    {R"({"confirm":"hold","confirm":"twice"})", vx::kActionBlack, Confirm(TvxConfirm::Hold), 0},
    // Unknown and malformed values count as the default, each with a line.
    {R"({"confirm":"Hold"})", vx::kActionBlack, kDefaults, 1},
    {R"({"confirm":"sometimes"})", vx::kActionBlack, kDefaults, 1},
    {R"({"confirm":""})", vx::kActionBlack, kDefaults, 1},
    {R"({"confirm":1})", vx::kActionBlack, kDefaults, 1},
    {R"({"confirm":true})", vx::kActionBlack, kDefaults, 1},
    {R"({"confirm":null})", vx::kActionBlack, kDefaults, 1},
    {R"({"confirm":["hold"]})", vx::kActionBlack, kDefaults, 1},
    {R"({"confirm":"hold","holdMs":1500})", vx::kActionBlack, Confirm(TvxConfirm::Hold), 1},
    {R"({"confirm":"hold","holdMs":"500"})", vx::kActionBlack, Confirm(TvxConfirm::Hold), 1},
    {R"({"confirm":"hold","holdMs":500.0})", vx::kActionBlack, Confirm(TvxConfirm::Hold), 1},
    {R"({"confirm":"hold","holdMs":5e2})", vx::kActionBlack, Confirm(TvxConfirm::Hold), 1},
    {R"({"confirm":"hold","holdMs":-500})", vx::kActionBlack, Confirm(TvxConfirm::Hold), 1},
    {R"({"confirm":"hold","holdMs":0})", vx::kActionBlack, Confirm(TvxConfirm::Hold), 1},
    {R"({"confirm":"hold","holdMs":99999999999999999999})", vx::kActionBlack,
     Confirm(TvxConfirm::Hold), 1},
    {R"({"repeatMs":100})", vx::kActionNextSlide, kDefaults, 1},
    {R"({"repeatMs":"150"})", vx::kActionNextSlide, kDefaults, 1},
    {R"({"repeatMs":{}})", vx::kActionNextSlide, kDefaults, 1},
    {R"({"repeatMs":false})", vx::kActionDial, kDefaults, 1},
    {R"({"confirm":"on","holdMs":"1s","repeatMs":-1})", vx::kActionPrevSchedule, kDefaults, 3},
    // A guard the action cannot have is not read, however it is written.
    {R"({"repeatMs":300})", vx::kActionBlack, kDefaults, 0},
    {R"({"confirm":"hold","holdMs":500})", vx::kActionNextSlide, kDefaults, 0},
    {R"({"confirm":"twice","repeatMs":"x"})", vx::kActionToggle, kDefaults, 0},
    {R"({"confirm":"hold"})", vx::kActionLB, kDefaults, 0},
    {R"({"confirm":"hold"})", vx::kActionSlide, kDefaults, 0},
};

TEST(KeyGuard, SettingsTable) {
  for (const TSettingsCase& c : kSettingsCases) {
    // Names the failing row by action and JSON text, since many rows share the same expected
    // settings.
    SCOPED_TRACE(std::string(c.Action) + " " + c.Settings);
    const vx::TvxJSONValue settings = vx::ParseJSON(c.Settings);
    const vx::TvxGuardRead read = vx::ReadGuardSettings(&settings, Row(c.Action));
    EXPECT_EQ(read.Settings, c.Expected);
    // Only the count is compared here; the wording of the lines has its own test below.
    EXPECT_EQ(read.Problems.size(), c.Problems);
  }
}

// A key without settings, or with settings of another JSON type, is treated as one that has chosen
// nothing: defaults and no problem lines. This differs from an object with a bad member, which
// does get a line.
TEST(KeyGuard, SettingsThatAreNoObjectAreDefaults) {
  EXPECT_EQ(vx::ReadGuardSettings(nullptr, Row(vx::kActionBlack)).Settings, kDefaults);
  for (const char* text : {"null", "[]", R"("hold")", "1"}) {
    const vx::TvxJSONValue settings = vx::ParseJSON(text);
    // This action may have both guards, so the defaults come from the value's type and not from a
    // guard being passed over.
    const vx::TvxGuardRead read = vx::ReadGuardSettings(&settings, Row(vx::kActionNextSchedule));
    EXPECT_EQ(read.Settings, kDefaults) << text;
    EXPECT_TRUE(read.Problems.empty()) << text;
  }
}

// Fixes the exact text and the order: confirm, holdMs, repeatMs. The refused value appears as
// JSON, so the string "1s" keeps its quotes and the number 100 has none, and each line ends with
// the value used instead.
TEST(KeyGuard, ProblemLinesNameTheMemberTheValueAndTheDefault) {
  const vx::TvxJSONValue settings =
      vx::ParseJSON(R"({"confirm":"Hold","holdMs":"1s","repeatMs":100})");
  const vx::TvxGuardRead read = vx::ReadGuardSettings(&settings, Row(vx::kActionNextSchedule));
  const std::vector<std::string> expected = {
      R"(confirm "Hold" is not off, hold or twice; off)",
      R"(holdMs "1s" is not one of the choices; 1000 ms)",
      R"(repeatMs 100 is not one of the choices; 0 ms)",
  };
  EXPECT_EQ(read.Problems, expected);
}

// One event of a run, at `At` ms after the first: D key down, M key down inside a
// multi-action, U key up, T timer tick, O another key's press, C the action became
// impossible; and what the key must do.
struct TStep {
  // Counted from the start of the run, not from the previous step, so the steps of a run must be
  // listed in rising order.
  int At;
  char Event;
  TvxGuardDo Expected;
};

// A run for one key whose settings stay the same throughout. The settings are handed over with
// each key down; the other events work from what the guard already holds.
struct TRunCase {
  const char* What;
  TvxGuardSettings Settings;
  std::vector<TStep> Steps;
};

using D = TvxGuardDo;
constexpr TvxGuardSettings kHold{TvxConfirm::Hold, 1000ms, 0ms};
constexpr TvxGuardSettings kHoldHalf{TvxConfirm::Hold, 500ms, 0ms};
constexpr TvxGuardSettings kTwice{TvxConfirm::Twice, 1000ms, 0ms};

// The boundaries belong to the later side. With a two-second window a press at 1999 fires, but one
// at 2000 arms anew, and its own window then lets 3999 fire. With a repeat time of 300, a press at
// 299 is ignored and one at 300 fires. In the last run the hold fires at 500, so the 500 ms repeat
// time ends at 1000: the press at 900 is ignored and the one at 1000 arms.
const TRunCase kRunCases[] = {
    {"defaults fire at once on key down, every press",
     kDefaults,
     {{0, 'D', D::Fire},
      {50, 'U', D::Nothing},
      {60, 'D', D::Fire},
      {61, 'D', D::Fire},
      {62, 'T', D::Nothing},
      {63, 'O', D::Nothing},
      {64, 'C', D::Nothing}}},
    // Hold.
    {"hold: released early, nothing is sent",
     kHold,
     {{0, 'D', D::Arm},
      {500, 'T', D::Redraw},
      {999, 'U', D::Disarm},
      {1000, 'T', D::Nothing},
      {1500, 'T', D::Nothing}}},
    {"hold: fires on the tick that reaches the time, not at the release",
     kHold,
     {{0, 'D', D::Arm},
      {999, 'T', D::Redraw},
      {1000, 'T', D::Fire},
      {1001, 'T', D::Nothing},
      {3000, 'U', D::Nothing},
      {3001, 'T', D::Nothing}}},
    {"hold: half a second",
     kHoldHalf,
     {{0, 'D', D::Arm}, {499, 'T', D::Redraw}, {500, 'T', D::Fire}, {600, 'U', D::Nothing}}},
    {"hold: a release after the time, before a late tick, fires",
     kHold,
     {{0, 'D', D::Arm}, {1200, 'U', D::Fire}, {1300, 'T', D::Nothing}}},
    {"hold: the host's repeated key down while held changes nothing",
     kHold,
     {{0, 'D', D::Arm},
      {300, 'D', D::Nothing},
      {1000, 'T', D::Fire},
      {1100, 'D', D::Nothing},
      {1200, 'U', D::Nothing},
      {1300, 'D', D::Arm}}},
    {"hold: another key's press leaves a held key held",
     kHold,
     {{0, 'D', D::Arm}, {100, 'O', D::Nothing}, {1000, 'T', D::Fire}}},
    {"hold: the action becomes impossible, the key disarms and stays quiet",
     kHold,
     {{0, 'D', D::Arm}, {300, 'C', D::Disarm}, {1000, 'T', D::Nothing}, {1100, 'U', D::Nothing}}},
    {"hold: impossible after the hold fired changes nothing",
     kHold,
     {{0, 'D', D::Arm}, {1000, 'T', D::Fire}, {1100, 'C', D::Nothing}, {1200, 'U', D::Nothing}}},
    {"hold: a multi-action fires at once",
     kHold,
     {{0, 'M', D::Fire}, {10, 'U', D::Nothing}, {1000, 'T', D::Nothing}}},
    // Twice.
    {"twice: a second press within two seconds fires",
     kTwice,
     {{0, 'D', D::Arm},
      {50, 'U', D::Nothing},
      {1000, 'T', D::Nothing},
      {1999, 'D', D::Fire},
      {2050, 'U', D::Nothing},
      {2100, 'T', D::Nothing}}},
    {"twice: after two seconds the key disarms by itself",
     kTwice,
     {{0, 'D', D::Arm},
      {50, 'U', D::Nothing},
      {2000, 'T', D::Disarm},
      {2100, 'D', D::Arm},
      {2200, 'D', D::Fire}}},
    {"twice: a second press after the time, before the tick, arms anew",
     kTwice,
     {{0, 'D', D::Arm}, {2000, 'D', D::Arm}, {3999, 'D', D::Fire}}},
    {"twice: another key's press disarms",
     kTwice,
     {{0, 'D', D::Arm},
      {100, 'O', D::Disarm},
      {200, 'O', D::Nothing},
      {300, 'D', D::Arm},
      {400, 'D', D::Fire}}},
    {"twice: the action becomes impossible, the key disarms",
     kTwice,
     {{0, 'D', D::Arm}, {100, 'C', D::Disarm}, {2000, 'T', D::Nothing}, {2100, 'D', D::Arm}}},
    {"twice: a multi-action fires at once, each time",
     kTwice,
     {{0, 'M', D::Fire}, {100, 'M', D::Fire}, {2000, 'T', D::Nothing}}},
    // Repeats.
    {"repeat: within the time ignored, from then on sent",
     Repeat(300ms),
     {{0, 'D', D::Fire},
      {299, 'D', D::Ignore},
      {300, 'D', D::Fire},
      {599, 'D', D::Ignore},
      {600, 'D', D::Fire}}},
    {"repeat: an ignored press does not extend the time",
     Repeat(300ms),
     {{0, 'D', D::Fire}, {200, 'D', D::Ignore}, {300, 'D', D::Fire}}},
    {"repeat: the shortest time",
     Repeat(150ms),
     {{0, 'D', D::Fire}, {149, 'D', D::Ignore}, {150, 'D', D::Fire}}},
    {"repeat: a multi-action's press counts too",
     Repeat(150ms),
     {{0, 'M', D::Fire}, {100, 'M', D::Ignore}, {120, 'D', D::Ignore}, {150, 'M', D::Fire}}},
    {"repeat with twice: the confirmed press starts the time",
     {TvxConfirm::Twice, 1000ms, 500ms},
     {{0, 'D', D::Arm},
      {100, 'D', D::Fire},
      {300, 'D', D::Ignore},
      {600, 'D', D::Arm},
      {700, 'D', D::Fire}}},
    {"repeat with hold: the hold's end starts the time",
     {TvxConfirm::Hold, 500ms, 500ms},
     {{0, 'D', D::Arm},
      {500, 'T', D::Fire},
      {600, 'U', D::Nothing},
      {900, 'D', D::Ignore},
      {950, 'U', D::Nothing},
      {1000, 'D', D::Arm}}},
};

TEST(KeyGuard, RunTable) {
  for (const TRunCase& c : kRunCases) {
    SCOPED_TRACE(c.What);
    // A new guard for each run, so no armed state or repeat time carries over from the run before.
    TvxKeyGuard guard;
    for (const TStep& step : c.Steps) {
      // Gives the step as, for example, "D at 300", which is enough to find it in the run.
      SCOPED_TRACE(std::string(1, step.Event) + " at " + std::to_string(step.At));
      const TTime now = At(step.At);
      vx::TvxGuardVerdict verdict;
      switch (step.Event) {
        case 'D':
        case 'M':
          // Both kinds of key down take the same call; only the flag differs. With it set, a guard
          // that needs confirming fires at once, since nobody is there to hold the key or press it
          // again. The repeat time still applies.
          verdict = guard.KeyDown(c.Settings, step.Event == 'M', now);
          break;
        case 'U':
          verdict = guard.KeyUp(now);
          break;
        case 'T':
          verdict = guard.Tick(now);
          break;
        case 'O':
          // This call and Cancel take no time: whether they disarm depends on the guard's state
          // and not on how long it has been armed.
          verdict = guard.OtherKeyDown();
          break;
        case 'C':
          verdict = guard.Cancel();
          break;
        default:
          // A mistyped letter in the table ends the test here instead of comparing a default
          // verdict.
          FAIL() << "unknown event";
      }
      EXPECT_EQ(verdict.Do, step.Expected);
      // Checked on every Arm, whichever run it comes from: the deadline counts from this press,
      // the guard says it is armed, and it asks for a timer. Without that timer a hold would not
      // fire while the key is down.
      if (verdict.Do == D::Arm) {
        // The end of the wait depends on the kind of confirmation: the chosen hold time for Hold,
        // a fixed window for Twice, where the Hold setting plays no part.
        const auto window =
            c.Settings.Confirm == TvxConfirm::Hold ? c.Settings.Hold : vx::kConfirmTwiceWindow;
        EXPECT_EQ(verdict.Until, now + window);
        EXPECT_TRUE(guard.Armed());
        EXPECT_TRUE(guard.NextDue());
      }
      // Firing ends the armed state as disarming does, even when the key is still physically down
      // after a hold. A later tick therefore cannot fire a second time.
      if (verdict.Do == D::Disarm || verdict.Do == D::Fire) {
        EXPECT_FALSE(guard.Armed());
      }
    }
  }
}

// A timer that runs when the guard asks, as the controller's timer thread does.
struct TTimerRun {
  std::vector<int> Redraws;  // ms of each Redraw
  // Empty if the guard stopped asking for ticks without firing.
  std::optional<int> Fired;  // ms of the Fire
};

// Ticks the guard until it asks for no more. Each tick comes Late ms after the moment asked for,
// as on a busy machine, and times are recorded as they ran, not as they were due.
TTimerRun RunTimer(TvxKeyGuard& Guard, int Late) {
  TTimerRun run;
  // The limit ends the test if a guard keeps asking. The longest run here needs 20 ticks: 19
  // redraws and the fire.
  for (int ticks = 0; ticks < 100; ++ticks) {
    const auto due = Guard.NextDue();
    if (!due) break;
    const TTime now = *due + std::chrono::milliseconds(Late);
    // Dividing by 1ms gives a plain count, measured from the key down at kT0.
    const int ms = static_cast<int>((now - kT0) / 1ms);
    const vx::TvxGuardVerdict verdict = Guard.Tick(now);
    // Other verdicts are not recorded, so a redraw that is missing shows up as a gap in the list.
    if (verdict.Do == D::Redraw) run.Redraws.push_back(ms);
    if (verdict.Do == D::Fire) run.Fired = ms;
  }
  return run;
}

// The guard asks for a tick every 100 ms or at the end of the hold, whichever comes first. A 250
// ms hold thus redraws at 100 and 200, then fires at 250 without waiting for 300.
TEST(KeyGuard, HeldKeyRedrawsAtMostEveryHundredMsAndFiresAtItsTime) {
  struct TCase {
    TvxGuardSettings Settings;
    int Late;  // how late each tick runs
    std::vector<int> Redraws;
    int Fired;
  };
  // In the late case each tick runs 30 ms after it was due. The next one is still due on the grid,
  // so the redraws come at 130, 230, 330; counting from the late tick would give 130, 260, 390.
  // The tick due at 1000 runs at 1030 and fires.
  const TCase cases[] = {
      {kHold, 0, {100, 200, 300, 400, 500, 600, 700, 800, 900}, 1000},
      {kHoldHalf, 0, {100, 200, 300, 400}, 500},
      {{TvxConfirm::Hold, 2000ms, 0ms}, 0, {}, 2000},  // the redraws are checked by count below
      // A time off the pictures' grid still fires on the dot.
      {{TvxConfirm::Hold, 250ms, 0ms}, 0, {100, 200}, 250},
      // A late timer keeps the pictures on their grid and still fires on its first tick
      // past the time.
      {kHold, 30, {130, 230, 330, 430, 530, 630, 730, 830, 930}, 1030},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Settings.Hold.count());
    SCOPED_TRACE(c.Late);
    TvxKeyGuard guard;
    // Without an armed key there would be no ticks to judge, so the case stops here.
    ASSERT_EQ(guard.KeyDown(c.Settings, false, kT0).Do, D::Arm);
    const TTimerRun run = RunTimer(guard, c.Late);
    if (c.Settings.Hold == 2000ms) {
      // Redraws at 100, 200 and so on up to 1900 make 19; the tick at 2000 fires instead of
      // redrawing.
      EXPECT_EQ(run.Redraws.size(), 19u);
    } else {
      EXPECT_EQ(run.Redraws, c.Redraws);
    }
    // Comparing the optional with a number also fails when the run never fired.
    EXPECT_EQ(run.Fired, c.Fired);
    // The key has not been released, yet a hold that has fired needs no more ticks and has no fill
    // to show.
    EXPECT_FALSE(guard.NextDue());
    EXPECT_FALSE(guard.ArmingFraction(At(c.Fired)));
  }
}

// The fraction is the time since the press divided by the hold time, so 250 of 1000 ms gives 0.25.
// An empty result means there is nothing to fill, which is not the same as 0.0, the fill of a hold
// that has just begun.
TEST(KeyGuard, ArmingFractionFillsAsTheHoldRuns) {
  TvxKeyGuard guard;
  EXPECT_FALSE(guard.ArmingFraction(kT0));
  ASSERT_EQ(guard.KeyDown(kHold, false, kT0).Do, D::Arm);
  EXPECT_DOUBLE_EQ(*guard.ArmingFraction(At(0)), 0.0);
  EXPECT_DOUBLE_EQ(*guard.ArmingFraction(At(250)), 0.25);
  EXPECT_DOUBLE_EQ(*guard.ArmingFraction(At(1000)), 1.0);
  // Past the end the fraction stays at 1.0, so a late picture cannot overfill. Asking does not
  // change the guard: after this question about 5000 ms, the release at 400 still finds the key
  // armed and disarms it.
  EXPECT_DOUBLE_EQ(*guard.ArmingFraction(At(5000)), 1.0);
  EXPECT_EQ(guard.KeyUp(At(400)).Do, D::Disarm);
  EXPECT_FALSE(guard.ArmingFraction(At(400)));
  // A key waiting for its second press shows it is armed, with nothing to fill.
  ASSERT_EQ(guard.KeyDown(kTwice, false, At(500)).Do, D::Arm);
  EXPECT_FALSE(guard.ArmingFraction(At(600)));
  // The press at 500 plus the two-second window. There is one wake-up, at the end, since without a
  // fill no redraws are needed before it.
  EXPECT_EQ(guard.NextDue(), At(2500));
}

}  // namespace
