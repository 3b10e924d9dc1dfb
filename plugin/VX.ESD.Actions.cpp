/*
 * Keeps the fixed table of actions and answers lookups in it. FindAction is the single way in: the
 * three predicates and MakeActionImage call it, so an action without a row makes the predicates
 * false and leaves the pictures empty. Its index points into the table and its keys view the rows'
 * own text, which works because both last as long as the process.
 */
#include "plugin/VX.ESD.Actions.h"

#include <unordered_map>

#include "plugin/VX.ESD.Images.h"

namespace vx {
namespace {

using K = TvxActionKind;
using F = TvxKeyFlag;
using P = TvxKeyPress;
using C = TvxRSCommand;

// Rows that leave out the last field get a zero-initialised Command, so a caller must look at
// Press before it uses Command.
constexpr TvxActionRow kActions[] = {
    {kActionLB, K::Key, "lb", F::None, P::Connect},
    {kActionLogo, K::Key, "logo", F::Logo, P::Screen},
    {kActionBlack, K::Key, "black", F::Black, P::Screen},
    {kActionClear, K::Key, "clear", F::Clear, P::Screen},
    {kActionPrevSchedule, K::Key, "prevsched", F::None, P::PrevScheduleItem},
    {kActionNextSchedule, K::Key, "nextsched", F::None, P::NextScheduleItem},
    {kActionPrevSlide, K::Key, "prevslide", F::None, P::Command, C::PrevSlide},
    {kActionNextSlide, K::Key, "nextslide", F::None, P::Command, C::NextSlide},
    {kActionPrevBuild, K::Key, "prevbuild", F::None, P::Command, C::PrevBuild},
    {kActionNextBuild, K::Key, "nextbuild", F::None, P::Command, C::NextBuild},
    {kActionSlideStart, K::Key, "slidestart", F::None, P::Command, C::SlideStart},
    {kActionPresStart, K::Key, "presstart", F::None, P::Command, C::PresStart},
    {kActionToggle, K::Key, "toggle", F::None, P::Command, C::Toggle},
    {kActionPlay, K::Key, "play", F::None, P::Command, C::Play},
    {kActionPause, K::Key, "pause", F::None, P::Command, C::Pause},
    {kActionGotoSlide, K::Key, "gotoslide", F::None, P::Goto, C::GotoSlide},
    // The goto-schedule pictures use the shorter stem.
    {kActionGotoSchedule, K::Key, "gotosched", F::None, P::Goto, C::GotoSchedule},
    {kActionLivePreview, K::Key, "live", F::LivePreview, P::None},
    {kActionSlide, K::Live, "slide", F::None, P::Command, C::SlideStart},
    {kActionNextPreview, K::Live, "nextpreview", F::None, P::Command, C::NextSlide},
    {kActionDial, K::Live, "dial", F::None, P::None},
};

}  // namespace

std::span<const TvxActionRow> ActionTable() {
  return kActions;
}

const TvxActionRow* FindAction(std::string_view Action) {
  // Built once, on the first call, and the language makes other threads wait for that. Later calls
  // only read the index, so they need no lock. If two rows shared an action, emplace would keep
  // the earlier one.
  static const std::unordered_map<std::string_view, const TvxActionRow*> kIndex = [] {
    std::unordered_map<std::string_view, const TvxActionRow*> index;
    for (const TvxActionRow& row : kActions) index.emplace(row.Action, &row);
    return index;
  }();
  const auto row = kIndex.find(Action);
  return row == kIndex.end() ? nullptr : row->second;
}

bool IsKnownAction(std::string_view Action) {
  const TvxActionRow* row = FindAction(Action);
  return row && row->Kind == TvxActionKind::Key;
}

bool IsLiveAction(std::string_view Action) {
  const TvxActionRow* row = FindAction(Action);
  return row && row->Kind == TvxActionKind::Live;
}

bool IsGotoAction(std::string_view Action) {
  const TvxActionRow* row = FindAction(Action);
  return row && row->Press == TvxKeyPress::Goto;
}

ActionImage MakeActionImage(const std::string& Action) {
  ActionImage image;
  image.Name = Action;
  if (const TvxActionRow* row = FindAction(Action)) {
    const std::string stem(row->Pictures);
    // The lookup returns a reference to a string that is never freed while the program runs, so
    // the view outlives the temporary name built here. The goto-schedule action, for instance,
    // asks for "gotosched_pressed" and "gotosched_offline" only, as its Flag is None.
    image.OnPng64 = GetBase64Image(stem + "_pressed");
    if (row->Flag != TvxKeyFlag::None) image.OffPng64 = GetBase64Image(stem + "_released");
    image.OfflinePng64 = GetBase64Image(stem + "_offline");
  }
  return image;
}

}  // namespace vx
