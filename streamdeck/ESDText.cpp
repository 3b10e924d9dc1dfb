#include "streamdeck/ESDText.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace vx {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct TvxSequence {
  std::size_t Length;  // bytes taken: the whole sequence, or its maximal subpart
  bool Valid;
};

bool IsTrail(unsigned char byte) {
  return byte >= 0x80 && byte <= 0xBF;
}

// The sequence that starts at `at`, which is not ASCII. The second byte's range excludes
// overlong forms, surrogates and code points above U+10FFFF.
TvxSequence ReadSequence(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  if (at + 1 >= text.size()) return {1, false};
  const auto second = static_cast<unsigned char>(text[at + 1]);
  if (second < low || second > high) return {1, false};
  for (std::size_t taken = 2; taken < length; ++taken) {
    if (at + taken >= text.size() || !IsTrail(static_cast<unsigned char>(text[at + taken]))) {
      return {taken, false};
    }
  }
  return {length, true};
}

// Where the first ill-formed sequence starts; npos when there is none.
std::size_t FindInvalid(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // Frames are mostly ASCII (base64 pictures): skip it a word at a time.
    uint64_t word;
    if (at + sizeof word <= text.size()) {
      std::memcpy(&word, text.data() + at, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        at += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const TvxSequence sequence = ReadSequence(text, at);
    if (!sequence.Valid) return at;
    at += sequence.Length;
  }
  return std::string_view::npos;
}

}  // namespace

std::string ValidUTF8(std::string text) {
  std::size_t at = FindInvalid(text);
  if (at == std::string_view::npos) return text;
  std::string valid;
  valid.reserve(text.size() + 2 * kReplacement.size());
  valid.append(text, 0, at);
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      valid += text[at++];
      continue;
    }
    const TvxSequence sequence = ReadSequence(text, at);
    if (sequence.Valid) {
      valid.append(text, at, sequence.Length);
    } else {
      valid += kReplacement;
    }
    at += sequence.Length;
  }
  return valid;
}

}  // namespace vx
