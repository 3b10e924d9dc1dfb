#include <gtest/gtest.h>

#include <string>

#include "plugin/VX.ESD.LiveText.h"
#include "uses/VX.JSON.h"

using vx::TvxJSONValue;

namespace {

TEST(LiveText, CutNeverSplitsACharacter) {
  // "Grüße" is G r C3 BC C3 9F e: a cut inside either two-byte character drops all of it.
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e";
  EXPECT_EQ(vx::CutUTF8(text, 3), "Gr");
  EXPECT_EQ(vx::CutUTF8(text, 4), "Gr\xC3\xBC");
  EXPECT_EQ(vx::CutUTF8(text, 5), "Gr\xC3\xBC");
  EXPECT_EQ(vx::CutUTF8(text, 7), text);
  // A four-byte character (U+1F514) is kept whole or not at all.
  const std::string bell = "a\xF0\x9F\x94\x94";
  for (size_t bytes = 1; bytes < 5; ++bytes) EXPECT_EQ(vx::CutUTF8(bell, bytes), "a") << bytes;
  EXPECT_EQ(vx::CutUTF8(bell, 5), bell);
  EXPECT_EQ(vx::CutUTF8(bell, 0), "");
}

TEST(LiveText, TitleIsOneTrimmedLineOfBoundedLength) {
  EXPECT_EQ(vx::TitleLine("  Welcome\r\nto\tthe show  "), "Welcome  to the show");
  EXPECT_EQ(vx::TitleLine("\n\n"), "");
  // A long title of two-byte characters ends on a character boundary within the limit.
  std::string umlauts;
  for (int i = 0; i < 30; ++i) umlauts += "\xC3\xBC";
  const std::string line = vx::TitleLine("x" + umlauts);
  EXPECT_LE(line.size(), vx::kTitleLineBytes);
  EXPECT_EQ(line.size(), vx::kTitleLineBytes - 1);  // 1 + 19 × 2 bytes
  EXPECT_EQ(line.back(), '\xBC');
}

struct TitleCase {
  std::string title;
  std::string line;  // what a key and the dial's strip show
};

std::string Times(int count, const std::string& text) {
  std::string result;
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

// Characters that break or reorder the line become spaces; the cut keeps whole grapheme
// clusters and leaves no white space at the end.
TEST(LiveText, TitleLineKeepsOneLineOfWholeCharacters) {
  const std::string family =  // man, woman, girl, boy joined by zero-width joiners
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D"
      "\xF0\x9F\x91\xA6";
  const std::string thumbs = "\xF0\x9F\x91\x8D";
  const std::string thumbsMedium = thumbs + "\xF0\x9F\x8F\xBD";    // with a skin tone
  const std::string heart = "\xE2\x9D\xA4\xEF\xB8\x8F";            // with variation selector 16
  const std::string germany = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // two regional indicators
  const std::string eAcute = "e\xCC\x81";                          // e and a combining acute
  const std::string x39 = std::string(39, 'x');
  const TitleCase cases[] = {
      // Line and paragraph separators, C1 controls and bidi controls.
      {"Line\xE2\x80\xA8two", "Line two"},
      {"Para\xE2\x80\xA9two", "Para two"},
      {"Next\xC2\x85line", "Next line"},
      {"abc\xE2\x80\xAE"
       "def",
       "abc def"},
      {"\xE2\x80\xAA"
       "a\xE2\x80\xAB"
       "b\xE2\x80\xAC"
       "c\xE2\x80\xAD"
       "d",
       "a b c d"},
      {"\xE2\x81\xA6"
       "a\xE2\x81\xA7"
       "b\xE2\x81\xA8"
       "c\xE2\x81\xA9",
       "a b c"},
      {"a\x7F"
       "b\x1B"
       "c",
       "a b c"},
      // A right-to-left mark reorders nothing around it and stays.
      {"a\xE2\x80\x8F"
       "b",
       "a\xE2\x80\x8F"
       "b"},
      // White space, also beyond ASCII, is trimmed at both ends.
      {" \t\n Title\xC2\xA0\xE3\x80\x80", "Title"},
      {"\xE2\x80\xA8\xC2\x85", ""},
      {"", ""},
      // The cut leaves no space at the end.
      {x39 + " y", x39},
      {"ab" + std::string(50, ' ') + "c", "ab"},
      // The cut keeps grapheme clusters whole.
      {std::string(20, 'x') + family, std::string(20, 'x')},
      {std::string(15, 'x') + family, std::string(15, 'x') + family},
      {std::string(35, 'x') + thumbsMedium, std::string(35, 'x')},
      {std::string(32, 'x') + thumbsMedium, std::string(32, 'x') + thumbsMedium},
      {std::string(36, 'x') + heart, std::string(36, 'x')},
      {x39 + eAcute, x39},
      {"x" + Times(5, germany), "x" + Times(4, germany)},
      // Emoji side by side without joiners are clusters of their own.
      {Times(12, thumbs), Times(10, thumbs)},
      {Times(6, thumbsMedium), Times(5, thumbsMedium)},
      // Text that is not UTF-8 shows U+FFFD in place of the bad bytes.
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(vx::TitleLine(c.title), c.line);
  }
}

TEST(LiveText, SlideKeyTitleHasThePositionAboveTheTitle) {
  EXPECT_EQ(vx::SlideKeyTitle(vx::SlidePosition(3, 12), "Welcome"), "3/12\nWelcome");
  EXPECT_EQ(vx::SlideKeyTitle(vx::SlidePosition(0, 12), "Welcome"), "Welcome");
  EXPECT_EQ(vx::SlideKeyTitle(vx::SlidePosition(13, 12), ""), "");
  EXPECT_EQ(vx::SlideKeyTitle(vx::SlidePosition(1, 1), ""), "1/1");
}

struct TicksCase {
  const char* payload;  // JSON text of the event's payload
  int32_t steps;
};

TEST(LiveText, DialStepsTakeOnlyWholeNumbersCappedPerTurn) {
  const TicksCase cases[] = {
      {R"({"ticks":2})", 2},
      {R"({"ticks":-3})", -3},
      {R"({"ticks":10})", 10},
      {R"({"ticks":11})", 10},
      {R"({"ticks":-99999999999999999999})", -10},
      {R"({"ticks":1e400})", 10},
      {R"({"ticks":-1e400})", -10},
      {R"({"ticks":1e-400})", 0},
      {R"({"ticks":2.9})", 2},
      {R"({"ticks":0})", 0},
      {R"({})", 0},
      {R"({"ticks":"3"})", 0},
      {R"({"ticks":null})", 0},
      {R"({"ticks":[1]})", 0},
      {R"({"ticks":true})", 0},
  };
  for (const TicksCase& c : cases) {
    const TvxJSONValue payload = vx::ParseJSON(c.payload);
    EXPECT_EQ(vx::DialSteps(&payload), c.steps) << c.payload;
  }
  EXPECT_EQ(vx::DialSteps(nullptr), 0);
}

}  // namespace
