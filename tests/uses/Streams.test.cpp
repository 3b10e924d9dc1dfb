#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "uses/VX.Streams.h"

using vx::EvxStreamError;
using vx::TvxMemoryStream;
using vx::TvxSeekOrigin;

using namespace std::string_literals;

namespace {

std::string Content(const TvxMemoryStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()),
                     static_cast<size_t>(stream.Size()));
}

void WriteText(TvxMemoryStream& stream, std::string_view bytes) {
  stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    FPath = std::filesystem::temp_directory_path() /
            ("vx-streams-" + std::to_string(::getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(FPath);
    std::filesystem::create_directories(FPath);
  }
  ~TempDir() { std::filesystem::remove_all(FPath); }
  std::string operator/(const std::string& name) const { return (FPath / name).string(); }

 private:
  std::filesystem::path FPath;
};

// Records the retry pauses instead of sleeping.
class PauseRecorder {
 public:
  PauseRecorder() {
    vx::SetFileRetryPause([this](uint32_t ms) { Pauses.push_back(ms); });
  }
  ~PauseRecorder() { vx::SetFileRetryPause({}); }
  std::vector<uint32_t> Pauses;
};

}  // namespace

TEST(MemoryStream, ReadWriteSeekAndSize) {
  TvxMemoryStream s;
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Memory(), nullptr);
  WriteText(s, "hello world");
  EXPECT_EQ(s.Size(), 11);
  EXPECT_EQ(s.Position(), 11);

  char buffer[16] = {};
  EXPECT_EQ(s.Read(buffer, 4), 0);  // at the end
  EXPECT_EQ(s.Seek(-5, TvxSeekOrigin::End), 6);
  EXPECT_EQ(s.Read(buffer, 100), 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(s.Seek(-11, TvxSeekOrigin::Current), 0);
  EXPECT_EQ(s.Read(buffer, -1), 0);
  EXPECT_THROW(s.Seek(-1, TvxSeekOrigin::Beginning), EvxStreamError);
  EXPECT_EQ(s.Position(), 0);

  // Overwrite in the middle, then write past the end: the gap reads as zeros.
  s.SetPosition(6);
  WriteText(s, "W");
  s.SetPosition(14);
  WriteText(s, "!");
  EXPECT_EQ(Content(s), "hello World\0\0\0!"s);

  // ReadBuffer wants every byte or consumes none.
  s.SetPosition(10);
  char five[5];
  EXPECT_THROW(s.ReadBuffer(five, 6), EvxStreamError);
  EXPECT_EQ(s.Position(), 10);
  s.ReadBuffer(five, 5);
  EXPECT_EQ(std::string(five, 5), "d\0\0\0!"s);

  // SetSize cuts (moving a position beyond the end back to it) and grows with zeros.
  s.SetSize(5);
  EXPECT_EQ(s.Position(), 5);
  s.SetSize(7);
  EXPECT_EQ(Content(s), "hello\0\0"s);
  EXPECT_THROW(s.SetSize(-1), EvxStreamError);

  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(MemoryStream, GrowsKeepingContentAndWritesFromItsOwnMemory) {
  TvxMemoryStream s;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string piece = std::to_string(i) + ",";
    WriteText(s, piece);
    expected += piece;
  }
  EXPECT_EQ(Content(s), expected);

  // Appending the stream to itself moves its memory while the bytes are being copied.
  TvxMemoryStream t;
  WriteText(t, "abcdefgh");
  for (int i = 0; i < 6; ++i) t.Write(t.Memory(), t.Size());
  EXPECT_EQ(t.Size(), 8 * 64);
  EXPECT_EQ(Content(t).substr(8 * 63), "abcdefgh");

  // CopyFrom with count 0 takes the whole source from its start.
  TvxMemoryStream u;
  t.SetPosition(100);
  EXPECT_EQ(u.CopyFrom(t, 0), 512);
  EXPECT_EQ(Content(u), Content(t));
  t.SetPosition(508);
  EXPECT_THROW(u.CopyFrom(t, 5), EvxStreamError);
  u.SetPosition(0);
  EXPECT_EQ(u.CopyFrom(t, 4), 4);
  EXPECT_EQ(Content(u).substr(0, 8), "efghefgh");
}

