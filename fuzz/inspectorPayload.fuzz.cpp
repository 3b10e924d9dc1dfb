// What the inspector sends: any text is either refused or read into one choice whose
// server address, goto number and settings document hold up when read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plugin/VX.ESD.KeyActions.h"
#include "plugin/VX.ESD.ServerChoice.h"
#include "uses/VX.JSON.h"
#include "uses/VX.JSONUtils.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckServer(const std::string& Value) {
  const vx::TvxServerValue read = vx::ReadServerValue(Value);
  Check(read.Error.empty() || !read.Typed);
  if (!read.Typed) {
    // Without a colon the value names a discovered server and is never refused.
    if (Value.find(':') == std::string::npos) Check(read.Error.empty());
    return;
  }
  Check(!read.Typed->Host.empty() && read.Typed->Port >= 1);
  Check(read.Typed->Host.find_first_of("[]/ \t\r\n\"\\") == std::string::npos);
  // What is stored is what is shown, and it reads back as the same address.
  Check(read.Text == vx::FormatServerAddress(read.Typed->Host, read.Typed->Port));
  const vx::TvxServerValue again = vx::ReadServerValue(read.Text);
  Check(again.Typed && again.Typed->Host == read.Typed->Host &&
        again.Typed->Port == read.Typed->Port && again.Text == read.Text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vx::TvxJSONValue payload;
  try {
    payload = vx::ParseJSON(text);
  } catch (const vx::EvxJSONError&) {
    return 0;
  }
  const vx::TvxInspectorChoice choice = vx::ReadInspectorChoice(&payload);
  if (choice.Command.empty()) {
    Check(choice.Value.empty());
    return 0;
  }
  if (choice.Command == vx::kCommandServer) {
    CheckServer(choice.Value);
  } else if (vx::IsStorableGotoNumber(choice.Value)) {
    Check(vx::ParseGotoNumber(choice.Value).value_or(0) > 0);
  }
  bool wrongType = false;
  const auto autoConnect = vx::ReadAutoConnect(payload, wrongType);
  Check(!(autoConnect && wrongType));
  // The settings document the key stores reads back with the same command and value.
  const auto document = vx::ParseJSONObject(
      vx::WriteJSON(vx::SettingsDocument(choice.Command, choice.Value, "context", autoConnect)));
  Check(document.has_value());
  Check(vx::GetJSONString(*document, "command") == choice.Command);
  Check(vx::GetJSONString(*document, "value") == choice.Value);
  return 0;
}
