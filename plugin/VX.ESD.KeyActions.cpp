/*
 * Turns a press of a key, described by its action row, into a request on the remote client, and
 * checks the text of goto numbers. AsksClient tells beforehand whether a press concerns the
 * client, and PressKey makes the request. The result of ScreenWish can be handed to PressKey as
 * its Screen, so that a client whose screens differ from the leader's is set to the leader's new
 * state instead of toggling its own.
 */
#include "plugin/VX.ESD.KeyActions.h"

#include <charconv>
#include <limits>
#include <string_view>

namespace vx {
namespace {

template <class T>
std::optional<T> ParseDecimal(std::string_view text) {
  // Digits only: from_chars alone would take a leading minus.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow is an error, not a wrap: 4294967296 is refused as a uint32_t. Leading zeros pass, so
  // 007 gives 7.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool AsksClient(const TvxActionRow& Row) {
  switch (Row.Press) {
    case TvxKeyPress::None:
    case TvxKeyPress::Connect:
      return false;
    case TvxKeyPress::Screen:
    case TvxKeyPress::Command:
    case TvxKeyPress::Goto:
    case TvxKeyPress::PrevScheduleItem:
    case TvxKeyPress::NextScheduleItem:
      return true;
  }
  return false;
}

bool PressKey(const TvxActionRow& Row, TvxRemoteClient& Client, uint32_t Number,
              std::optional<bool> Screen) {
  switch (Row.Press) {
    case TvxKeyPress::Screen:
      // The client's state already holds an earlier wish; the key asks for its opposite.
      switch (Row.Flag) {
        case TvxKeyFlag::Logo:
          return Client.SetLogoScreen(Screen.value_or(!Client.LogoScreen()));
        case TvxKeyFlag::Black:
          return Client.SetBlackScreen(Screen.value_or(!Client.BlackScreen()));
        case TvxKeyFlag::Clear:
          return Client.SetClearScreen(Screen.value_or(!Client.ClearScreen()));
        // A screen row that names none of the three screens sends nothing and counts as success,
        // since no request was refused.
        case TvxKeyFlag::None:
        case TvxKeyFlag::LivePreview:
          return true;
      }
      return true;
    case TvxKeyPress::Command:
      return Client.SendCommand(Row.Command);
    case TvxKeyPress::Goto:
      return Client.SendCommand(Row.Command, Number);
    case TvxKeyPress::PrevScheduleItem:
      return Client.PrevScheduleItem();
    case TvxKeyPress::NextScheduleItem:
      return Client.NextScheduleItem();
    case TvxKeyPress::None:
    case TvxKeyPress::Connect:
      return true;
  }
  return true;
}

std::optional<bool> ScreenWish(const TvxActionRow& Row, const TvxRemoteClient& Leader) {
  if (Row.Press != TvxKeyPress::Screen) return std::nullopt;
  switch (Row.Flag) {
    case TvxKeyFlag::Logo:
      return !Leader.LogoScreen();
    case TvxKeyFlag::Black:
      return !Leader.BlackScreen();
    case TvxKeyFlag::Clear:
      return !Leader.ClearScreen();
    case TvxKeyFlag::None:
    case TvxKeyFlag::LivePreview:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<uint32_t> ParseGotoNumber(std::string_view Text) {
  // Zero passes here, though IsStorableGotoNumber refuses it.
  return ParseDecimal<uint32_t>(Text);
}

bool IsStorableGotoNumber(std::string_view Text) {
  // The signed type sets the upper bound: 2147483647 passes, while 2147483648 overflows and is
  // refused, though ParseGotoNumber would take it.
  const auto value = ParseDecimal<int32_t>(Text);
  return value && *value > 0;
}

}  // namespace vx
