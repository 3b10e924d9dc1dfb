// A compiled PCRE2 pattern, the engine behind the command-line and picture-file
// patterns. A compiled pattern is read-only and may be shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vx {

// Raised for a pattern that does not compile and for a failed match run (not for "no match").
class EvxRegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum TvxRegexOption : uint32_t {
  kRegexCaseless = 1,   // ignore case
  kRegexMultiline = 2,  // ^ and $ also match at line breaks
  // The subject is UTF-8 and must be valid; \s, \w, \d, \X and \p see Unicode properties.
  kRegexUnicode = 4,
};

// One match: the offsets of the whole match and of each numbered group.
class TvxRegexMatch {
 public:
  TvxRegexMatch(std::string_view subject, std::vector<std::size_t> offsets)
      : FSubject(subject), FOffsets(std::move(offsets)) {}

  std::size_t Start() const { return FOffsets[0]; }
  std::size_t End() const { return FOffsets[1]; }
  // The text of group `number`; empty when the group took no part in the match.
  std::string_view Group(int number) const;
  // Where group `number` starts in the subject; empty when it took no part in the match.
  std::optional<std::size_t> GroupStart(int number) const;

 private:
  std::string_view FSubject;
  std::vector<std::size_t> FOffsets;  // start, end per group; SIZE_MAX when unset
};

class TvxRegex {
 public:
  // Compiles `pattern` as bytes (without kRegexUnicode any input matches without a validity
  // check).
  TvxRegex(std::string_view pattern, uint32_t options = 0);
  ~TvxRegex();
  TvxRegex(const TvxRegex&) = delete;
  TvxRegex& operator=(const TvxRegex&) = delete;

  // The number of a named group; raises EvxRegexError when the pattern has none of that name.
  int GroupNumber(const char* name) const;

  // The first match that starts at or after `offset`; look-behind may see text before it.
  std::optional<TvxRegexMatch> Find(std::string_view subject, std::size_t offset = 0) const;

  // Calls `each` with one match after the other, each starting where the last one ended,
  // until there is none or `each` returns false. An empty match ends the walk.
  void ForEach(std::string_view subject,
               const std::function<bool(const TvxRegexMatch&)>& each) const;

  // `subject` with every match replaced by `replacement`, taken as it is.
  std::string ReplaceAll(std::string_view subject, std::string_view replacement) const;

 private:
  struct Code;
  std::unique_ptr<Code> FCode;
};

}  // namespace vx
