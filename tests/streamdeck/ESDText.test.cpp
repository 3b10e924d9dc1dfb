/*
 * Runs vx::ValidUTF8 over a table of inputs with their exact outputs: valid text must come back
 * byte for byte, and malformed bytes must turn into U+FFFD. The rows fix how many replacements
 * come out, not just that there are some.
 */
#include <gtest/gtest.h>

#include <string>

#include "streamdeck/ESDText.h"

namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

struct Case {
  const char* what;
  std::string text;
  std::string valid;
};

// A sequence cut short gives one replacement for all its bytes: E2 82 before "x" gives one. Where
// the second byte is out of range for its lead, each byte counts alone: E0 9F BF gives three.
const Case kCases[] = {
    {"empty", "", ""},
    {"ASCII, longer than a word", "Stage left, booth right: 0123456789",
     "Stage left, booth right: 0123456789"},
    {"every length of valid sequence",
     "\x7F \xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEF\xBF\xBF "
     "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF",
     "\x7F \xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEF\xBF\xBF "
     "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF"},
    {"a service name with raw bytes", "bad\xFF\xFEname", "bad" + kFFFD + kFFFD + "name"},
    {"a lone trail byte", "a\x80z", "a" + kFFFD + "z"},
    {"overlong two-byte forms", "\xC0\xAF\xC1\xBF", kFFFD + kFFFD + kFFFD + kFFFD},
    {"overlong three- and four-byte forms", "\xE0\x9F\xBF|\xF0\x8F\xBF\xBF",
     kFFFD + kFFFD + kFFFD + "|" + kFFFD + kFFFD + kFFFD + kFFFD},
    {"surrogates", "\xED\xA0\x80\xED\xBF\xBF", kFFFD + kFFFD + kFFFD + kFFFD + kFFFD + kFFFD},
    {"above U+10FFFF", "\xF4\x90\x80\x80\xF5\x80", kFFFD + kFFFD + kFFFD + kFFFD + kFFFD + kFFFD},
    {"a sequence cut short is one replacement", "\xE2\x82x\xF0\x9F\x98", kFFFD + "x" + kFFFD},
    {"cut short at the very end after valid text", "\xE2\x82\xAC\xE2\x82", "\xE2\x82\xAC" + kFFFD},
    {"a bad byte inside a word of ASCII", "abcdefg\xFFhijklmnop", "abcdefg" + kFFFD + "hijklmnop"},
    {"a replacement character stays", "\xEF\xBF\xBD", kFFFD},
};

TEST(ESDText, InvalidSequencesBecomeReplacementCharacters) {
  for (const Case& c : kCases) {
    // Names the row in a failure, as EXPECT_EQ carries on with the next one.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vx::ValidUTF8(c.text), c.valid);
  }
}

}  // namespace
