// Readers of one member of a JSON object, tolerant of absent members and wrong types. The
// name is matched exactly; of several members with that name the first counts.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "uses/VX.JSON.h"

namespace vx {

// Raised when a number's text is not a plain decimal 32-bit integer.
class EvxConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A string's value, a number's text as written; "" otherwise (also for a non-object).
std::string GetJSONString(const TvxJSONValue& object, std::string_view name);
// A number as a 32-bit integer (EvxConvertError when it is not one); 0 otherwise.
int32_t GetJSONInteger(const TvxJSONValue& object, std::string_view name);
// true or false as they are; a number (converted as above) is true when its lowest 8 bits
// are not all 0; false otherwise.
bool GetJSONBoolean(const TvxJSONValue& object, std::string_view name);

// The same for an object that may be missing (null answers the default).
std::string GetJSONString(const TvxJSONValue* object, std::string_view name);
int32_t GetJSONInteger(const TvxJSONValue* object, std::string_view name);
bool GetJSONBoolean(const TvxJSONValue* object, std::string_view name);

}  // namespace vx
