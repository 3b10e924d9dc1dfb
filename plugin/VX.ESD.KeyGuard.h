// The guards of a key against a press by accident: a confirm (hold the key for a set time,
// or press it twice within two seconds) and the ignoring of a repeat within a set time.
// Pure logic with no thread and no clock of its own: every call takes the moment it
// happens. Not thread-safe.
//
// How the controller drives it: one TvxKeyGuard per visible key, kept with the key under
// the controller lock and dropped when the key disappears. With that lock held:
// - keyDown (and the dial's press and tap): read the event's settings with
//   ReadGuardSettings (log each problem as "Settings of <context>: ..."), call
//   OtherKeyDown on every other key's guard (draw the usual picture of each that
//   disarms), then KeyDown on this key's guard and do what it says.
//   A dial's turn goes through KeyDown too (it may only ignore a repeat), and tells no
//   other key.
// - keyUp: KeyUp, and do what it says.
// - willAppear and didReceiveSettings: Cancel, since the settings may have changed.
// - the link drops, the server turns view-only, the user disconnects, the host wakes:
//   Cancel on every key's guard.
// - after each of these, and after each Tick, schedule the existing timer thread for the
//   earliest NextDue of all keys; the timer thread takes the controller lock and calls
//   Tick on each key whose due time has come, as the dial's timer sends its steps. A Fire
//   there carries out the press just as a key down would. An arming picture
//   (ArmingFraction) goes through the per-key picture coalescing like every other picture.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "plugin/VX.ESD.Actions.h"
#include "uses/VX.JSON.h"

namespace vx {

// Members of a key's settings.
inline constexpr char kSettingsConfirm[] = "confirm";    // "off", "hold" or "twice"
inline constexpr char kSettingsHoldMs[] = "holdMs";      // 500, 1000 or 2000
inline constexpr char kSettingsRepeatMs[] = "repeatMs";  // 0, 150, 300 or 500

// How long a key pressed once stays armed for its second press.
inline constexpr std::chrono::milliseconds kConfirmTwiceWindow{2000};
// The most often a held key's arming picture is drawn.
inline constexpr std::chrono::milliseconds kArmingRedrawInterval{100};

enum class TvxConfirm : uint8_t { Off, Hold, Twice };

struct TvxGuardSettings {
  TvxConfirm Confirm = TvxConfirm::Off;
  std::chrono::milliseconds Hold{1000};
  std::chrono::milliseconds Repeat{0};  // 0: no press is ignored

  bool operator==(const TvxGuardSettings&) const = default;
};

// The keys whose effect the audience sees at once may ask for a confirm: the screen keys,
// the goto keys and the schedule steps.
bool MayConfirm(const TvxActionRow& Row);
// The keys that step through the show may ignore a repeat: the slide and build steps (a
// live key that sends one, too), the schedule steps, and the dial, whose presses and turns
// step slides.
bool MayIgnoreRepeat(const TvxActionRow& Row);

struct TvxGuardRead {
  TvxGuardSettings Settings;
  // One line per member that is malformed or unknown and so counts as the default.
  std::vector<std::string> Problems;
};

// The guard settings of a key of `Row` from its settings object (null or not an object:
// all defaults). A member is an exact lower-case name or a whole number from its list.
// Members that the action cannot have are not read.
TvxGuardRead ReadGuardSettings(const TvxJSONValue* Settings, const TvxActionRow& Row);
// Adds to a settings document the members of `Settings` that differ from the defaults, so
// that a document the plug-in stores keeps the key's guard.
void WriteGuardSettings(const TvxGuardSettings& Settings, TvxJSONValue& Document);

// What the controller does after an event of a key.
enum class TvxGuardDo : uint8_t {
  Nothing,
  Fire,    // carry out the press now
  Arm,     // the key is arming (held) or armed (once pressed): draw it so, until `Until`
  Redraw,  // a held key's arming picture is due again
  Disarm,  // back to the usual picture, nothing sent
  Ignore,  // a repeat: send nothing and show the alert
};

struct TvxGuardVerdict {
  TvxGuardDo Do = TvxGuardDo::Nothing;
  std::chrono::steady_clock::time_point Until{};  // of Arm: when the hold fires or the arming ends

  bool operator==(const TvxGuardVerdict&) const = default;
};

class TvxKeyGuard {
 public:
  using TClock = std::chrono::steady_clock;

  // A press. Inside a multi-action it never arms: it fires at once. A press within the
  // repeat time of the last press that fired is ignored, and does not extend that time,
  // so a key that bounces on and on never locks itself.
  TvxGuardVerdict KeyDown(const TvxGuardSettings& Settings, bool InMultiAction,
                          TClock::time_point Now);
  // A release: a hold that has not reached its time is cancelled.
  TvxGuardVerdict KeyUp(TClock::time_point Now);
  // The timer: a hold fires at the moment its time is reached, an unconfirmed press
  // disarms after its window, and a held key's picture is redrawn.
  TvxGuardVerdict Tick(TClock::time_point Now);
  // Another key was pressed: a key waiting for its second press disarms. A held key stays
  // held, since holding is never by accident.
  TvxGuardVerdict OtherKeyDown();
  // The key's action became impossible (link lost, view-only) or its settings changed.
  TvxGuardVerdict Cancel();

  // Arming (held) or armed (pressed once).
  bool Armed() const { return FState == TState::Holding || FState == TState::Pressed; }
  // How far a held key is on its way to firing, 0..1; empty unless it is held and arming.
  std::optional<double> ArmingFraction(TClock::time_point Now) const;
  // When Tick next has something to do; empty when nothing is pending.
  std::optional<TClock::time_point> NextDue() const;

 private:
  enum class TState : uint8_t {
    Idle,
    Holding,  // held, waiting for its time
    Held,     // fired by the hold, waiting for the release
    Pressed,  // pressed once, waiting for the second press
  };

  TvxGuardVerdict Fire(TClock::time_point Now, TState Next);
  TvxGuardVerdict Arm(TState State, TClock::time_point Now, std::chrono::milliseconds For);

  TState FState = TState::Idle;
  TClock::time_point FStart{};   // of Holding
  TClock::time_point FUntil{};   // of Holding and Pressed
  TClock::time_point FRedraw{};  // of Holding: the next arming picture
  std::optional<TClock::time_point> FLastFire;
};

}  // namespace vx
