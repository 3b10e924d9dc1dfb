// What the live keys show as text, and how they read the dial: titles cut to fit a
// key without splitting a character, and the steps of a turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "uses/VX.JSON.h"

namespace vx {

// The most bytes one title line keeps; a key shows about a dozen characters per line.
inline constexpr size_t kTitleLineBytes = 40;
// The most slides one turn of the dial steps, however many ticks it reports.
inline constexpr int32_t kMaxDialSteps = 10;

// The longest start of `Text` of at most `MaxBytes` bytes that ends between two grapheme
// clusters (a character with its marks and modifiers, an emoji sequence), so the cut
// never leaves half of what the reader sees as one character. Ill-formed UTF-8 is read
// as U+FFFD first.
std::string CutUTF8(std::string_view Text, size_t MaxBytes);

// A title as one line: line and paragraph breaks, other control characters and bidi
// embeddings, overrides and isolates become spaces, white space is trimmed at both ends,
// and the rest is cut to kTitleLineBytes as CutUTF8 cuts, with no white space left at
// the end.
std::string TitleLine(std::string_view Title);

// "3/12" for the third of twelve slides; empty when the position is unknown.
std::string SlidePosition(int32_t SlideNo, int32_t SlideCount);

// The current-slide key's title: the position above the title line; either may be empty.
std::string SlideKeyTitle(std::string_view Position, std::string_view Title);

// The steps of a "dialRotate" payload: its "ticks" as a whole number, negative to turn
// back, at most kMaxDialSteps either way. 0 when it is missing, zero or not a number.
int32_t DialSteps(const TvxJSONValue* Payload);

}  // namespace vx
