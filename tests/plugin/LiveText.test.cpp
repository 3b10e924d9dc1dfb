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
