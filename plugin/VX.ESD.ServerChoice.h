// The discovered remote-control servers as the controller lists them, and the
// documents the keys exchange with the host about their choices: the server
// list and goto number for the property inspector, the inspector's answer, and
// the per-key settings document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/VX.ESD.Texts.h"
#include "uses/VX.JSON.h"

namespace vx {

// One discovered remote-control server.
struct LBHost {
  std::string Name;     // service instance name as announced
  std::string Address;  // resolved host name without ".local."
  int32_t Port = 0;
};

// In order of first resolution; no two entries share an address.
using TvxLBHosts = std::vector<LBHost>;

// The first server whose address equals `Address` exactly; null when none.
const LBHost* FindLBHost(const TvxLBHosts& Hosts, std::string_view Address);
// Appends the server unless one with its address is listed; true when added.
bool AddLBHost(TvxLBHosts& Hosts, LBHost Host);
// Removes the first server with that address; true when there was one.
bool RemoveLBHost(TvxLBHosts& Hosts, std::string_view Address);

// {"servers":[{"name","address","selected"}...]} with "selected" the string "true" for the
// chosen address; for an empty list one entry named `NoServers` ("No servers found") with the
// address "nothing".
TvxJSONValue ServersPayload(const TvxLBHosts& Hosts, std::string_view ChosenAddress,
                            std::string_view NoServers);
// {"goto": Value}
TvxJSONValue GotoPayload(const std::string& Value);
// What the LB key's inspector shows of the link: {"state": State}, and with Address
// {"state","address"}, the typed address of the choice or "" for a discovered server.
TvxJSONValue StatePayload(const std::string& State,
                          const std::optional<std::string>& Address = std::nullopt);
// {"addressError": Error}: why a typed address was refused, in words for the user.
TvxJSONValue AddressErrorPayload(const std::string& Error);

// Settings commands of the keys.
inline constexpr std::string_view kCommandServer = "server";
inline constexpr std::string_view kCommandSlide = "slide";
inline constexpr std::string_view kCommandSchedule = "schedule";

// {"command","value","context"}, in this order; an LB key's document may add "autoconnect"
// and "backup".
TvxJSONValue SettingsDocument(std::string_view Command, const std::string& Value,
                              const std::string& Context,
                              std::optional<bool> AutoConnect = std::nullopt,
                              const std::string& Backup = {});

// A server address typed by the user, with the port the presentation program shows.
struct TvxTypedAddress {
  std::string Host;  // a host name, an IPv4 address, or an IPv6 address without brackets
  uint16_t Port = 0;
};

// What a stored or chosen server value means: a value with a port is a typed address, one
// without is a discovered server's address. Error is set when the value names a port but
// cannot be read: in English for the log, and as Fault for the user in their language.
struct TvxServerValue {
  std::optional<TvxTypedAddress> Typed;
  std::string Text;  // with Typed: the value as it is stored and shown, in its usual form
  std::string Error;
  TvxText Fault{};  // with Error: the same as the texts word it
};
// "host:port" or "[IPv6]:port", port 1 to 65535. The host is a host name of letters, digits
// and hyphens in labels of 1 to 63 characters (none starting or ending with a hyphen), at
// most 253 characters and one final dot, or an IPv4 address of four decimal numbers, or an
// IPv6 address. Addresses and the port are given in their usual form ("192.168.001.010:080"
// is "192.168.1.10:80"). A value without a colon is a discovered server's address.
TvxServerValue ReadServerValue(std::string_view Value);
// "host:port", or "[IPv6]:port" for a host with a colon: how an address is stored and shown.
std::string FormatServerAddress(std::string_view Host, uint16_t Port);

// The "autoconnect" member of an LB key's settings: empty when absent or not a Boolean
// (WrongType then tells which).
std::optional<bool> ReadAutoConnect(const TvxJSONValue& Settings, bool& WrongType);

// What a "sendToPlugin" payload chooses: "server" before "slide" before "schedule";
// both empty when it has none of them (or is no object).
struct TvxInspectorChoice {
  std::string Command;
  std::string Value;
};
TvxInspectorChoice ReadInspectorChoice(const TvxJSONValue* Payload);

// The backup server of an LB key: its settings member and the inspector's message carry a
// value of the same form as the server's.
inline constexpr char kSettingsBackup[] = "backup";
// {"backupError": Error}: why the backup was refused, in words for the user.
TvxJSONValue BackupErrorPayload(const std::string& Error);

// Whether two server values name one server: the same typed address, the same discovered
// server, or a typed address with the host and port that a listed discovered server has.
bool SameServer(std::string_view A, std::string_view B, const TvxLBHosts& Hosts);

}  // namespace vx
