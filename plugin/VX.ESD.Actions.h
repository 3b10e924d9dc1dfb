// The plug-in's actions, one row each: the eighteen keys and the three live actions. A row
// names the action, its pictures in the key image table, what a press does and which
// command it sends the remote client. The table is constant; any thread may read it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "remote/LB.RemoteServerData.h"

namespace vx {

// Action identifiers that the controller and the live keys name. The live-preview key's
// product segment differs.
inline constexpr char kActionLB[] = "com.ambrell.lyrabell.lb";
inline constexpr char kActionLogo[] = "com.ambrell.lyrabell.logo";
inline constexpr char kActionBlack[] = "com.ambrell.lyrabell.black";
inline constexpr char kActionClear[] = "com.ambrell.lyrabell.clear";
inline constexpr char kActionPrevSchedule[] = "com.ambrell.lyrabell.prevsched";
inline constexpr char kActionNextSchedule[] = "com.ambrell.lyrabell.nextsched";
inline constexpr char kActionPrevSlide[] = "com.ambrell.lyrabell.prevslide";
inline constexpr char kActionNextSlide[] = "com.ambrell.lyrabell.nextslide";
inline constexpr char kActionPrevBuild[] = "com.ambrell.lyrabell.prevbuild";
inline constexpr char kActionNextBuild[] = "com.ambrell.lyrabell.nextbuild";
inline constexpr char kActionSlideStart[] = "com.ambrell.lyrabell.slidestart";
inline constexpr char kActionPresStart[] = "com.ambrell.lyrabell.presstart";
inline constexpr char kActionToggle[] = "com.ambrell.lyrabell.toggle";
inline constexpr char kActionPlay[] = "com.ambrell.lyrabell.play";
inline constexpr char kActionPause[] = "com.ambrell.lyrabell.pause";
inline constexpr char kActionGotoSlide[] = "com.ambrell.lyrabell.gotoslide";
inline constexpr char kActionGotoSchedule[] = "com.ambrell.lyrabell.gotoschedule";
inline constexpr char kActionLivePreview[] = "com.ambrell.lyrabelp.livepreview";
inline constexpr char kActionSlide[] = "com.ambrell.lyrabell.slide";
inline constexpr char kActionNextPreview[] = "com.ambrell.lyrabell.nextpreview";
inline constexpr char kActionDial[] = "com.ambrell.lyrabell.dial";

// A key the controller draws from the screen state, or a live action, which TvxLiveKeys
// draws from the presentation.
enum class TvxActionKind : uint8_t { Key, Live };

// Which screen flag of the controller a key shows lit; only these keys have a "released"
// picture.
enum class TvxKeyFlag : uint8_t { None, Logo, Black, Clear, LivePreview };

// What a press does.
enum class TvxKeyPress : uint8_t {
  None,              // the key only shows state (a dial has events of its own)
  Connect,           // connects or disconnects: the controller does it
  Screen,            // asks for the opposite of the key's screen flag
  Command,           // sends the row's command
  Goto,              // sends the row's command with the number stored on the key
  PrevScheduleItem,  // the client steps through the schedule itself
  NextScheduleItem,
};

struct TvxActionRow {
  std::string_view Action;
  TvxActionKind Kind;
  // The pictures' stem: "<stem>_pressed", "<stem>_offline", and "<stem>_released" for a key
  // with a screen flag.
  std::string_view Pictures;
  TvxKeyFlag Flag;
  TvxKeyPress Press;
  TvxRSCommand Command{};  // of Command and Goto rows
};

// Every row, the eighteen keys first.
std::span<const TvxActionRow> ActionTable();

// The row of `Action`; null for an action outside the table.
const TvxActionRow* FindAction(std::string_view Action);

// True for the eighteen keys of the plug-in.
bool IsKnownAction(std::string_view Action);
// True for the three live actions.
bool IsLiveAction(std::string_view Action);
// True for the keys that jump to a number stored on them.
bool IsGotoAction(std::string_view Action);

// The pictures of one visible key, base64 PNG without a data-URL prefix. The pictures are
// views into the key image table, which is filled once and kept for the process's life, so
// that keys of one action share their pictures.
struct ActionImage {
  std::string Name;               // the key's action identifier
  std::string_view OnPng64;       // "pressed"
  std::string_view OffPng64;      // "released"; empty for actions without one
  std::string_view OfflinePng64;  // "offline"

  bool operator==(const ActionImage&) const = default;
};

// The image entry of an action in the table from the key image table; empty pictures for
// names the image table lacks, and an entry with only `Name` for an action outside it.
ActionImage MakeActionImage(const std::string& Action);

}  // namespace vx
