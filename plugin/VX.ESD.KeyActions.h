// What a key press asks of the remote client once connected, as its row in the action
// table says, and the goto numbers that the goto keys store as text. The LB key's press
// connects and disconnects, which the controller does.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "plugin/VX.ESD.Actions.h"
#include "remote/LB.RemoteClient.h"

namespace vx {

// Whether a press of `Row` asks anything of the remote client.
bool AsksClient(const TvxActionRow& Row);

// Carries out the press of a row that asks the client, `Number` being a goto key's stored
// number. A screen key asks for `Screen` when given, otherwise for the opposite of what the
// client shows. False when the client's request queue refused the request.
bool PressKey(const TvxActionRow& Row, TvxRemoteClient& Client, uint32_t Number = 0,
              std::optional<bool> Screen = std::nullopt);
// What a press of a screen key asks for, read from the client that leads: the opposite of
// its screen. Empty for the other keys.
std::optional<bool> ScreenWish(const TvxActionRow& Row, const TvxRemoteClient& Leader);

// A stored goto number as the jump takes it: decimal digits only, within the unsigned
// 32-bit range; empty for anything else.
std::optional<uint32_t> ParseGotoNumber(std::string_view Text);

// What the property inspector may store as a goto number: decimal digits only, above 0
// and within the signed 32-bit range.
bool IsStorableGotoNumber(std::string_view Text);

}  // namespace vx
