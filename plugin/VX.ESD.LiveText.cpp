#include "plugin/VX.ESD.LiveText.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "plugin/VX.ESD.Regex.h"
#include "streamdeck/ESDText.h"

namespace vx {

namespace {

// Line and paragraph breaks and other control characters, and the bidi embeddings,
// overrides and isolates, which would turn the rest of the title around.
const TvxRegex& Breaks() {
  static const TvxRegex pattern(
      R"([\p{Cc}\p{Zl}\p{Zp}\p{bc=LRE}\p{bc=RLE}\p{bc=LRO}\p{bc=RLO}\p{bc=PDF})"
      R"(\p{bc=LRI}\p{bc=RLI}\p{bc=FSI}\p{bc=PDI}])",
      kRegexUnicode);
  return pattern;
}

// What a title is cut into: grapheme clusters, with white space apart (group 1) unless a
// mark belongs to its last character. PCRE2's \X keeps neighbouring pictographs together
// even without a joiner, so a run of emoji would be one cluster too long to keep; an emoji
// is taken with its modifiers and only the pictographs that joiners attach to it.
const TvxRegex& Units() {
  static const TvxRegex pattern(
      R"((\s+)(?![\p{Gr_Ext}\p{EMod}\p{Mc}\x{200D}]))"
      R"(|\p{ExtPict}(?:[\p{Gr_Ext}\p{EMod}\x{200D}]*\x{200D}\p{ExtPict})*)"
      R"([\p{Gr_Ext}\p{EMod}\x{200D}]*)"
      R"(|\X)",
      kRegexUnicode);
  return pattern;
}

// The part of `text` to keep: whole units from its start, or with `trim` from its first
// unit that is not white space, up to the last such unit that ends within `maxBytes`.
std::string_view Kept(std::string_view text, size_t maxBytes, bool trim) {
  size_t start = trim ? std::string_view::npos : 0;
  size_t end = start;
  Units().ForEach(text, [&](const TvxRegexMatch& unit) {
    const bool blank = trim && unit.GroupStart(1);
    if (start == std::string_view::npos) {
      if (blank) return true;
      start = end = unit.Start();
    }
    if (unit.End() - start > maxBytes) return false;
    if (!blank) end = unit.End();
    return true;
  });
  if (start == std::string_view::npos) return {};
  return text.substr(start, end - start);
}

}  // namespace

std::string CutUTF8(std::string_view Text, size_t MaxBytes) {
  const std::string valid = ValidUTF8(std::string(Text));
  return std::string(Kept(valid, MaxBytes, false));
}

std::string TitleLine(std::string_view Title) {
  const std::string line = Breaks().ReplaceAll(ValidUTF8(std::string(Title)), " ");
  return std::string(Kept(line, kTitleLineBytes, true));
}

std::string SlidePosition(int32_t SlideNo, int32_t SlideCount) {
  if (SlideNo < 1 || SlideCount < SlideNo) return {};
  return std::to_string(SlideNo) + "/" + std::to_string(SlideCount);
}

std::string SlideKeyTitle(std::string_view Position, std::string_view Title) {
  if (Position.empty()) return std::string(Title);
  if (Title.empty()) return std::string(Position);
  std::string title(Position);
  title += '\n';
  title += Title;
  return title;
}

int32_t DialSteps(const TvxJSONValue* Payload) {
  const TvxJSONValue* ticks = Payload ? Payload->Find("ticks") : nullptr;
  if (!ticks || !ticks->IsNumber()) return 0;
  const std::string& text = ticks->Text();
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Beyond any double: a negative exponent means next to nothing, else far more than a
    // burst either way.
    const size_t exponent = text.find_first_of("eE");
    if (exponent != std::string::npos && text.compare(exponent + 1, 1, "-") == 0) return 0;
    return text.starts_with('-') ? -kMaxDialSteps : kMaxDialSteps;
  }
  if (error != std::errc() || !std::isfinite(value)) return 0;
  value = std::trunc(value);
  if (value > kMaxDialSteps) return kMaxDialSteps;
  if (value < -kMaxDialSteps) return -kMaxDialSteps;
  return static_cast<int32_t>(value);
}

}  // namespace vx