TEST(MemoryStream, SetPointerReadsForeignMemoryAndCopiesOnChange) {
  const std::string foreign = "foreign bytes";
  TvxMemoryStream s;
  WriteText(s, "xy");
  s.SetPointer(foreign.data(), static_cast<int32_t>(foreign.size()));
  EXPECT_EQ(s.Position(), 2);  // kept
  EXPECT_EQ(s.Size(), 13);
  EXPECT_EQ(static_cast<const void*>(std::as_const(s).Memory()), foreign.data());
  s.SetPosition(0);
  EXPECT_EQ(s.ByteString(), foreign);

  TvxMemoryStream copy = s;
  s.SetPosition(0);
  WriteText(s, "F");
  EXPECT_EQ(Content(s), "Foreign bytes");
  EXPECT_EQ(foreign, "foreign bytes");
  EXPECT_EQ(Content(copy), "foreign bytes");

  TvxMemoryStream t;
  t.SetPointer(foreign.data(), 7);
  t.Memory()[0] = 'F';  // mutable access copies first
  EXPECT_EQ(Content(t), "Foreign");
  t.SetPointer(foreign.data(), 7);
  t.SetSize(3);
  EXPECT_EQ(Content(t), "for");
  EXPECT_EQ(foreign, "foreign bytes");

  t.SetPointer(nullptr, 0);
  EXPECT_EQ(t.Size(), 0);
  EXPECT_THROW(t.SetPointer(nullptr, 4), EvxStreamError);
  EXPECT_THROW(t.SetPointer(foreign.data(), -1), EvxStreamError);
}

TEST(MemoryStream, CopiesAndMoves) {
  TvxMemoryStream a;
  WriteText(a, "data");
  a.SetPosition(1);
  TvxMemoryStream b = a;
  EXPECT_EQ(Content(b), "data");
  EXPECT_EQ(b.Position(), 1);
  EXPECT_NE(b.Memory(), a.Memory());
  TvxMemoryStream c = std::move(a);
  EXPECT_EQ(Content(c), "data");
  EXPECT_EQ(a.Size(), 0);
  b = c;
  c = std::move(b);
  EXPECT_EQ(Content(c), "data");
}

// The stream's text is UTF-7 with the direct set of a byte-oriented codec: NUL, letters,
// digits and '(),-./:? plus space, tab, CR and LF go as they are; '+' is "+-".
TEST(MemoryStream, WriteStringEncodesUTF7) {
  struct Case {
    std::string text, bytes;
  };
  static const Case kCases[] = {
      {"", ""},
      {"abc", "abc"},
      {"Hi (there), 1-2/3.4:5? 'x'\t\r\n", "Hi (there), 1-2/3.4:5? 'x'\t\r\n"},
      {"a+b", "a+-b"},
      {"\xC3\xA9", "+AOk-"},
      {"\xE2\x82\xAC", "+IKw-"},
      {"\xF0\x9F\x98\x80", "+2D3eAA-"},
      {"!", "+ACE-"},
      {"a\0b"s, "a\0b"s},
      {"\xC3\xA9\0\xC3\xA9"s, "+AOk-\0+AOk-"s},
      {"a\xFF", "a+//0-"},  // not UTF-8: U+FFFD
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    TvxMemoryStream s;
    s.WriteString(c.text);
    EXPECT_EQ(Content(s), c.bytes);
    EXPECT_EQ(s.Position(), s.Size());
    s.SetPosition(0);
    if (c.text != "a\xFF") {
      EXPECT_EQ(s.DataString(), c.text);
    }
    TvxMemoryStream t;
    t.SetDataString(c.text);
    EXPECT_EQ(Content(t), c.bytes);
  }
}

TEST(MemoryStream, DataStringDecodesLeniently) {
  struct Case {
    std::string bytes, text;
  };
  static const Case kCases[] = {
      {"\0\0\0"s, "\0\0\0"s},
      {"+AOk-x", "\xC3\xA9x"},
      {"+AOkA6Q-", "\xC3\xA9\xC3\xA9"},
      {"a+-b", "a+b"},
      {"a~b\\c", "a~b\\c"},                // outside the direct set, taken as they are
      {"\xE9", "\xC3\xA9"},                // a byte above 0x7F stands for its own code
      {"+AOk~+AOk", "\xC3\xA9~\xC3\xA9"},  // a stray character ends the base64 run
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    TvxMemoryStream s;
    WriteText(s, c.bytes);
    s.SetPosition(0);
    EXPECT_EQ(s.DataString(), c.text);
  }
}

