/*
 * Turns JSON text into a TvxJSONValue tree and a tree back into text. Parsing feeds Boost.JSON's
 * parser in one call; its events reach TvxJSONBuilder, which keeps the open containers on a stack
 * and leaves the finished tree in Root. Bad input comes back from TryParseJSON as an empty result,
 * which ParseJSON turns into an exception and ParseJSONObject passes on as empty. Writing walks
 * the tree recursively, copying number text unchanged and escaping strings through one shared
 * serializer.
 */
#include "uses/VX.JSON.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/serializer.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace vx {

namespace detail {

// SAX handler that builds the tree. Strings, keys and numbers may arrive in parts; each is
// gathered whole before its value is made, so a number keeps its exact text.
class TvxJSONBuilder {
 public:
  // The builder sets no limits of its own: TryParseJSON and LeadingJSONLength bound the input by
  // kJSONMaxSize before parsing.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

  TvxJSONValue Root;

  static TvxJSONValue MakeNumber(std::string text) {
    TvxJSONValue value;
    value.FKind = TvxJSONKind::Number;
    value.FText = std::move(text);
    return value;
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_array_begin(error_code&) { return Open(TvxJSONValue::Array()); }
  bool on_array_end(std::size_t, error_code&) { return Close(); }
  bool on_object_begin(error_code&) { return Open(TvxJSONValue::Object()); }
  bool on_object_end(std::size_t, error_code&) { return Close(); }

  bool on_string_part(string_view s, std::size_t, error_code&) { return Append(FText, s); }
  bool on_string(string_view s, std::size_t, error_code&) {
    Append(FText, s);
    return Put(TvxJSONValue(TakeText()));
  }
  bool on_key_part(string_view s, std::size_t, error_code&) { return Append(FKey, s); }
  // The finished name waits in FKey until its value arrives: Put uses it up, or Open stores it
  // with the container.
  bool on_key(string_view s, std::size_t, error_code&) { return Append(FKey, s); }

  bool on_number_part(string_view s, error_code&) { return Append(FText, s); }
  // The converted number is ignored and only the text is kept, so 1.50 stays "1.50" and long digit
  // runs lose nothing.
  bool on_int64(int64_t, string_view s, error_code&) { return PutNumber(s); }
  bool on_uint64(uint64_t, string_view s, error_code&) { return PutNumber(s); }
  bool on_double(double, string_view s, error_code&) { return PutNumber(s); }

  bool on_bool(bool b, error_code&) { return Put(TvxJSONValue(b)); }
  bool on_null(error_code&) { return Put(TvxJSONValue()); }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  struct Frame {
    TvxJSONValue Value;
    std::string Key;  // the name this container gets in its parent object
  };

  static bool Append(std::string& target, string_view s) {
    target.append(s.data(), s.size());
    return true;
  }

  // A moved-from string has unspecified content, so FText is cleared by hand before the next
  // string or number is appended to it.
  std::string TakeText() {
    std::string text = std::move(FText);
    FText.clear();
    return text;
  }

  bool PutNumber(string_view s) {
    Append(FText, s);
    return Put(MakeNumber(TakeText()));
  }

  // Parks the container with its own name, freeing FKey for the names inside it. For {"a":{"b":1}}
  // the inner object is stored with Key "a"; "b" then goes through FKey, and Close puts "a" back
  // before adding the inner object to the outer one.
  bool Open(TvxJSONValue container) {
    FStack.push_back(Frame{std::move(container), std::move(FKey)});
    FKey.clear();
    return true;
  }

  bool Close() {
    // The frame leaves the stack first, because Put takes the top of the stack as the parent.
    Frame frame = std::move(FStack.back());
    FStack.pop_back();
    FKey = std::move(frame.Key);
    return Put(std::move(frame.Value));
  }

  bool Put(TvxJSONValue value) {
    if (FStack.empty()) {
      Root = std::move(value);
      return true;
    }
    TvxJSONValue& parent = FStack.back().Value;
    if (parent.FKind == TvxJSONKind::Array) {
      parent.FItems.push_back(std::move(value));
    } else {
      // No check for an equal name: repeated members stay in input order, and Find answers the
      // first.
      parent.FMembers.emplace_back(std::move(FKey), std::move(value));
      FKey.clear();
    }
    return true;
  }

  std::vector<Frame> FStack;
  std::string FKey;
  std::string FText;
};

}  // namespace detail

namespace {

const std::string kEmptyText;
const std::vector<TvxJSONValue> kNoItems;
const std::vector<TvxJSONMember> kNoMembers;

template <class T>
std::string IntegerText(T value) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters. to_chars writes no
  // terminator, so the length comes from result.ptr.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Appends the text quoted and escaped. The serializer hands out at most 512 bytes per read, so
// longer output takes several rounds.
void WriteString(boost::json::serializer& serializer, std::string_view text, std::string& out) {
  serializer.reset(boost::json::string_view(text.data(), text.size()));
  char buffer[512];
  while (!serializer.done()) {
    const boost::json::string_view part = serializer.read(buffer);
    out.append(part.data(), part.size());
  }
}

// Calls itself for each array item or member value, so stack use grows with nesting. The
// serializer is reset for each string, which lets all levels share it.
void WriteValue(boost::json::serializer& serializer, const TvxJSONValue& value, std::string& out) {
  switch (value.Kind()) {
    case TvxJSONKind::Null:
      out += "null";
      break;
    case TvxJSONKind::Boolean:
      out += value.AsBoolean() ? "true" : "false";
      break;
    case TvxJSONKind::Number:
      // Copied without a check: the code that makes a number must have ensured that its text is
      // valid JSON.
      out += value.Text();
      break;
    case TvxJSONKind::String:
      WriteString(serializer, value.Text(), out);
      break;
    case TvxJSONKind::Array: {
      out += '[';
      bool first = true;
      for (const TvxJSONValue& item : value.Items()) {
        if (!first) out += ',';
        first = false;
        WriteValue(serializer, item, out);
      }
      out += ']';
      break;
    }
    case TvxJSONKind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.Members()) {
        if (!first) out += ',';
        first = false;
        WriteString(serializer, name, out);
        out += ':';
        WriteValue(serializer, member, out);
      }
      out += '}';
      break;
    }
  }
}

