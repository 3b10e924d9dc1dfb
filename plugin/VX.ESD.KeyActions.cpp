#include "plugin/VX.ESD.KeyActions.h"

#include <charconv>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "plugin/VX.ESD.Plugin.h"

namespace vx {
namespace {

// The screen keys read the client's state, which already holds an earlier wish, and ask
// for its opposite.
const std::unordered_map<std::string_view, TvxKeyAction> kKeyActions = {
    {kActionLogo, {[](TvxRemoteClient& c) { return c.SetLogoScreen(!c.LogoScreen()); }}},
    {kActionBlack, {[](TvxRemoteClient& c) { return c.SetBlackScreen(!c.BlackScreen()); }}},
    {kActionClear, {[](TvxRemoteClient& c) { return c.SetClearScreen(!c.ClearScreen()); }}},
    {kActionPrevSchedule, {[](TvxRemoteClient& c) { return c.PrevScheduleItem(); }}},
    {kActionNextSchedule, {[](TvxRemoteClient& c) { return c.NextScheduleItem(); }}},
    {kActionPrevSlide, {[](TvxRemoteClient& c) { return c.PrevSlide(); }}},
    {kActionNextSlide, {[](TvxRemoteClient& c) { return c.NextSlide(); }}},
    {kActionPrevBuild, {[](TvxRemoteClient& c) { return c.PrevBuild(); }}},
    {kActionNextBuild, {[](TvxRemoteClient& c) { return c.NextBuild(); }}},
    {kActionSlideStart, {[](TvxRemoteClient& c) { return c.GotoSlideStart(); }}},
    {kActionPresStart, {[](TvxRemoteClient& c) { return c.GotoPresStart(); }}},
    {kActionToggle, {[](TvxRemoteClient& c) { return c.Toggle(); }}},
    {kActionPlay, {[](TvxRemoteClient& c) { return c.Play(); }}},
    {kActionPause, {[](TvxRemoteClient& c) { return c.Pause(); }}},
    {kActionGotoSlide, {nullptr, [](TvxRemoteClient& c, uint32_t n) { return c.GotoSlideNo(n); }}},
    {kActionGotoSchedule,
     {nullptr, [](TvxRemoteClient& c, uint32_t n) { return c.GotoScheduleNo(n); }}},
    {kActionLivePreview, {}},
};

template <class T>
std::optional<T> ParseDecimal(std::string_view text) {
  // Digits only: from_chars alone would take a leading minus.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

const TvxKeyAction* FindKeyAction(std::string_view Action) {
  const auto row = kKeyActions.find(Action);
  return row == kKeyActions.end() ? nullptr : &row->second;
}

std::optional<uint32_t> ParseGotoNumber(std::string_view Text) {
  return ParseDecimal<uint32_t>(Text);
}

bool IsStorableGotoNumber(std::string_view Text) {
  const auto value = ParseDecimal<int32_t>(Text);
  return value && *value > 0;
}

}  // namespace vx
