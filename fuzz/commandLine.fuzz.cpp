// The host's command line with any -info document: reading never crashes, and a well-formed
// JSON object or array after -info arrives whole, wherever its hyphens stand. An input that
// starts with 0x01 is read as a whole command line instead.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/VX.ESD.Init.h"
#include "uses/VX.JSON.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  if (!input.empty() && input[0] == '\x01') {
    try {
      vx::TvxESDInit::GetStartOptions(vx::TvxESDInit::ParseCommandLine(input.substr(1)));
    } catch (const vx::EvxDuplicateOption&) {
    }
    return 0;
  }

  const std::vector<std::string> arguments = {
      "-port",          "28196",          "-pluginUUID", "5B0D27A1C3",
      "-registerEvent", "registerPlugin", "-info",       input};
  // What the document is once the backslashes have turned into quotes.
  std::string document = input;
  for (char& c : document) {
    if (c == '\\') c = '"';
  }
  const bool whole = !document.empty() && (document[0] == '{' || document[0] == '[') &&
                     vx::LeadingJSONLength(document) == document.size();
  vx::TvxOptionTable options;
  try {
    options = vx::TvxESDInit::ParseCommandLine(vx::TvxESDInit::ReadCommandLine(arguments));
  } catch (const vx::EvxDuplicateOption&) {
    if (whole) std::abort();
    return 0;
  }
  const auto start = vx::TvxESDInit::GetStartOptions(options);
  if (whole && (!start || start->Info != document || start->Port != 28196 ||
                start->PluginUUID != "5B0D27A1C3" || start->RegisterEvent != "registerPlugin")) {
    std::abort();
  }
  return 0;
}
