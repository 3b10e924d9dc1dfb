// Outside input through the JSON layer: parsing never crashes, and what it accepts writes out
// as text that parses back to the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "uses/VX.JSON.h"
#include "uses/VX.JSONUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vx::TvxJSONValue value;
  try {
    value = vx::ParseJSON(text);
  } catch (const vx::EvxJSONError&) {
    return 0;
  }
  if (!(vx::ParseJSON(vx::WriteJSON(value)) == value)) std::abort();
  for (const auto& [name, member] : value.Members()) {
    vx::GetJSONString(value, name);
    try {
      vx::GetJSONInteger(value, name);
      vx::GetJSONBoolean(value, name);
    } catch (const vx::EvxConvertError&) {
    }
  }
  return 0;
}