TEST(MemoryStream, TextReadersReadSizeBytesFromThePosition) {
  TvxMemoryStream s;
  s.WriteString("abc");
  EXPECT_EQ(s.Size(), 3);
  // Not rewound: three bytes beyond the end, read as zeros.
  EXPECT_EQ(s.DataString(), "\0\0\0"s);
  s.SetPosition(1);
  EXPECT_EQ(s.DataString(), "bc\0"s);
  EXPECT_EQ(s.Position(), 3);
  s.SetPosition(0);
  EXPECT_EQ(s.DataString(), "abc");

  s.SetPosition(2);
  EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{'c', 0, 0}));
  s.SetPosition(0);
  EXPECT_EQ(s.ByteString(), "abc");
  EXPECT_EQ(s.Position(), 3);
  s.SetPosition(10);
  EXPECT_EQ(s.ByteString(), "\0\0\0"s);
  EXPECT_EQ(s.Position(), 10);
}

TEST(MemoryStream, FilesLoadAndSave) {
  TempDir dir;
  TvxMemoryStream s;
  std::string bytes = "binary\0\xFF\x01"s + std::string(100000, 'z');
  WriteText(s, bytes);
  s.SaveToFile(dir / "a.bin");

  TvxMemoryStream t;
  WriteText(t, "old content that is longer than nothing");
  t.LoadFromFile(dir / "a.bin");
  EXPECT_EQ(Content(t), bytes);
  EXPECT_EQ(t.Position(), 0);

  // Saving replaces a longer file.
  TvxMemoryStream shortStream;
  WriteText(shortStream, "xy");
  shortStream.SaveToFile(dir / "a.bin");
  t.LoadFromFile(dir / "a.bin");
  EXPECT_EQ(Content(t), "xy");

  // A failed load leaves the stream as it was.
  EXPECT_THROW(t.LoadFromFile(dir / "missing"), EvxStreamError);
  EXPECT_THROW(t.LoadFromFile(dir / ""), EvxStreamError);  // the folder itself
  EXPECT_EQ(Content(t), "xy");
  EXPECT_THROW(t.SaveToFile(dir / "no/such/folder"), EvxStreamError);

  TvxMemoryStream empty;
  empty.SaveToFile(dir / "empty");
  t.LoadFromFile(dir / "empty");
  EXPECT_EQ(t.Size(), 0);
}

TEST(MemoryStream, RetryRule) {
  TempDir dir;
  { std::ofstream(dir / "present") << "content"; }
  // Windows grants symbolic links only with a privilege: without them their cases go.
  std::error_code noLinks;
  std::filesystem::create_symlink(dir / "present", dir / "link", noLinks);
  if (!noLinks) std::filesystem::create_symlink(dir / "absent", dir / "dangling", noLinks);

  struct Case {
    std::string name;
    bool load;
    bool ok;
    size_t pauses;
  };
  const Case kCases[] = {
      {"present", true, true, 0},
      {"link", true, true, 0},      // a link counts when its target exists
      {"missing", true, false, 0},  // at once, no attempt
      {"dangling", true, false, 0},
      {"", true, false, 5},  // exists but cannot be read: five failed attempts
      {"saved", false, true, 0},
      {"no/folder/file", false, false, 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (noLinks && (c.name == "link" || c.name == "dangling")) continue;
    PauseRecorder recorder;
    TvxMemoryStream s;
    WriteText(s, "before");
    const bool ok = c.load ? s.LoadFromFileRetry(dir / c.name) : s.SaveToFileRetry(dir / c.name);
    EXPECT_EQ(ok, c.ok);
    ASSERT_EQ(recorder.Pauses.size(), c.pauses);
    for (uint32_t ms : recorder.Pauses) {
      EXPECT_GE(ms, 10u);
      EXPECT_LE(ms, 99u);
    }
    if (c.load) {
      EXPECT_EQ(Content(s), c.ok ? "content" : "before");
    }
  }
  TvxMemoryStream check;
  check.LoadFromFile(dir / "saved");
  EXPECT_EQ(Content(check), "before");
}
