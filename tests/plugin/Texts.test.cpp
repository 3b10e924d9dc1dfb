// The plug-in's texts in the user's language: picked from the language files, English
// with one log line when they cannot be, and their placeholders filled.
#include "plugin/VX.ESD.Texts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/NodeTool.h"
#include "uses/VX.JSON.h"
#include "uses/VX.JSONUtils.h"
#include "uses/VX.Log.h"

using vx::TvxText;
using vx::TvxTexts;

namespace {

// This is the source tree's own folder, read in place. Tests that change a language file work on a
// TLanguageFolder copy, so nothing may be written here.
std::filesystem::path SourceLanguages() {
  return std::filesystem::path(vxtest::SourceRoot()) / "bundle" / "lang";
}

// Binary mode keeps the bytes as they are on disk, so line ends and UTF-8 reach the parser
// unchanged. A file that cannot be opened gives an empty string, not an error.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Gives the tests their expected texts straight from the source file, without going through
// TvxTexts. If the file does not parse as an object or has no "Localization" member, the result is
// a default value, so a caller that needs the texts has to check for an object first.
vx::TvxJSONValue Localization(std::string_view language) {
  const auto file =
      vx::ParseJSONObject(ReadText(SourceLanguages() / (std::string(language) + ".json")));
  // The pointer leads into the local `file`, which is why the block is returned as a copy.
  const vx::TvxJSONValue* block = file ? file->Find("Localization") : nullptr;
  return block ? *block : vx::TvxJSONValue();
}

// The log lines written while `run` runs.
std::vector<std::string> LogOf(const std::function<void()>& run) {
  // The lock guards `lines` should a line be logged from another thread while `run` is working.
  std::mutex lock;
  std::vector<std::string> lines;
  vx::SetDebugLogSink([&](std::string_view line) {
    std::lock_guard guard(lock);
    // Stores a copy of the text, since the view need not outlive the sink's call.
    lines.emplace_back(line);
  });
  run();
  // The sink refers to `lock` and `lines`, which end with this function, so it has to be replaced
  // before the return.
  vx::SetDebugLogSink({});
  return lines;
}

// A folder of language files: copies of the bundle's, then changed by a test.
class TLanguageFolder {
 public:
  // The process id keeps test processes that run side by side apart, and the counter keeps folders
  // within one process apart: process 812 makes "vx-languages-812-1", then "vx-languages-812-2".
  TLanguageFolder() {
    static int count = 0;
    FPath = std::filesystem::temp_directory_path() /
            ("vx-languages-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
    // A process that ended early may have left a folder under the same id. Its files would mix
    // with the fresh copies, and copy_file fails on a name that exists.
    std::filesystem::remove_all(FPath);
    std::filesystem::create_directories(FPath);
    for (const auto& entry : std::filesystem::directory_iterator(SourceLanguages())) {
      if (entry.path().extension() == ".json") {
        std::filesystem::copy_file(entry.path(), FPath / entry.path().filename());
      }
    }
  }
  ~TLanguageFolder() {
    // With an error code remove_all reports a failure instead of throwing, and a throw out of a
    // destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  // The object owns its folder on disk: a copy would delete it while the other still uses it.
  TLanguageFolder(const TLanguageFolder&) = delete;
  TLanguageFolder& operator=(const TLanguageFolder&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  // Replaces the whole file or creates it. It is const because the change is on disk, not in the
  // object.
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(FPath / name, std::ios::binary | std::ios::trunc) << text;
  }
  // Removing a file that is not there is no error.
  void Remove(const std::string& name) const { std::filesystem::remove(FPath / name); }

 private:
  std::filesystem::path FPath;
};

// The built-in English is the English source, text for text: the plug-in shows the same
// words whether en.json is read or not, and has a row for every text that is not a page's.
TEST(Texts, BuiltInEnglishIsTheEnglishSource) {
  const vx::TvxJSONValue english = Localization("en");
  // Stops here when en.json could not be read, as the loop below needs an object's members.
  ASSERT_TRUE(english.IsObject());
  size_t plugins = 0;
  for (const auto& [key, value] : english.Members()) {
    // Keys that start with "pi." belong to the pages and have no row in the plug-in's table.
    if (!key.starts_with("pi.")) ++plugins;
  }
  // The count finds a key in en.json that has no row. The loop below goes by rows and could not
  // notice it.
  EXPECT_EQ(vx::TextRows().size(), plugins) << "a text of the plug-in without a row, or one more";
  const TvxTexts builtIn;
  EXPECT_EQ(builtIn.Language(), "en");
  for (const vx::TvxTextRow& row : vx::TextRows()) {
    // The three checks compare the row's English with the source file, with a default-constructed
    // TvxTexts and with EnglishText, so the ways to the built-in text cannot drift apart.
    EXPECT_EQ(vx::GetJSONString(english, row.Key), row.English) << row.Key;
    EXPECT_EQ(builtIn.Text(row.Text), row.English) << row.Key;
    EXPECT_EQ(vx::EnglishText(row.Text), row.English) << row.Key;
  }
}

TEST(Texts, EachLanguageIsPickedFromItsFileWithoutALogLine) {
  for (const std::string_view language : vx::kLanguages) {
    SCOPED_TRACE(language);
    const vx::TvxJSONValue file = Localization(language);
    std::optional<TvxTexts> texts;
    const auto lines = LogOf([&] { texts = TvxTexts::Load(SourceLanguages(), language); });
    // The streamed part is evaluated just when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_EQ(texts->Language(), language);
    for (const vx::TvxTextRow& row : vx::TextRows()) {
      EXPECT_EQ(texts->Text(row.Text), vx::GetJSONString(file, row.Key)) << row.Key;
    }
  }
}

// Every way the language asked for cannot be had: English, and one line that says why.
TEST(Texts, EnglishWithOneLogLineWhenTheLanguageCannotBeHad) {
  struct Case {
    const char* what;
    std::string language;
    // Applied to a fresh copy of the bundle's files before the load; nullptr leaves the copy as it
    // is.
    std::function<void(const TLanguageFolder&)> change;
    const char* line;
  };
  // Two MiB of spaces. Blanks after a JSON value are valid, so the padded file is still well
  // formed and its size alone must cause the "cannot be read" line.
  const std::string kHuge(2 * 1024 * 1024, ' ');
  const Case kCases[] = {
      {"no language", "", nullptr, "No language in the host's information; texts in English"},
      {"an unknown one", "xx", nullptr,
       "Language \"xx\" is not one the plug-in has; texts in English"},
      {"a region the host never passes", "de_DE", nullptr,
       "Language \"de_DE\" is not one the plug-in has; texts in English"},
      {"upper case", "DE", nullptr, "Language \"DE\" is not one the plug-in has; texts in English"},
      {"a path", "../lang/de", nullptr,
       "Language \"../lang/de\" is not one the plug-in has; texts in English"},
      {"its file missing", "de", [](const TLanguageFolder& f) { f.Remove("de.json"); },
       "Language file \"de.json\" cannot be read; texts in English"},
      {"its file cut short", "de",
       [](const TLanguageFolder& f) { f.Write("de.json", R"({"Localization":{"state.con)"); },
       "Language file \"de.json\" is malformed; texts in English"},
      {"its file empty", "ja", [](const TLanguageFolder& f) { f.Write("ja.json", ""); },
       "Language file \"ja.json\" is malformed; texts in English"},
      {"its file without texts", "fr",
       [](const TLanguageFolder& f) { f.Write("fr.json", R"({"Name":"Lyrabell"})"); },
       "Language file \"fr.json\" is malformed; texts in English"},
      {"its texts not an object", "ko",
       [](const TLanguageFolder& f) { f.Write("ko.json", R"({"Localization":["verbunden"]})"); },
       "Language file \"ko.json\" is malformed; texts in English"},
      {"its file not UTF-8", "es",
       [](const TLanguageFolder& f) {
         // A lone F3 byte is the accented o of Latin-1. In UTF-8 it would begin a four-byte
         // sequence, but a quotation mark follows.
         f.Write("es.json", "{\"Localization\":{\"state.connected\":\"conectad\xF3\"}}");
       },
       "Language file \"es.json\" is malformed; texts in English"},
      {"its file far too large", "zh_CN",
       [&](const TLanguageFolder& f) { f.Write("zh_CN.json", R"({"Localization":{}})" + kHuge); },
       "Language file \"zh_CN.json\" cannot be read; texts in English"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TLanguageFolder folder;
    // A std::function made from nullptr is empty and tests false; calling it would throw.
    if (c.change) c.change(folder);
    std::optional<TvxTexts> texts;
    const auto lines = LogOf([&] { texts = TvxTexts::Load(folder.Path(), c.language); });
    // Comparing whole lists checks the wording and also that there is exactly one line.
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
    EXPECT_EQ(texts->Language(), "en");
    for (const vx::TvxTextRow& row : vx::TextRows()) {
      // en.json is intact in these cases and equals the built-in English, so this cannot tell
      // which of the two was shown. The next test separates them.
      EXPECT_EQ(texts->Text(row.Text), row.English) << row.Key;
    }
  }
}

// en.json is the English the plug-in shows; the built-in English stands in only for it.
TEST(Texts, EnglishComesFromItsFileAndElseIsBuiltIn) {
  {
    TLanguageFolder folder;
    // Changes one text of en.json to "online", which differs from the built-in "connected", so the
    // checks below can tell where a text came from.
    vx::TvxJSONValue english = *vx::ParseJSONObject(ReadText(folder.Path() / "en.json"));
    *english.Find("Localization")->Find("state.connected") = "online";
    folder.Write("en.json", vx::WriteJSON(english));
    // A translation that lacks a text shows it in the English of en.json.
    vx::TvxJSONValue german = *vx::ParseJSONObject(ReadText(folder.Path() / "de.json"));
    // The German block is rebuilt without "state.connected", leaving the other pairs as they were.
    vx::TvxJSONValue kept = vx::TvxJSONValue::Object();
    for (const auto& [key, value] : german.Find("Localization")->Members()) {
      if (key != "state.connected") kept.AddPair(key, value);
    }
    *german.Find("Localization") = kept;
    folder.Write("de.json", vx::WriteJSON(german));

    std::optional<TvxTexts> en, de;
    // Both loads share one log: a translation that lacks a single text is not worth a line.
    const auto lines = LogOf([&] {
      en = TvxTexts::Load(folder.Path(), "en");
      de = TvxTexts::Load(folder.Path(), "de");
    });
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(en->Text(TvxText::StateConnected), "online");
    EXPECT_EQ(de->Language(), "de");
    EXPECT_EQ(de->Text(TvxText::StateConnected), "online");
    // The other German texts must still come from de.json; the gap is filled text by text.
    EXPECT_EQ(de->Text(TvxText::StateDisconnected), "getrennt");
  }

  struct Case {
    const char* what;
    std::string language;
    const char* english;  // what becomes of en.json: nullptr removes it
    const char* shown;    // the language shown
    const char* line;
  };
  const Case kCases[] = {
      {"English without its file", "en", nullptr, "en",
       "Language file \"en.json\" cannot be read; built-in English stands in for it"},
      {"English with a broken file", "en", "{", "en",
       "Language file \"en.json\" is malformed; built-in English stands in for it"},
      {"German without the English file", "de", nullptr, "de",
       "Language file \"en.json\" cannot be read; built-in English stands in for it"},
      {"an unknown language and no English file", "xx", "[]", "en",
       "Language \"xx\" is not one the plug-in has, and language file \"en.json\" is malformed; "
       "texts in built-in English"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TLanguageFolder folder;
    // nullptr removes the file, while a string replaces its content, so "cannot be read" and
    // "malformed" are both reached.
    if (c.english) {
      folder.Write("en.json", c.english);
    } else {
      folder.Remove("en.json");
    }
    std::optional<TvxTexts> texts;
    const auto lines = LogOf([&] { texts = TvxTexts::Load(folder.Path(), c.language); });
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
    EXPECT_EQ(texts->Language(), c.shown);
    // The expected texts come from the untouched source folder. For English this works because the
    // built-in texts equal en.json there.
    const vx::TvxJSONValue file = Localization(c.shown);
    for (const vx::TvxTextRow& row : vx::TextRows()) {
      EXPECT_EQ(texts->Text(row.Text), vx::GetJSONString(file, row.Key)) << row.Key;
    }
  }

  // Broken both: one line for the two.
  TLanguageFolder folder;
  // An empty object is valid JSON but has no "Localization", which counts as malformed.
  folder.Write("de.json", "{}");
  folder.Remove("en.json");
  std::optional<TvxTexts> texts;
  const auto lines = LogOf([&] { texts = TvxTexts::Load(folder.Path(), "de"); });
  EXPECT_EQ(lines, std::vector<std::string>{
                       "Language file \"de.json\" is malformed, and language file \"en.json\" "
                       "cannot be read; texts in built-in English"});
  EXPECT_EQ(texts->Text(TvxText::StateConnected), "connected");
}

TEST(Texts, PlaceholdersAreFilledInOnePass) {
  using vx::FillText;
  // Names without a value, empty braces and an unclosed brace stay as written. In "{{server}}" the
  // inner "{server}" is replaced and the outer braces remain, giving "{A}".
  const struct {
    std::string filled;
    std::string_view expected;
  } kCases[] = {
      {FillText("connecting to {server}", {{"server", "Stage"}}), "connecting to Stage"},
      {FillText("{server} nicht erreichbar: {reason}, neuer Versuch in {seconds} s",
                {{"seconds", "4"}, {"server", "[::1]:5000"}, {"reason", "keine Verbindung"}}),
       "[::1]:5000 nicht erreichbar: keine Verbindung, neuer Versuch in 4 s"},
      {FillText("{number} へ移動", {{"number", "12"}}), "12 へ移動"},
      // A value is not read again: a server named like a placeholder keeps its name.
      {FillText("cannot reach {server}: {reason}",
                {{"server", "{reason}"}, {"reason", "no connection"}}),
       "cannot reach {reason}: no connection"},
      {FillText("{server} and {server}", {{"server", "A"}}), "A and A"},
      {FillText("waiting for {server}", {}), "waiting for {server}"},
      {FillText("waiting for {name}", {{"server", "A"}}), "waiting for {name}"},
      {FillText("odd {} and { and {server", {{"server", "A"}}), "odd {} and { and {server"},
      {FillText("{{server}}", {{"server", "A"}}), "{A}"},
      {FillText("", {{"server", "A"}}), ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.filled, c.expected);

  // The same filling through Text, with the pattern taken from de.json and a value beyond ASCII.
  const TvxTexts german = TvxTexts::Load(SourceLanguages(), "de");
  EXPECT_EQ(german.Text(TvxText::TitleGotoNumber, {{"number", "12"}}), "Gehe zu 12");
  EXPECT_EQ(german.Text(TvxText::StateWaiting, {{"server", "Bühne"}}),
            "warte, bis Bühne gefunden wird");
}

// The language counts just as a string inside the "application" object. Of two "application"
// members the first wins, and a number, a wrong place or cut-off JSON gives an empty string, which
// Load reports as no language.
TEST(Texts, LanguageOfTheHostsInformation) {
  struct Case {
    std::string_view info;
    std::string_view language;
  };
  const Case kCases[] = {
      {R"({"application":{"font":"ui-sans-serif","language":"de","platform":"linux"},)"
       R"("devices":[{"id":"A1-B2","name":"Stream Deck"}]})",
       "de"},
      {R"({"application":{"language":"zh_TW"}})", "zh_TW"},
      {R"({"application":{"language":"ja"},"application":{"language":"ko"}})", "ja"},
      {R"({"application":{"platform":"linux"}})", ""},
      {R"({"application":{"language":7}})", ""},
      {R"({"application":"de"})", ""},
      {R"({"language":"de"})", ""},
      {R"(["de"])", ""},
      {R"({"application":{"language":"de")", ""},
      {"", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(vx::InfoLanguage(c.info), c.language) << c.info;
  }
}

}  // namespace
