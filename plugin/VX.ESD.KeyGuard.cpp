/*
 * Decides for one key whether a press is carried out now, waits for a confirm or is dropped, and
 * reads and writes the settings that steer this. KeyDown tests the repeat time first and the
 * confirm second; KeyUp, Tick, OtherKeyDown and Cancel then finish or drop what it armed. FUntil
 * counts only in Holding and Pressed, so a change of FState is enough to disarm. The time of the
 * last fired press outlives a disarm and a Cancel. NextDue tells the caller when Tick is needed,
 * and without those ticks a hold fires only at its release.
 */
#include "plugin/VX.ESD.KeyGuard.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>
#include <string_view>

#include "uses/VX.Log.h"

namespace vx {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kHoldChoices[] = {milliseconds(500), milliseconds(1000), milliseconds(2000)};
constexpr milliseconds kRepeatChoices[] = {milliseconds(0), milliseconds(150), milliseconds(300),
                                           milliseconds(500)};

struct TConfirmName {
  std::string_view Name;
  TvxConfirm Confirm;
};
constexpr TConfirmName kConfirmNames[] = {
    {"off", TvxConfirm::Off}, {"hold", TvxConfirm::Hold}, {"twice", TvxConfirm::Twice}};

// How a member reads in a log line: its JSON text, cut when long.
std::string Shown(const TvxJSONValue& Value) {
  return LogExcerpt(WriteJSON(Value));
}

// A whole number of milliseconds from `Choices`; empty for anything else.
std::optional<milliseconds> ReadChoice(const TvxJSONValue& Value,
                                       std::span<const milliseconds> Choices) {
  if (!Value.IsNumber()) return std::nullopt;
  const std::string& text = Value.Text();
  int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The number must end where the text ends: 500.0 stops the parse at the dot and is refused.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  for (const milliseconds choice : Choices) {
    if (choice.count() == number) return choice;
  }
  return std::nullopt;
}

void ReadMs(const TvxJSONValue& Settings, const char* Name, std::span<const milliseconds> Choices,
            milliseconds& Out, std::vector<std::string>& Problems) {
  const TvxJSONValue* value = Settings.Find(Name);
  // A missing member is no problem to report; Out keeps the default it came with.
  if (!value) return;
  if (const auto choice = ReadChoice(*value, Choices)) {
    Out = *choice;
    return;
  }
  // Out is still unchanged here, so the message names the value that stays in force, such as 1000
  // ms for the hold.
  Problems.push_back(FormatString("%s %s is not one of the choices; %lld ms", Name,
                                  Shown(*value).c_str(), static_cast<long long>(Out.count())));
}

bool IsStep(TvxRSCommand Command) {
  switch (Command) {
    case TvxRSCommand::PrevBuild:
    case TvxRSCommand::NextBuild:
    case TvxRSCommand::PrevSlide:
    case TvxRSCommand::NextSlide:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Command rows fall to the default, so a slide or build step never waits for a confirm, although
// MayIgnoreRepeat covers it.
bool MayConfirm(const TvxActionRow& Row) {
  if (Row.Kind != TvxActionKind::Key) return false;
  switch (Row.Press) {
    case TvxKeyPress::Screen:
    case TvxKeyPress::Goto:
    case TvxKeyPress::PrevScheduleItem:
    case TvxKeyPress::NextScheduleItem:
      return true;
    default:
      return false;
  }
}

bool MayIgnoreRepeat(const TvxActionRow& Row) {
  switch (Row.Press) {
    case TvxKeyPress::PrevScheduleItem:
    case TvxKeyPress::NextScheduleItem:
      return true;
    case TvxKeyPress::Command:
      return IsStep(Row.Command);
    case TvxKeyPress::None:
      // The one live action without a press of its own is the dial, whose events step.
      return Row.Kind == TvxActionKind::Live;
    default:
      return false;
  }
}

TvxGuardRead ReadGuardSettings(const TvxJSONValue* Settings, const TvxActionRow& Row) {
  TvxGuardRead read;
  if (!Settings || !Settings->IsObject()) return read;
  if (MayConfirm(Row)) {
    if (const TvxJSONValue* value = Settings->Find(kSettingsConfirm)) {
      // Text() of a number is never one of the names.
      const auto name = std::ranges::find_if(
          kConfirmNames, [&](const TConfirmName& n) { return value->Text() == n.Name; });
      if (name != std::end(kConfirmNames)) {
        read.Settings.Confirm = name->Confirm;
      } else {
        read.Problems.push_back(FormatString("%s %s is not off, hold or twice; off",
                                             kSettingsConfirm, Shown(*value).c_str()));
      }
    }
    // Read whatever the confirm is, so a hold time set while the confirm is off is kept, and a bad
    // one is still reported.
    ReadMs(*Settings, kSettingsHoldMs, kHoldChoices, read.Settings.Hold, read.Problems);
  }
  if (MayIgnoreRepeat(Row)) {
    ReadMs(*Settings, kSettingsRepeatMs, kRepeatChoices, read.Settings.Repeat, read.Problems);
  }
  return read;
}

void WriteGuardSettings(const TvxGuardSettings& Settings, TvxJSONValue& Document) {
  const TvxGuardSettings defaults;
  if (Settings.Confirm != defaults.Confirm) {
    const auto name = std::ranges::find(kConfirmNames, Settings.Confirm, &TConfirmName::Confirm);
    // The search needs no test for the end because kConfirmNames lists every TvxConfirm value; a
    // new value needs its entry there too.
    Document.AddPair(kSettingsConfirm, name->Name);
  }
  if (Settings.Hold != defaults.Hold) {
    Document.AddPair(kSettingsHoldMs, static_cast<int64_t>(Settings.Hold.count()));
  }
  if (Settings.Repeat != defaults.Repeat) {
    Document.AddPair(kSettingsRepeatMs, static_cast<int64_t>(Settings.Repeat.count()));
  }
}

// The one place that sets FLastFire, so presses that only arm, are ignored or get cancelled do not
// start the repeat time. Next is Held when the timer fires a key that is still down, otherwise
// Idle.
TvxGuardVerdict TvxKeyGuard::Fire(TClock::time_point Now, TState Next) {
  FState = Next;
  FLastFire = Now;
  return {TvxGuardDo::Fire};
}

TvxGuardVerdict TvxKeyGuard::Arm(TState State, TClock::time_point Now, milliseconds For) {
  FState = State;
  FStart = Now;
  FUntil = Now + For;
  FRedraw = Now + kArmingRedrawInterval;
  return {TvxGuardDo::Arm, FUntil};
}

TvxGuardVerdict TvxKeyGuard::KeyDown(const TvxGuardSettings& Settings, bool InMultiAction,
                                     TClock::time_point Now) {
  // Tested before the repeat time, so a second key down without a release gives Nothing rather
  // than Ignore and its alert.
  if (FState == TState::Holding || FState == TState::Held) return {};  // still down
  // With a repeat of 300 ms and a press fired at 0, a press at 200 is ignored and one at 350
  // fires, because the ignored one left FLastFire alone. A repeat of 0 lets every press through.
  if (FLastFire && Now - *FLastFire < Settings.Repeat) return {TvxGuardDo::Ignore};
  // Placed after the repeat test: a press in a multi-action skips the confirm but can still be
  // ignored as a repeat.
  if (InMultiAction) return Fire(Now, TState::Idle);
  switch (Settings.Confirm) {
    case TvxConfirm::Off:
      return Fire(Now, TState::Idle);
    case TvxConfirm::Hold:
      return Arm(TState::Holding, Now, Settings.Hold);
    case TvxConfirm::Twice:
      // A late second press, before the timer has disarmed the key, is a first press.
      if (FState == TState::Pressed && Now < FUntil) return Fire(Now, TState::Idle);
      return Arm(TState::Pressed, Now, kConfirmTwiceWindow);
  }
  return {};
}

TvxGuardVerdict TvxKeyGuard::KeyUp(TClock::time_point Now) {
  switch (FState) {
    case TState::Holding:
      // Held to its time, only the timer was late.
      if (Now >= FUntil) return Fire(Now, TState::Idle);
      // Released too early: with a hold of 1000 ms, a release at 600 sends nothing.
      FState = TState::Idle;
      return {TvxGuardDo::Disarm};
    case TState::Held:
      // The press was already carried out by Tick, so the release only makes the key ready for the
      // next one.
      FState = TState::Idle;
      return {};
    // This includes Pressed: the release of the first press must leave the key armed for the
    // second.
    default:
      return {};
  }
}

TvxGuardVerdict TvxKeyGuard::Tick(TClock::time_point Now) {
  switch (FState) {
    case TState::Holding:
      // Held, not Idle, keeps a further key down from arming the key again before it is released.
      if (Now >= FUntil) return Fire(Now, TState::Held);
      if (Now < FRedraw) return {};
      // The next picture on the grid from the press, so a late tick does not shift them.
      FRedraw += ((Now - FRedraw) / kArmingRedrawInterval + 1) * kArmingRedrawInterval;
      // For a press at 0 and a late tick at 250, FRedraw moves from 100 to 300: 150 / 100 is 1,
      // plus 1, times 100.
      return {TvxGuardDo::Redraw};
    case TState::Pressed:
      if (Now < FUntil) return {};
      FState = TState::Idle;
      return {TvxGuardDo::Disarm};
    default:
      return {};
  }
}

TvxGuardVerdict TvxKeyGuard::OtherKeyDown() {
  if (FState != TState::Pressed) return {};
  FState = TState::Idle;
  return {TvxGuardDo::Disarm};
}

TvxGuardVerdict TvxKeyGuard::Cancel() {
  // Taken before the state is reset, since Armed reads FState. A key in Held also returns to Idle
  // but yields Nothing, and its later release then does nothing.
  const bool armed = Armed();
  FState = TState::Idle;
  return armed ? TvxGuardVerdict{TvxGuardDo::Disarm} : TvxGuardVerdict{};
}

std::optional<double> TvxKeyGuard::ArmingFraction(TClock::time_point Now) const {
  if (FState != TState::Holding) return std::nullopt;
  const std::chrono::duration<double> held = Now - FStart;
  const std::chrono::duration<double> whole = FUntil - FStart;
  // Avoids a division by zero: a hold without length counts as complete.
  if (whole.count() <= 0) return 1.0;
  return std::clamp(held / whole, 0.0, 1.0);
}

std::optional<TvxKeyGuard::TClock::time_point> TvxKeyGuard::NextDue() const {
  switch (FState) {
    case TState::Holding:
      // At the end of a 1000 ms hold both times can fall together; Tick tests FUntil first, so the
      // key fires instead of being redrawn.
      return std::min(FRedraw, FUntil);
    case TState::Pressed:
      return FUntil;
    default:
      return std::nullopt;
  }
}

}  // namespace vx