bool IsJSONWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

TvxJSONValue::TvxJSONValue() = default;
TvxJSONValue::TvxJSONValue(std::nullptr_t) {}
TvxJSONValue::TvxJSONValue(bool value) : FKind(TvxJSONKind::Boolean), FBoolean(value) {}
TvxJSONValue::TvxJSONValue(int value) : FKind(TvxJSONKind::Number), FText(IntegerText(value)) {}
TvxJSONValue::TvxJSONValue(unsigned value)
    : FKind(TvxJSONKind::Number), FText(IntegerText(value)) {}
TvxJSONValue::TvxJSONValue(int64_t value) : FKind(TvxJSONKind::Number), FText(IntegerText(value)) {}
TvxJSONValue::TvxJSONValue(uint64_t value)
    : FKind(TvxJSONKind::Number), FText(IntegerText(value)) {}

TvxJSONValue::TvxJSONValue(double value) {
  if (!std::isfinite(value)) return;  // JSON has no text for these
  char buffer[32];
  // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308, so
  // the buffer suffices.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  FKind = TvxJSONKind::Number;
  FText.assign(buffer, result.ptr);
}

// A null pointer gives an empty string value, not a JSON null.
TvxJSONValue::TvxJSONValue(const char* text)
    : FKind(TvxJSONKind::String), FText(text ? text : "") {}
TvxJSONValue::TvxJSONValue(std::string text) : FKind(TvxJSONKind::String), FText(std::move(text)) {}
TvxJSONValue::TvxJSONValue(std::string_view text) : FKind(TvxJSONKind::String), FText(text) {}

TvxJSONValue TvxJSONValue::Number(std::string text) {
  // The text is written out as it stands, so it must be exactly one JSON number.
  TvxJSONValue parsed = ParseJSON(text, 1);
  // Malformed text has already thrown in ParseJSON. The parser accepts white space around the
  // value, which the comparison catches: " 1" parses to the text "1" and is refused.
  if (!parsed.IsNumber() || parsed.FText != text)
    throw EvxJSONError("not a JSON number: \"" + text + "\"");
  return parsed;
}

TvxJSONValue TvxJSONValue::Array() {
  TvxJSONValue value;
  value.FKind = TvxJSONKind::Array;
  return value;
}

TvxJSONValue TvxJSONValue::Object() {
  TvxJSONValue value;
  value.FKind = TvxJSONKind::Object;
  return value;
}

TvxJSONValue::TvxJSONValue(const TvxJSONValue&) = default;
// A move takes the text and children but copies the kind, so a moved-from array still reports
// Array, now with no items.
TvxJSONValue::TvxJSONValue(TvxJSONValue&&) noexcept = default;
TvxJSONValue& TvxJSONValue::operator=(const TvxJSONValue&) = default;
TvxJSONValue& TvxJSONValue::operator=(TvxJSONValue&&) noexcept = default;
TvxJSONValue::~TvxJSONValue() = default;

bool TvxJSONValue::AsBoolean() const {
  return FKind == TvxJSONKind::Boolean && FBoolean;
}

const std::string& TvxJSONValue::Text() const {
  return FKind == TvxJSONKind::String || FKind == TvxJSONKind::Number ? FText : kEmptyText;
}

const std::vector<TvxJSONValue>& TvxJSONValue::Items() const {
  return FKind == TvxJSONKind::Array ? FItems : kNoItems;
}

