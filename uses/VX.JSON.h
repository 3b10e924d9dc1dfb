// The JSON layer every part reads and writes through. Built on Boost.JSON's SAX
// parser so that members keep their order, the first of two equal names wins
// on lookup, and numbers keep the text they were written with.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx {

class TvxJSONValue;
namespace detail {
class TvxJSONBuilder;
}
using TvxJSONMember = std::pair<std::string, TvxJSONValue>;

enum class TvxJSONKind { Null, Boolean, Number, String, Array, Object };

// Raised for malformed, too deep or too large input.
class EvxJSONError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TvxJSONValue {
 public:
  TvxJSONValue();  // null
  TvxJSONValue(std::nullptr_t);
  TvxJSONValue(bool value);
  TvxJSONValue(int value);
  TvxJSONValue(unsigned value);
  TvxJSONValue(int64_t value);
  TvxJSONValue(uint64_t value);
  TvxJSONValue(double value);      // shortest text that reads back; NaN and infinities give null
  TvxJSONValue(const char* text);  // string
  TvxJSONValue(std::string text);  // string
  TvxJSONValue(std::string_view text);  // string
  // A number with the given text, which must be a JSON number (else EvxJSONError).
  static TvxJSONValue Number(std::string text);
  static TvxJSONValue Array();
  static TvxJSONValue Object();

  TvxJSONValue(const TvxJSONValue&);
  TvxJSONValue(TvxJSONValue&&) noexcept;
  TvxJSONValue& operator=(const TvxJSONValue&);
  TvxJSONValue& operator=(TvxJSONValue&&) noexcept;
  ~TvxJSONValue();

  TvxJSONKind Kind() const { return FKind; }
  bool IsNull() const { return FKind == TvxJSONKind::Null; }
  bool IsBoolean() const { return FKind == TvxJSONKind::Boolean; }
  bool IsNumber() const { return FKind == TvxJSONKind::Number; }
  bool IsString() const { return FKind == TvxJSONKind::String; }
  bool IsArray() const { return FKind == TvxJSONKind::Array; }
  bool IsObject() const { return FKind == TvxJSONKind::Object; }

  bool AsBoolean() const;           // false unless a JSON true
  const std::string& Text() const;  // a string's value, a number's text, else empty

  // Arrays.
  const std::vector<TvxJSONValue>& Items() const;  // empty unless an array
  TvxJSONValue& Add(TvxJSONValue item);  // appends; the value must be an array (else EvxJSONError)

  // Objects: members in insertion order.
  const std::vector<TvxJSONMember>& Members() const;      // empty unless an object
  const TvxJSONValue* Find(std::string_view name) const;  // first member of that name
  TvxJSONValue* Find(std::string_view name);
  // Appends a member (duplicates kept, as parsed input may have them); returns *this.
  // The value must be an object (else EvxJSONError).
  TvxJSONValue& AddPair(std::string name, TvxJSONValue value);

  // Same kind and content; numbers compare by their text, members in order.
  bool operator==(const TvxJSONValue& other) const;

 private:
  friend class detail::TvxJSONBuilder;

  TvxJSONKind FKind = TvxJSONKind::Null;
  bool FBoolean = false;
  std::string FText;
  std::vector<TvxJSONValue> FItems;
  std::vector<TvxJSONMember> FMembers;
};

// A counted wrapper of a JSON value (VX.InterfaceObjectWrapper) makes an empty object by default.
std::unique_ptr<TvxJSONValue> MakeDefaultObject(TvxJSONValue*);

// Limits for parsing outside input. A larger maxDepth is lowered to kJSONDepthCeiling, since
// the tree is freed and written recursively.
inline constexpr std::size_t kJSONMaxDepth = 64;
inline constexpr std::size_t kJSONDepthCeiling = 256;
inline constexpr std::size_t kJSONMaxSize = 8 * 1024 * 1024;  // bytes of one JSON text

// Parses one JSON text (strict: no comments, no trailing commas, valid UTF-8, nothing after
// the value). Raises EvxJSONError for malformed, too deep or too large input.
TvxJSONValue ParseJSON(std::string_view text, std::size_t maxDepth = kJSONMaxDepth);

// Parses one JSON text that must be an object; empty when it is not, or is malformed.
std::optional<TvxJSONValue> ParseJSONObject(std::string_view text,
                                            std::size_t maxDepth = kJSONMaxDepth);

// The length of the one JSON text that starts `text`, up to its last character: what the host
// wrote when more text follows it. Empty when `text` does not start with a well-formed value.
std::optional<std::size_t> LeadingJSONLength(std::string_view text,
                                             std::size_t maxDepth = kJSONMaxDepth);

// Compact output in member order; strings escaped as UTF-8 JSON.
std::string WriteJSON(const TvxJSONValue& value);

}  // namespace vx
