/*
 * Checks the helpers that read one member of a JSON object as text, integer or boolean. A missing
 * member, one of the wrong kind or a value that is no object gives the default: empty text, 0 or
 * false. A number that is not a plain 32-bit integer raises when read as integer or boolean.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "uses/VX.JSONUtils.h"

using vx::EvxConvertError;
using vx::GetJSONBoolean;
using vx::GetJSONInteger;
using vx::GetJSONString;
using vx::ParseJSON;
using vx::TvxJSONValue;

namespace {

const TvxJSONValue& Sample() {
  // Parsed once, on the first call; later calls return a reference to the same tree.
  static const TvxJSONValue sample = ParseJSON(R"({
    "str5": "5", "num5": 5, "dec": 1.50, "neg": -12, "zero": -0,
    "n256": 256, "n1": 1, "n2": 2, "n257": 257, "nNeg256": -256,
    "t": true, "f": false, "null": null, "obj": {"a": 1}, "arr": [1],
    "esc": "a\"b\u00e9", "empty": "",
    "dup": 1, "dup": 2,
    "max": 2147483647, "min": -2147483648,
    "frac": 1.5, "exp": 1e2, "expInt": 10E0, "big": 2147483648, "small": -2147483649,
    "dotZero": 5.0
  })");
  return sample;
}

}  // namespace

TEST(JSONUtils, ReadersTable) {
  struct Case {
    const char* name;
    std::string text;
    int32_t integer;
    bool boolean;
  };
  // A number is true if its lowest 8 bits are not all zero: 257 leaves 1, while 256, -256 and the
  // smallest int32_t leave 0. Text is given for strings and numbers only, so true reads as empty.
  static const Case kCases[] = {
      {"str5", "5", 0, false},  // a JSON string is no number
      {"num5", "5", 5, true},
      {"neg", "-12", -12, true},
      {"zero", "-0", 0, false},
      {"n256", "256", 256, false},  // the lowest 8 bits decide
      {"n1", "1", 1, true},
      {"n2", "2", 2, true},
      {"n257", "257", 257, true},
      {"nNeg256", "-256", -256, false},
      {"t", "", 0, true},
      {"f", "", 0, false},
      {"null", "", 0, false},
      {"obj", "", 0, false},
      {"arr", "", 0, false},
      {"esc", "a\"b\xC3\xA9", 0, false},
      {"empty", "", 0, false},
      {"dup", "1", 1, true},  // the first of two
      {"max", "2147483647", 2147483647, true},
      {"min", "-2147483648", INT32_MIN, false},
      {"missing", "", 0, false},
      {"STR5", "", 0, false},  // names match exactly
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetJSONString(Sample(), c.name), c.text);
    EXPECT_EQ(GetJSONInteger(Sample(), c.name), c.integer);
    EXPECT_EQ(GetJSONBoolean(Sample(), c.name), c.boolean);
  }
}

TEST(JSONUtils, MalformedNumbersRaise) {
  // The form counts as well as the value: 10E0 and 5.0 are whole numbers, yet they raise.
  // 2147483648 is one too large.
  for (const char* name : {"dec", "frac", "exp", "expInt", "big", "small", "dotZero"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(GetJSONString(Sample(), name).empty());  // the text still reads
    EXPECT_THROW(GetJSONInteger(Sample(), name), EvxConvertError);
    EXPECT_THROW(GetJSONBoolean(Sample(), name), EvxConvertError);
  }
  EXPECT_EQ(GetJSONString(Sample(), "dec"), "1.50");
}

TEST(JSONUtils, NoObjectAnswersDefaults) {
  // The last value is an array whose element has num5; the readers do not search inside it.
  for (const TvxJSONValue& value :
       {TvxJSONValue(), TvxJSONValue(5), TvxJSONValue("x"), ParseJSON(R"([{"num5":5}])")}) {
    EXPECT_EQ(GetJSONString(value, "num5"), "");
    EXPECT_EQ(GetJSONInteger(value, "num5"), 0);
    EXPECT_FALSE(GetJSONBoolean(value, "num5"));
  }
  const TvxJSONValue* none = nullptr;
  EXPECT_EQ(GetJSONString(none, "num5"), "");
  EXPECT_EQ(GetJSONInteger(none, "num5"), 0);
  EXPECT_FALSE(GetJSONBoolean(none, "t"));
  // Find gives a pointer that can be passed straight on, and a null one gives the defaults.
  EXPECT_EQ(GetJSONInteger(Sample().Find("obj"), "a"), 1);
  EXPECT_TRUE(GetJSONBoolean(&Sample(), "t"));
}
