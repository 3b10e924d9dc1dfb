/*
 * Looks up one member by name and converts it, answering a default when it is absent or of another
 * type. The versions taking a pointer answer null themselves and pass the rest to those taking a
 * reference. Integers and numeric booleans go through NumberToInt32, which throws for number text
 * it cannot convert whole.
 */
#include "uses/VX.JSONUtils.h"

#include <charconv>

namespace vx {
namespace {

int32_t NumberToInt32(const std::string& text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use: 12.0 and 1e3 leave a rest, and
  // 2147483648 is out of range, so all three throw.
  if (ec != std::errc() || ptr != end || text.empty())
    throw EvxConvertError("'" + text + "' is not a valid integer value");
  return value;
}

}  // namespace

std::string GetJSONString(const TvxJSONValue& object, std::string_view name) {
  const TvxJSONValue* member = object.Find(name);
  return member ? member->Text() : std::string();
}

int32_t GetJSONInteger(const TvxJSONValue& object, std::string_view name) {
  const TvxJSONValue* member = object.Find(name);
  return member && member->IsNumber() ? NumberToInt32(member->Text()) : 0;
}

bool GetJSONBoolean(const TvxJSONValue& object, std::string_view name) {
  const TvxJSONValue* member = object.Find(name);
  if (!member) return false;
  if (member->IsBoolean()) return member->AsBoolean();
  // 256 is 0x100 and gives false; 257 and -1 give true.
  if (member->IsNumber()) return (NumberToInt32(member->Text()) & 0xFF) != 0;
  return false;
}

std::string GetJSONString(const TvxJSONValue* object, std::string_view name) {
  return object ? GetJSONString(*object, name) : std::string();
}

int32_t GetJSONInteger(const TvxJSONValue* object, std::string_view name) {
  return object ? GetJSONInteger(*object, name) : 0;
}

bool GetJSONBoolean(const TvxJSONValue* object, std::string_view name) {
  return object && GetJSONBoolean(*object, name);
}

}  // namespace vx
