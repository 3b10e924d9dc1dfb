/*
 * Checks how lines of name and picture text become a table, first from strings in memory, then
 * from a file that is written, loaded, removed and loaded again. The pictures are compared as
 * text; nothing here decodes them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "plugin/VX.ESD.Images.h"
#include "uses/VX.Paths.h"

using vx::ParseBase64Images;
using vx::TvxImageTable;

namespace {

struct FileCase {
  const char* what;
  std::string text;
  // Compared as a whole, so an entry too many fails a case just as a missing one does.
  TvxImageTable table;
};

const FileCase kFileCases[] = {
    {"name is everything before the last colon", "a:b:c", {{"a:b", "c"}}},
    {"a line without a colon is skipped", "nothing here\nx:1", {{"x", "1"}}},
    {"CR, LF and CRLF all end a line",
     "cr:1\rlf:2\ncrlf:3\r\nlast:4",
     {{"cr", "1"}, {"lf", "2"}, {"crlf", "3"}, {"last", "4"}}},
    {"empty lines between entries", "\r\n\r\nx:1\n\n\r\ry:2\r\n", {{"x", "1"}, {"y", "2"}}},
    {"a byte-order mark is skipped",
     "\xEF\xBB\xBF"
     "first:AAA\nsecond:BBB",
     {{"first", "AAA"}, {"second", "BBB"}}},
    {"the first of two equal names stays", "x:1\nx:2", {{"x", "1"}}},
    {"empty name and empty picture", ":abc\nname:", {{"", "abc"}, {"name", ""}}},
    {"empty text", "", {}},
};

TEST(Base64Images, FileTable) {
  for (const FileCase& c : kFileCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParseBase64Images(c.text), c.table);
  }
}

TEST(Base64Images, LoadsFileAndGivesNothingForMissingFile) {
  // The plug-in's folder may have a name that is not ASCII (UTF-8 here).
  const std::string path = testing::TempDir() + "Base64Images.J\xC3\xBCrgen \xE6\x9D\x8E.txt";
  {
    // The inner scope closes the stream, so the bytes are on disk before the load. Binary mode
    // keeps the CR LF pairs as written on each platform.
    std::ofstream file(vx::PathFromUTF8(path), std::ios::binary);
    file << "\xEF\xBB\xBF"
            "logo_pressed:iVBORw0K\r\nlogo_offline:AAAA\r\n";
  }
  EXPECT_EQ(vx::LoadBase64Images(path),
            (TvxImageTable{{"logo_pressed", "iVBORw0K"}, {"logo_offline", "AAAA"}}));
  std::filesystem::remove(vx::PathFromUTF8(path));
  // The same path, now without a file, gives an empty table and no exception.
  EXPECT_TRUE(vx::LoadBase64Images(path).empty());
}

TEST(Base64Images, UnknownNameGivesEmptyPicture) {
  EXPECT_EQ(vx::GetBase64Image("no such picture"), "");
}

}  // namespace
