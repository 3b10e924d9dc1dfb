#include "plugin/VX.ESD.LiveText.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace vx {

std::string CutUTF8(std::string_view Text, size_t MaxBytes) {
  if (Text.size() <= MaxBytes) return std::string(Text);
  size_t end = MaxBytes;
  // Step back over continuation bytes to the start of the character that does not fit.
  while (end > 0 && (static_cast<unsigned char>(Text[end]) & 0xC0) == 0x80) --end;
  return std::string(Text.substr(0, end));
}

std::string TitleLine(std::string_view Title) {
  std::string line;
  line.reserve(Title.size());
  for (const char c : Title) {
    const auto byte = static_cast<unsigned char>(c);
    line += byte < 0x20 || byte == 0x7F ? ' ' : c;
  }
  const size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const size_t last = line.find_last_not_of(' ');
  return CutUTF8(std::string_view(line).substr(first, last - first + 1), kTitleLineBytes);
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
