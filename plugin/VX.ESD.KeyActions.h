// What a key press asks of the remote client once connected, one table row per
// action, and the goto numbers that the goto keys store as text. The LB key is
// not in the table: it connects and disconnects, which is the controller's part.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "remote/LB.RemoteClient.h"

namespace vx {

// False when the client's request queue refused the request.
using TvxKeyCommand = bool (*)(TvxRemoteClient& Client);
using TvxGotoCommand = bool (*)(TvxRemoteClient& Client, uint32_t Value);

// One row of the key table: a plain command, or a jump to the key's stored number,
// or neither (the live-preview key only shows state).
struct TvxKeyAction {
  TvxKeyCommand Command = nullptr;
  TvxGotoCommand Goto = nullptr;
};

// The row of `Action`; null for the LB key and for actions outside the table.
const TvxKeyAction* FindKeyAction(std::string_view Action);

// A stored goto number as the jump takes it: decimal digits only, within the unsigned
// 32-bit range; empty for anything else.
std::optional<uint32_t> ParseGotoNumber(std::string_view Text);

// What the property inspector may store as a goto number: decimal digits only, above 0
// and within the signed 32-bit range.
bool IsStorableGotoNumber(std::string_view Text);

}  // namespace vx
