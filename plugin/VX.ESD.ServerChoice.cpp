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
                              const std::string& Context) {
  return TvxJSONValue::Object()
      .AddPair("command", Command)
      .AddPair("value", Value)
      .AddPair("context", Context);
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
