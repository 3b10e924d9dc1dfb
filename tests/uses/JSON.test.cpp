/*
 * Checks the JSON tree from both ends: text parsed into it and written back, and values built in
 * code and then written. Members stay in a list in their order, duplicates included, and numbers
 * keep the text they were written with. ParseJSON throws on bad input where ParseJSONObject
 * returns no value, which is also its answer to valid JSON that is not an object. Limits on depth
 * and size are tested on both sides of the edge.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

#include "uses/VX.JSON.h"

using vx::EvxJSONError;
using vx::ParseJSON;
using vx::ParseJSONObject;
using vx::TvxJSONKind;
using vx::TvxJSONValue;
using vx::WriteJSON;

using namespace std::string_literals;

// Parse then write: compact, member order and duplicates kept, numbers as written.
TEST(JSON, RoundTripTable) {
  struct Case {
    std::string_view input, written;
  };
  static const Case kCases[] = {
      {R"({"a":1,"b":2,"a":3})", R"({"a":1,"b":2,"a":3})"},
      {R"( { "z" : 1.50 , "y" : [ 1e5, -0, 0.000, 1E-7, 123456789012345678901234567890 ] } )",
       R"({"z":1.50,"y":[1e5,-0,0.000,1E-7,123456789012345678901234567890]})"},
      {R"(["\"\\\/\b\f\n\r\t\u0001\u001f"])", R"(["\"\\/\b\f\n\r\t\u0001\u001f"])"},
      {R"(["\u00e9\u20ac\ud83d\ude00"])", "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]"},
      {"[\"\xC3\xA9\"]", "[\"\xC3\xA9\"]"},
      {R"({"":{"":[]}})", R"({"":{"":[]}})"},
      {R"([true,false,null,{},[]])", R"([true,false,null,{},[]])"},
      {R"("text")", R"("text")"},
      {"7", "7"},
      {R"({"a\u0000b":"x\u0000y"})", R"({"a\u0000b":"x\u0000y"})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(WriteJSON(ParseJSON(c.input)), c.written);
  }
}

TEST(JSON, TreeKeepsOrderKindsAndFirstDuplicateWins) {
  const TvxJSONValue v = ParseJSON(R"({"n":1.50,"s":"1.50","d":1,"d":2,"o":{"k":[true,null]}})");
  ASSERT_TRUE(v.IsObject());
  ASSERT_EQ(v.Members().size(), 5u);
  EXPECT_EQ(v.Members()[2].first, "d");
  EXPECT_EQ(v.Members()[3].first, "d");
  // Both members named d are kept, but Find stops at the first, whose value is 1.
  EXPECT_EQ(v.Find("d")->Text(), "1");
  EXPECT_EQ(v.Find("missing"), nullptr);
  EXPECT_EQ(v.Find("D"), nullptr);

  const TvxJSONValue& n = *v.Find("n");
  const TvxJSONValue& s = *v.Find("s");
  EXPECT_TRUE(n.IsNumber());
  EXPECT_TRUE(s.IsString());
  EXPECT_EQ(n.Text(), "1.50");
  EXPECT_EQ(s.Text(), "1.50");
  // The two hold the same text, so the kind must count in the comparison.
  EXPECT_FALSE(n == s);

  const auto& items = v.Find("o")->Find("k")->Items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].AsBoolean());
  EXPECT_TRUE(items[1].IsNull());
  // Accessors of the wrong kind answer empty.
  EXPECT_TRUE(n.Items().empty());
  EXPECT_TRUE(n.Members().empty());
  EXPECT_EQ(n.Find("x"), nullptr);
  EXPECT_EQ(items[0].Text(), "");
  EXPECT_FALSE(n.AsBoolean());
}

TEST(JSON, MalformedInputRaises) {
  static const std::string_view kCases[] = {
      "",
      "   ",
      "{",
      "[1,]",
      R"({"a":1,})",
      "{'a':1}",
      "{a:1}",
      "01",
      "1.",
      ".5",
      "+1",
      "NaN",
      "tru",
      "[1] [2]",
      "{} x",
      "[1 // c\n]",
      "\"\x80\"",          // invalid UTF-8
      "\"\xED\xA0\x80\"",  // encoded surrogate
      R"(["\ud800"])",     // lone surrogate escape
      R"(["\x"])",
      "\"a\nb\"",  // raw control character
  };
  for (std::string_view input : kCases) {
    // PrintToString escapes the raw bytes, so a failing case can be read in the trace.
    SCOPED_TRACE(testing::PrintToString(std::string(input)));
    EXPECT_THROW(ParseJSON(input), EvxJSONError);
    EXPECT_FALSE(ParseJSONObject(input).has_value());
  }
  // A NUL inside the text is not the end of it.
  EXPECT_THROW(ParseJSON("{}\0{}"s), EvxJSONError);
}

TEST(JSON, DepthCap) {
  // Builds arrays inside one another: a depth of 3 gives [[[]]]. The innermost empty array counts
  // as a level.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NO_THROW(ParseJSON(nested(vx::kJSONMaxDepth)));
  EXPECT_THROW(ParseJSON(nested(vx::kJSONMaxDepth + 1)), EvxJSONError);
  EXPECT_NO_THROW(ParseJSON(nested(3), 3));
  EXPECT_THROW(ParseJSON(nested(4), 3), EvxJSONError);
  // Objects count as levels too: three are nested here and two are allowed.
  EXPECT_THROW(ParseJSON(R"({"a":{"b":{"c":1}}})", 2), EvxJSONError);
  // No caller can ask for a depth that the recursive tree could not survive.
  EXPECT_THROW(ParseJSON(nested(100000), std::size_t(-1)), EvxJSONError);
  // A requested depth above the ceiling is cut down to it, and text nested exactly that deep still
  // parses.
  EXPECT_NO_THROW(ParseJSON(nested(vx::kJSONDepthCeiling), std::size_t(-1)));
}

TEST(JSON, HugeInputRefused) {
  // The brackets and quotes bring the text to four bytes more than kJSONMaxSize.
  std::string huge = "[\"" + std::string(vx::kJSONMaxSize, 'x') + "\"]";
  EXPECT_THROW(ParseJSON(huge), EvxJSONError);
  EXPECT_FALSE(ParseJSONObject(huge).has_value());
  // Long strings within the limit arrive whole, escapes and all, across the parser's buffers.
  std::string longText;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    // Each round adds 10 bytes of source that decode to 5, so 200000 bytes must arrive as 100000.
    // The same text serves as name and as value.
    longText += "ab\\n\\u00e9";
    expected += "ab\n\xC3\xA9";
  }
  const TvxJSONValue v = ParseJSON("{\"" + longText + "\":\"" + longText + "\"}");
  ASSERT_EQ(v.Members().size(), 1u);
  EXPECT_EQ(v.Members()[0].first, expected);
  EXPECT_EQ(v.Members()[0].second.Text(), expected);
}

TEST(JSON, ParseJSONObjectWantsAnObject) {
  for (std::string_view input : {"[]", "1", "\"{}\"", "null", "true"}) {
    SCOPED_TRACE(input);
    // The text is valid JSON, so the missing result below comes from the kind of the value and not
    // from a parse error.
    EXPECT_NO_THROW(ParseJSON(input));
    EXPECT_FALSE(ParseJSONObject(input).has_value());
  }
  const auto object = ParseJSONObject(R"({"event":"keyDown"})");
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->Find("event")->Text(), "keyDown");
}

TEST(JSON, BuiltValuesWriteTheirNaturalText) {
  TvxJSONValue o = TvxJSONValue::Object();
  // AddPair returns the object it was called on, so the whole chain fills o. The smallest int64_t
  // is written as a subtraction because its digits without the sign do not fit the type.
  o.AddPair("i", 42)
      .AddPair("neg", -7)
      .AddPair("big", int64_t{-9223372036854775807 - 1})
      .AddPair("ubig", uint64_t{18446744073709551615u})
      .AddPair("u", 3u)
      .AddPair("d", 0.1)
      .AddPair("half", 2.5)
      .AddPair("whole", 3.0)
      .AddPair("tiny", 1e-300)
      .AddPair("nan", std::nan(""))
      .AddPair("t", true)
      .AddPair("null", nullptr)
      .AddPair("s", "a\"b")
      .AddPair("sv", std::string_view("\x01"))
      .AddPair("n", TvxJSONValue::Number("1.50"));
  TvxJSONValue list = TvxJSONValue::Array();
  list.Add(1);
  // Add returns the new element, not the list, so the pair goes into the inner object.
  list.Add(TvxJSONValue::Object()).AddPair("x", "y");
  o.AddPair("list", std::move(list));
  // 3.0 is written as 3. NaN has no form in JSON and becomes null.
  EXPECT_EQ(WriteJSON(o),
            R"({"i":42,"neg":-7,"big":-9223372036854775808,"ubig":18446744073709551615,"u":3,)"
            R"("d":0.1,"half":2.5,"whole":3,"tiny":1e-300,"nan":null,"t":true,"null":null,)"
            R"("s":"a\"b","sv":"\u0001","n":1.50,"list":[1,{"x":"y"}]})");
  // Equality compares kinds, so the built tree must already hold null in place of NaN.
  EXPECT_EQ(ParseJSON(WriteJSON(o)), o);
}

TEST(JSON, MisuseRaises) {
  // Number wants the exact text of one JSON number. Even a space at either end is refused, though
  // ParseJSON accepts spaces around a value.
  for (std::string text : {"", "1.", "01", " 1", "1 ", "abc", "1,2", "\"1\"", "[1]", "NaN"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(TvxJSONValue::Number(text), EvxJSONError);
  }
  EXPECT_EQ(TvxJSONValue::Number("-0.5e+3").Text(), "-0.5e+3");
  TvxJSONValue s("x");
  EXPECT_THROW(s.Add(1), EvxJSONError);
  EXPECT_THROW(s.AddPair("a", 1), EvxJSONError);
  EXPECT_THROW(TvxJSONValue::Object().Add(1), EvxJSONError);
  EXPECT_THROW(TvxJSONValue::Array().AddPair("a", 1), EvxJSONError);
  // The cast picks the text constructor; a bare nullptr makes a JSON null instead.
  EXPECT_EQ(TvxJSONValue(static_cast<const char*>(nullptr)).Text(), "");
}

TEST(JSON, EqualityAndCopies) {
  const TvxJSONValue a = ParseJSON(R"({"a":[1,"x"],"b":null})");
  TvxJSONValue b = a;
  EXPECT_EQ(a, b);
  // Changes the copy only. If the two shared their nodes, a would gain the element too and still
  // be equal.
  b.Find("a")->Add(2);
  EXPECT_FALSE(a == b);
  // Member order is part of equality, so the same pairs in another order make a different value.
  EXPECT_FALSE(ParseJSON(R"({"a":1,"b":2})") == ParseJSON(R"({"b":2,"a":1})"));
  EXPECT_FALSE(ParseJSON("1") == ParseJSON("\"1\""));
  EXPECT_FALSE(ParseJSON("true") == ParseJSON("false"));
  EXPECT_EQ(ParseJSON("null"), TvxJSONValue());
  TvxJSONValue moved = std::move(b);
  // The elements 1 and "x" from the text, plus the 2 added to b before the move.
  EXPECT_EQ(moved.Find("a")->Items().size(), 3u);
  EXPECT_EQ(moved.Kind(), TvxJSONKind::Object);
}
