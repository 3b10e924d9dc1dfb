/*
 * Wraps PCRE2's 8-bit interface for searching, walking and replacing. The constructor compiles the
 * pattern once. Find and ForEach each create match data of their own per call, and ReplaceAll
 * leaves that to PCRE2, so a run changes nothing in the object. A match carries a copy of the
 * offsets but only a view of the subject, whose characters must outlive it. PCRE2's error codes
 * become EvxRegexError, while "no match" is an ordinary result.
 */
#include "plugin/VX.ESD.Regex.h"

// Must come before pcre2.h, which uses it to map the generic names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>

namespace vx {
namespace {

std::string ErrorText(int code) {
  PCRE2_UCHAR buffer[256];
  // Negative for a code PCRE2 does not know or a text too long for the buffer; the bare number is
  // given then.
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0)
    return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

}  // namespace

// Owns the compiled pattern. It is also destroyed with a null pattern when compiling fails, which
// pcre2_code_free accepts.
struct TvxRegex::Code {
  pcre2_code* pattern = nullptr;
  ~Code() { pcre2_code_free(pattern); }
};

std::string_view TvxRegexMatch::Group(int number) const {
  const std::size_t index = static_cast<std::size_t>(number) * 2;
  // With three pairs there are six offsets: group 2 reads entries 4 and 5, while group 3 would
  // need entry 7 and gives an empty view. A negative number wraps in the index above but is turned
  // away here before any access.
  if (number < 0 || index + 1 >= FOffsets.size()) return {};
  const std::size_t start = FOffsets[index];
  const std::size_t end = FOffsets[index + 1];
  // A \K inside a look-around can put the start behind the end, which would wrap the length below.
  if (start == PCRE2_UNSET || end < start) return {};
  return FSubject.substr(start, end - start);
}

std::optional<std::size_t> TvxRegexMatch::GroupStart(int number) const {
  const std::size_t index = static_cast<std::size_t>(number) * 2;
  if (number < 0 || index + 1 >= FOffsets.size() || FOffsets[index] == PCRE2_UNSET) {
    return std::nullopt;
  }
  return FOffsets[index];
}

TvxRegex::TvxRegex(std::string_view pattern, uint32_t options) : FCode(std::make_unique<Code>()) {
  uint32_t flags = 0;
  if (options & kRegexCaseless) flags |= PCRE2_CASELESS;
  if (options & kRegexMultiline) flags |= PCRE2_MULTILINE;
  if (options & kRegexUnicode) flags |= PCRE2_UTF | PCRE2_UCP;
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  FCode->pattern = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                 flags, &errorCode, &errorOffset, nullptr);
  if (!FCode->pattern) {
    throw EvxRegexError("Pattern error at " + std::to_string(errorOffset) + ": " +
                        ErrorText(errorCode));
  }
}

// Defaulted here because the unique_ptr can delete Code only where the struct is complete.
TvxRegex::~TvxRegex() = default;

int TvxRegex::GroupNumber(const char* name) const {
  const int number =
      pcre2_substring_number_from_name(FCode->pattern, reinterpret_cast<PCRE2_SPTR>(name));
  if (number < 0) throw EvxRegexError(std::string("No group named ") + name);
  return number;
}

std::optional<TvxRegexMatch> TvxRegex::Find(std::string_view subject, std::size_t offset) const {
  // An offset equal to the size is still run, since a pattern may match empty at the end.
  if (offset > subject.size()) return std::nullopt;
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(FCode->pattern, nullptr));
  if (!data) throw std::bad_alloc();
  // The whole subject goes in with an offset, not a cut-off tail, so ^ keeps its meaning and the
  // offsets count from the subject's start.
  const int result = pcre2_match(FCode->pattern, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                 subject.size(), offset, 0, data.get(), nullptr);
  if (result == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (result < 0) throw EvxRegexError("Match error: " + ErrorText(result));
  // One pair for the whole match plus one per group in the pattern, whether or not the group took
  // part; unused ones hold PCRE2_UNSET.
  const uint32_t pairs = pcre2_get_ovector_count(data.get());
  const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.get());
  return TvxRegexMatch(subject, std::vector<std::size_t>(vector, vector + 2 * pairs));
}

void TvxRegex::ForEach(std::string_view subject,
                       const std::function<bool(const TvxRegexMatch&)>& each) const {
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(FCode->pattern, nullptr));
  if (!data) throw std::bad_alloc();
  uint32_t options = 0;
  for (std::size_t offset = 0; offset < subject.size();) {
    const int result = pcre2_match(FCode->pattern, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                   subject.size(), offset, options, data.get(), nullptr);
    if (result == PCRE2_ERROR_NOMATCH) return;
    if (result < 0) throw EvxRegexError("Match error: " + ErrorText(result));
    // A UTF subject was checked whole by the first run; checking it again at every match
    // would cost its length each time.
    options = PCRE2_NO_UTF_CHECK;
    const uint32_t pairs = pcre2_get_ovector_count(data.get());
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.get());
    // An empty match would leave the offset where it is and repeat for ever.
    if (vector[1] <= vector[0]) return;
    if (!each(TvxRegexMatch(subject, std::vector<std::size_t>(vector, vector + 2 * pairs)))) return;
    offset = vector[1];
  }
}

std::string TvxRegex::ReplaceAll(std::string_view subject, std::string_view replacement) const {
  // Room for an unchanged subject and its final zero. Replacing "-" by "--" in "a-b" starts with 4
  // bytes, is told 5 are needed, and the second run reports a length of 4 without the zero.
  std::string result(subject.size() + 1, '\0');
  for (;;) {
    PCRE2_SIZE length = result.size();
    const int outcome = pcre2_substitute(
        FCode->pattern, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
        PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH,
        nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
        reinterpret_cast<PCRE2_UCHAR*>(result.data()), &length);
    if (outcome == PCRE2_ERROR_NOMEMORY) {
      result.resize(length);  // the size needed, with room for the final zero
      continue;
    }
    if (outcome < 0) throw EvxRegexError("Match error: " + ErrorText(outcome));
    result.resize(length);
    return result;
  }
}

}  // namespace vx