// The returned reference lasts only until FItems next reallocates, which a later Add may cause.
TvxJSONValue& TvxJSONValue::Add(TvxJSONValue item) {
  if (FKind != TvxJSONKind::Array) throw EvxJSONError("Add on a JSON value that is not an array");
  FItems.push_back(std::move(item));
  return FItems.back();
}

const std::vector<TvxJSONMember>& TvxJSONValue::Members() const {
  return FKind == TvxJSONKind::Object ? FMembers : kNoMembers;
}

// Linear search. A non-object shows no members and so gives null; a found pointer may dangle after
// the next AddPair.
const TvxJSONValue* TvxJSONValue::Find(std::string_view name) const {
  for (const auto& member : Members())
    if (member.first == name) return &member.second;
  return nullptr;
}

TvxJSONValue* TvxJSONValue::Find(std::string_view name) {
  return const_cast<TvxJSONValue*>(std::as_const(*this).Find(name));
}

TvxJSONValue& TvxJSONValue::AddPair(std::string name, TvxJSONValue value) {
  if (FKind != TvxJSONKind::Object)
    throw EvxJSONError("AddPair on a JSON value that is not an object");
  FMembers.emplace_back(std::move(name), std::move(value));
  return *this;
}

bool TvxJSONValue::operator==(const TvxJSONValue& other) const {
  if (FKind != other.FKind) return false;
  switch (FKind) {
    case TvxJSONKind::Null:
      return true;
    case TvxJSONKind::Boolean:
      return FBoolean == other.FBoolean;
    case TvxJSONKind::Number:
    case TvxJSONKind::String:
      // No numeric comparison: 1 and 1.0 are unequal.
      return FText == other.FText;
    case TvxJSONKind::Array:
      return FItems == other.FItems;
    case TvxJSONKind::Object:
      return FMembers == other.FMembers;
  }
  return false;
}

// The pointer is never read; its type alone selects this overload.
std::unique_ptr<TvxJSONValue> MakeDefaultObject(TvxJSONValue*) {
  return std::make_unique<TvxJSONValue>(TvxJSONValue::Object());
}

namespace {

// The parse itself; an expected failure (bad input from a peer) is an empty result with the
// reason, so that readers of untrusted lines throw nothing for them.
std::optional<TvxJSONValue> TryParseJSON(std::string_view text, std::size_t maxDepth,
                                         std::string* error) {
  if (text.size() > kJSONMaxSize) {
    if (error) *error = "JSON text of " + std::to_string(text.size()) + " bytes is too large";
    return std::nullopt;
  }
  boost::json::parse_options options;
  // A caller asking for depth 1000 gets 256.
  options.max_depth = std::min(maxDepth, kJSONDepthCeiling);
  boost::json::basic_parser<detail::TvxJSONBuilder> parser(options);
  boost::json::error_code ec;
  // The false says that no more input follows, so text that ends inside a value is an error
  // instead of a pause.
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  // The parser stops after one complete value; anything but white space after it is an error.
  if (ec || used != text.size()) {
    // For "1 x" the parser stops without an error at offset 2, and the reason is "text after the
    // value".
    if (error) {
      *error = "invalid JSON at offset " + std::to_string(used) + ": " +
               (ec ? ec.message() : std::string("text after the value"));
    }
    return std::nullopt;
  }
  return std::move(parser.handler().Root);
}

}  // namespace

TvxJSONValue ParseJSON(std::string_view text, std::size_t maxDepth) {
  std::string error;
  auto value = TryParseJSON(text, maxDepth, &error);
  if (!value) throw EvxJSONError(error);
  return std::move(*value);
}

std::optional<TvxJSONValue> ParseJSONObject(std::string_view text, std::size_t maxDepth) {
  auto value = TryParseJSON(text, maxDepth, nullptr);
  if (value && value->IsObject()) return value;
  return std::nullopt;
}

std::optional<std::size_t> LeadingJSONLength(std::string_view text, std::size_t maxDepth) {
  boost::json::parse_options options;
  options.max_depth = std::min(maxDepth, kJSONDepthCeiling);
  boost::json::basic_parser<detail::TvxJSONBuilder> parser(options);
  boost::json::error_code ec;
  // Longer text is clipped to the size limit rather than refused, since text after the value is
  // expected here.
  std::size_t used = parser.write_some(false, text.data(), std::min(text.size(), kJSONMaxSize), ec);
  if (ec || !parser.done()) return std::nullopt;
  // The parser also takes the white space after the value.
  while (used > 0 && IsJSONWhiteSpace(text[used - 1])) --used;
  // Trimming stops at the value, whose last character is never white space: for {"a":1} followed
  // by two spaces and x, used goes from 9 to 7.
  return used;
}

std::string WriteJSON(const TvxJSONValue& value) {
  boost::json::serializer serializer;
  std::string out;
  WriteValue(serializer, value, out);
  return out;
}

}  // namespace vx
