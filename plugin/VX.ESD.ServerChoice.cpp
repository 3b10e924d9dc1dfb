/*
 * Works out which server a typed or stored text means, and builds and reads the JSON exchanged
 * with the inspector and kept in a key's settings. ReadServerValue splits a text with a colon into
 * host and port and returns either a typed address with its normalized text or a fault. A text
 * without a colon gets neither and is looked up among the discovered hosts by its address.
 * SameServer joins both ways to compare two values. Nothing is stored here: the host lists belong
 * to the callers.
 */
#include "plugin/VX.ESD.ServerChoice.h"

#include <algorithm>

#include "remote/LB.RemoteTCPClient.h"
#include "uses/VX.BonjourBase.h"
#include "uses/VX.JSONUtils.h"

namespace vx {

// The result points into Hosts, so removing that entry leaves it dangling.
const LBHost* FindLBHost(const TvxLBHosts& Hosts, std::string_view Address) {
  const auto host = std::find_if(Hosts.begin(), Hosts.end(),
                                 [&](const LBHost& h) { return h.Address == Address; });
  return host == Hosts.end() ? nullptr : &*host;
}

// The address is the key: for one already listed the earlier entry stays, name and port included,
// and the new one is dropped.
bool AddLBHost(TvxLBHosts& Hosts, LBHost Host) {
  if (FindLBHost(Hosts, Host.Address)) return false;
  Hosts.push_back(std::move(Host));
  return true;
}

bool RemoveLBHost(TvxLBHosts& Hosts, std::string_view Address) {
  // Searched here again because erase needs an iterator, which FindLBHost does not give.
  const auto host = std::find_if(Hosts.begin(), Hosts.end(),
                                 [&](const LBHost& h) { return h.Address == Address; });
  if (host == Hosts.end()) return false;
  Hosts.erase(host);
  return true;
}

TvxJSONValue ServersPayload(const TvxLBHosts& Hosts, std::string_view ChosenAddress,
                            std::string_view NoServers) {
  auto server = [](const std::string& name, const std::string& address, bool selected) {
    // The inspector's page reads "selected" as text.
    return TvxJSONValue::Object()
        .AddPair("name", name)
        .AddPair("address", address)
        .AddPair("selected", selected ? "true" : "false");
  };
  TvxJSONValue servers = TvxJSONValue::Array();
  for (const LBHost& host : Hosts) {
    // A chosen address that is not in the list leaves every row unselected.
    servers.Add(server(host.Name, host.Address, host.Address == ChosenAddress));
  }
  // An empty list still yields one selected row, carrying the caller's text and the address
  // "nothing".
  if (Hosts.empty()) servers.Add(server(std::string(NoServers), "nothing", true));
  return TvxJSONValue::Object().AddPair("servers", std::move(servers));
}

TvxJSONValue GotoPayload(const std::string& Value) {
  return TvxJSONValue::Object().AddPair("goto", Value);
}

TvxJSONValue StatePayload(const std::string& State, const std::optional<std::string>& Address) {
  TvxJSONValue payload = TvxJSONValue::Object().AddPair("state", State);
  // An empty address is still written; only an absent one leaves the member out.
  if (Address) payload.AddPair("address", *Address);
  return payload;
}

TvxJSONValue AddressErrorPayload(const std::string& Error) {
  return TvxJSONValue::Object().AddPair("addressError", Error);
}

TvxJSONValue SettingsDocument(std::string_view Command, const std::string& Value,
                              const std::string& Context, std::optional<bool> AutoConnect,
                              const std::string& Backup) {
  TvxJSONValue document = TvxJSONValue::Object()
                              .AddPair("command", Command)
                              .AddPair("value", Value)
                              .AddPair("context", Context);
  // Left out when unset, which ReadAutoConnect reads back as "no value" and not as a wrong type.
  if (AutoConnect) document.AddPair("autoconnect", *AutoConnect);
  if (!Backup.empty()) document.AddPair(kSettingsBackup, Backup);
  return document;
}

namespace {

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kHostNameCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.";
constexpr size_t kMaxHostName = 253;
constexpr size_t kMaxLabel = 63;

std::optional<uint16_t> ReadPort(std::string_view text) {
  if (text.empty() || text.find_first_not_of(kDigits) != std::string_view::npos) {
    return std::nullopt;
  }
  // Counting digits after the leading zeros keeps the sum below at 99999 or less, so it cannot
  // overflow. "00080" gives 80, "0" has no digit left and is refused, and "70000" passes here but
  // fails the upper limit.
  const size_t first = text.find_first_not_of('0');
  // Leading zeros are allowed; 0 is no port.
  if (first == std::string_view::npos || text.size() - first > 5) return std::nullopt;
  int value = 0;
  for (const char digit : text.substr(first)) value = value * 10 + (digit - '0');
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// Why `name` is no host name; empty when it is one.
std::optional<TvxText> HostNameError(std::string_view name) {
  // Catches an empty name and one made of dots alone, before the final dot is taken off.
  if (name.find_first_not_of(".") == std::string_view::npos) {
    return TvxText::AddressHostEmpty;
  }
  // One final dot marks a name as complete; it takes no part in the length.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.find_first_not_of(kHostNameCharacters) != std::string_view::npos) {
    return TvxText::AddressHostChars;
  }
  if (name.size() > kMaxHostName) return TvxText::AddressHostTooLong;
  for (size_t start = 0;;) {
    const size_t dot = name.find('.', start);
    // For the last label dot is npos, and substr cuts the huge count to what is left. "a.b" gives
    // "a" with the dot at 1, then "b" from 2 with no dot; "a..b" gives an empty label and is
    // refused.
    const std::string_view label = name.substr(start, dot - start);
    if (label.empty()) return TvxText::AddressHostEmptyPart;
    if (label.size() > kMaxLabel) {
      return TvxText::AddressHostPartTooLong;
    }
    if (label.starts_with('-') || label.ends_with('-')) {
      return TvxText::AddressHostPartHyphen;
    }
    if (dot == std::string_view::npos) return std::nullopt;
    start = dot + 1;
  }
}

// Carries the fault twice: ChooseBackup logs the English text and looks up the user's wording by
// the code.
TvxServerValue Refused(TvxText Fault) {
  return {{}, {}, std::string(EnglishText(Fault)), Fault};
}

}  // namespace

TvxServerValue ReadServerValue(std::string_view Value) {
  // No colon is no error: the caller gets neither an address nor a fault and treats the text as a
  // discovered server or as empty.
  if (Value.find(':') == std::string_view::npos) return {};
  std::string_view host, port;
  const bool bracketed = Value.starts_with('[');
  if (bracketed) {
    const size_t close = Value.find(']');
    if (close == std::string_view::npos) {
      return Refused(TvxText::AddressV6Unclosed);
    }
    host = Value.substr(1, close - 1);
    // In "[::1]:80" the bracket closes at 4, so the host is "::1", the colon stands at 5 and the
    // port starts at 6. For "[::1]" substr returns an empty view, which is refused here; passing
    // this test also proves that close + 2 is within the text.
    if (Value.substr(close + 1, 1) != ":") {
      return Refused(TvxText::AddressV6NoPort);
    }
    port = Value.substr(close + 2);
    if (host.empty()) return Refused(TvxText::AddressEmpty);
  } else {
    // The last colon splits off the port. An IPv6 address without brackets therefore leaves a
    // colon in the host and is refused below, as its own last group could not be told from a port.
    const size_t colon = Value.rfind(':');
    host = Value.substr(0, colon);
    port = Value.substr(colon + 1);
    if (host.empty()) return Refused(TvxText::AddressHostOrAddressEmpty);
    if (host.find(':') != std::string_view::npos) {
      return Refused(TvxText::AddressV6NoBrackets);
    }
  }
  // The link reads the host the same way when it connects.
  const TvxHost read = ReadHost(host);
  const bool v6 = read.Kind == TvxHostKind::Address && read.Text.find(':') != std::string::npos;
  // Tested before the Invalid kind, so whatever stands in brackets without being IPv6 gets the
  // message about brackets.
  if (bracketed && !v6) return Refused(TvxText::AddressNotV6);
  if (read.Kind == TvxHostKind::Invalid) {
    return Refused(TvxText::AddressBadV4);
  }
  if (read.Kind == TvxHostKind::Name) {
    if (const std::optional<TvxText> fault = HostNameError(host)) return Refused(*fault);
  }
  // The port is judged last; when both parts are wrong, the host's fault is the one reported.
  if (port.empty()) return Refused(TvxText::AddressPortRequired);
  const std::optional<uint16_t> number = ReadPort(port);
  if (!number) return Refused(TvxText::AddressBadPort);
  // Built from the parsed parts, so a port typed as "00080" is kept as "80". ChooseBackup compares
  // this text with the backup it holds, and another spelling of the port is no change.
  std::string text = FormatServerAddress(read.Text, *number);
  return {TvxTypedAddress{read.Text, *number}, std::move(text), {}, {}};
}

std::string FormatServerAddress(std::string_view Host, uint16_t Port) {
  // Only an IPv6 host contains a colon. "::1" with port 80 becomes "[::1]:80", which
  // ReadServerValue can split again.
  const bool v6 = Host.find(':') != std::string_view::npos;
  std::string text = v6 ? "[" + std::string(Host) + "]" : std::string(Host);
  return text + ":" + std::to_string(Port);
}

std::optional<bool> ReadAutoConnect(const TvxJSONValue& Settings, bool& WrongType) {
  // Set on every path, so the caller can tell a missing member from one that is no boolean; both
  // return nothing.
  WrongType = false;
  const TvxJSONValue* member = Settings.Find("autoconnect");
  if (!member) return std::nullopt;
  if (!member->IsBoolean()) {
    WrongType = true;
    return std::nullopt;
  }
  return member->AsBoolean();
}

TvxInspectorChoice ReadInspectorChoice(const TvxJSONValue* Payload) {
  if (!Payload || !Payload->IsObject()) return {};
  // The order decides when a payload holds several commands: the first one found is returned and
  // the others are ignored.
  for (const std::string_view command : {kCommandServer, kCommandSlide, kCommandSchedule}) {
    if (Payload->Find(command)) {
      return {std::string(command), GetJSONString(*Payload, command)};
    }
  }
  return {};
}

TvxJSONValue BackupErrorPayload(const std::string& Error) {
  return TvxJSONValue::Object().AddPair("backupError", Error);
}

namespace {

// Where a server value leads: a typed address, or a discovered server at its listed port
// (0 while it is not listed).
struct TvxServerPlace {
  std::string Host;
  int32_t Port = 0;
  bool Typed = false;
};

// A value that cannot be read as a typed address, faulty ones included, is looked up as it stands
// in the list.
TvxServerPlace PlaceOf(std::string_view Value, const TvxLBHosts& Hosts) {
  const TvxServerValue read = ReadServerValue(Value);
  if (read.Typed) return {read.Typed->Host, read.Typed->Port, true};
  const LBHost* listed = FindLBHost(Hosts, Value);
  return {std::string(Value), listed ? listed->Port : 0, false};
}

}  // namespace

// Hosts must agree first, then ports unless both values are discovered servers. A typed port is at
// least 1, so a typed address never equals a server that is not listed and so has port 0.
bool SameServer(std::string_view A, std::string_view B, const TvxLBHosts& Hosts) {
  const TvxServerPlace a = PlaceOf(A, Hosts);
  const TvxServerPlace b = PlaceOf(B, Hosts);
  if (!SameBonjourName(a.Host, b.Host)) return false;
  // A discovered server not listed yet has no port to tell it from another on its host.
  return (!a.Typed && !b.Typed) || a.Port == b.Port;
}

}  // namespace vx
