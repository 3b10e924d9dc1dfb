#include "plugin/VX.ESD.ServerChoice.h"

#include <algorithm>

#include "uses/VX.JSONUtils.h"

namespace vx {

const LBHost* FindLBHost(const TvxLBHosts& Hosts, std::string_view Address) {
  const auto host = std::find_if(Hosts.begin(), Hosts.end(),
                                 [&](const LBHost& h) { return h.Address == Address; });
  return host == Hosts.end() ? nullptr : &*host;
}

bool AddLBHost(TvxLBHosts& Hosts, LBHost Host) {
  if (FindLBHost(Hosts, Host.Address)) return false;
  Hosts.push_back(std::move(Host));
  return true;
}

bool RemoveLBHost(TvxLBHosts& Hosts, std::string_view Address) {
  const auto host = std::find_if(Hosts.begin(), Hosts.end(),
                                 [&](const LBHost& h) { return h.Address == Address; });
  if (host == Hosts.end()) return false;
  Hosts.erase(host);
  return true;
}

TvxJSONValue ServersPayload(const TvxLBHosts& Hosts, std::string_view ChosenAddress) {
  auto server = [](const std::string& name, const std::string& address, bool selected) {
    // The inspector's page reads "selected" as text.
    return TvxJSONValue::Object()
        .AddPair("name", name)
        .AddPair("address", address)
        .AddPair("selected", selected ? "true" : "false");
  };
  TvxJSONValue servers = TvxJSONValue::Array();
  for (const LBHost& host : Hosts) {
    servers.Add(server(host.Name, host.Address, host.Address == ChosenAddress));
  }
  if (Hosts.empty()) servers.Add(server("No servers found", "nothing", true));
  return TvxJSONValue::Object().AddPair("servers", std::move(servers));
}

TvxJSONValue GotoPayload(const std::string& Value) {
  return TvxJSONValue::Object().AddPair("goto", Value);
}

TvxJSONValue SettingsDocument(std::string_view Command, const std::string& Value,
                              const std::string& Context, std::optional<bool> AutoConnect) {
  TvxJSONValue document = TvxJSONValue::Object()
                              .AddPair("command", Command)
                              .AddPair("value", Value)
                              .AddPair("context", Context);
  if (AutoConnect) document.AddPair("autoconnect", *AutoConnect);
  return document;
}

namespace {

constexpr std::string_view kDigits = "0123456789";
// What a host name or an IPv4 address is made of.
constexpr std::string_view kHostNameCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-";
constexpr std::string_view kIPv6Characters = "0123456789abcdefABCDEF:.";

std::optional<uint16_t> ReadPort(std::string_view text) {
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of(kDigits) != std::string_view::npos) {
    return std::nullopt;
  }
  int value = 0;
  for (const char digit : text) value = value * 10 + (digit - '0');
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

TvxServerValue ReadServerValue(std::string_view Value) {
  if (Value.find(':') == std::string_view::npos) return {};
  std::string_view host, port;
  if (Value.starts_with('[')) {
    const size_t close = Value.find(']');
    if (close == std::string_view::npos) return {{}, "The IPv6 address needs its closing \"]\"."};
    host = Value.substr(1, close - 1);
    if (Value.substr(close + 1, 1) != ":") {
      return {{}, "Give the port after the address: [IPv6]:port."};
    }
    port = Value.substr(close + 2);
    if (host.empty()) return {{}, "The address is empty."};
    if (host.find_first_not_of(kIPv6Characters) != std::string_view::npos ||
        host.find(':') == std::string_view::npos) {
      return {{}, "The address in brackets is not an IPv6 address."};
    }
  } else {
    const size_t colon = Value.rfind(':');
    host = Value.substr(0, colon);
    port = Value.substr(colon + 1);
    if (host.empty()) return {{}, "The host name or address is empty."};
    if (host.find(':') != std::string_view::npos) {
      return {{}, "Put an IPv6 address in brackets: [IPv6]:port."};
    }
    if (host.find_first_not_of(kHostNameCharacters) != std::string_view::npos) {
      return {{}, "The host may hold only letters, digits, dots and hyphens."};
    }
  }
  if (port.empty()) return {{}, "The port is required: host:port."};
  const std::optional<uint16_t> number = ReadPort(port);
  if (!number) return {{}, "The port must be a number from 1 to 65535."};
  return {TvxTypedAddress{std::string(host), *number}, {}};
}

std::optional<bool> ReadAutoConnect(const TvxJSONValue& Settings, bool& WrongType) {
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
  for (const std::string_view command : {kCommandServer, kCommandSlide, kCommandSchedule}) {
    if (Payload->Find(command)) {
      return {std::string(command), GetJSONString(*Payload, command)};
    }
  }
  return {};
}

}  // namespace vx
