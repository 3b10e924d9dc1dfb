// The language files the bundle carries against their English source: the same keys, no
// more, and every placeholder and number of the English string in each translation. The
// English source must say what the manifest says, since hosts fall back to the manifest.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/NodeTool.h"
#include "uses/VX.JSON.h"
#include "uses/VX.JSONUtils.h"

using namespace vx;

namespace {

// Two of the tests below loop over this list, so a language file that is not named here is not
// compared with English and its key titles are not measured. English is left out because it is the
// reference side. Each file is read and parsed afresh, then Compare walks it beside the English
// tree and collects every departure as a line of text, which the tests either report or match
// against an expected line.
const char* const kLanguages[] = {"de", "es", "fr", "ja", "ko", "zh_CN", "zh_TW"};

// A key shows about a dozen characters per line; titles the plug-in sets must fit.
constexpr size_t kTitleLineWidth = 12;

// How wide a line of UTF-8 is drawn, where East Asian characters (three- and four-byte
// sequences) take two places.
size_t LineWidth(std::string_view line) {
  size_t width = 0;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    // Only lead bytes add width. Continuation bytes, 0x80 to 0xBF, match neither branch, so a
    // character is counted once however many bytes it has: a two-byte "ü" gives 1, a three-byte
    // kana gives 2 + 0 + 0 = 2.
    if (byte < 0x80 || (byte >= 0xC0 && byte < 0xE0)) {
      width += 1;
    } else if (byte >= 0xE0) {
      width += 2;
    }
  }
  return width;
}

std::string ReadText(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields an empty
  // string here, not an error, so callers have to check the result of the parse.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::filesystem::path LanguageFolder() {
  return std::filesystem::path(vxtest::SourceRoot()) / "bundle" / "lang";
}

std::optional<TvxJSONValue> ReadLanguage(std::string_view language) {
  return ParseJSONObject(ReadText(LanguageFolder() / (std::string(language) + ".json")));
}

// What a translation must carry over unchanged: {name} placeholders, printf ones, and numbers.
std::multiset<std::string> Kept(const std::string& text) {
  // The number pattern takes a dot only when a digit follows, so "65535." at the end of a sentence
  // yields "65535", while "1.2.3" stays one piece.
  static const std::regex kKept(R"(\{[A-Za-z]+\}|%[sd]|[0-9]+(?:\.[0-9]+)*)");
  // A multiset lets a translation reorder the pieces to suit its grammar, but still notices when
  // one that occurs twice in English occurs once in the translation.
  std::multiset<std::string> kept;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kKept);
       it != std::sregex_iterator(); ++it) {
    kept.insert(it->str());
  }
  return kept;
}

// Every way `translation` departs from the shape of `english`, one line each, named by path.
void Compare(const TvxJSONValue& english, const TvxJSONValue& translation, const std::string& path,
             std::vector<std::string>& faults) {
  // An English string is a leaf. Its translation must be a string with some text in it, and only
  // then are the kept pieces compared, so a leaf adds at most one fault.
  if (english.IsString()) {
    if (!translation.IsString() || translation.Text().empty()) {
      faults.push_back(path + ": not a text");
    } else if (Kept(english.Text()) != Kept(translation.Text())) {
      faults.push_back(path + ": placeholders or numbers differ from \"" + english.Text() + "\"");
    }
    return;
  }
  if (!translation.IsObject()) {
    faults.push_back(path + ": not an object");
    return;
  }
  // Members can list the same name more than once, so repeats are counted by hand. Testing for
  // exactly 2 reports a name once even if it is given three times.
  std::map<std::string, int> seen;
  for (const auto& [name, value] : translation.Members()) {
    if (++seen[name] == 2) faults.push_back(path + "/" + name + ": given twice");
    if (!english.Find(name)) faults.push_back(path + "/" + name + ": stray");
  }
  // The first loop finds what the translation has too much of, this one what it lacks. Only names
  // present on both sides are descended into, so a missing object gives one fault and not one for
  // each text inside it.
  for (const auto& [name, value] : english.Members()) {
    const TvxJSONValue* found = translation.Find(name);
    if (!found) {
      faults.push_back(path + "/" + name + ": missing");
    } else {
      Compare(value, *found, path + "/" + name, faults);
    }
  }
}

std::vector<std::string> Faults(const TvxJSONValue& english, const TvxJSONValue& translation) {
  std::vector<std::string> faults;
  // The root path is empty, so reported paths start with a slash, as in
  // "/Localization/state.connected".
  Compare(english, translation, "", faults);
  return faults;
}

TEST(LanguageFiles, EnglishSourceSaysWhatTheManifestSays) {
  const auto manifest = ParseJSONObject(
      ReadText(std::filesystem::path(vxtest::SourceRoot()) / "bundle" / "manifest.json.in"));
  const auto english = ReadLanguage("en");
  ASSERT_TRUE(manifest);
  ASSERT_TRUE(english);
  EXPECT_EQ(GetJSONString(*english, "Name"), GetJSONString(*manifest, "Name"));
  EXPECT_EQ(GetJSONString(*english, "Description"), GetJSONString(*manifest, "Description"));
  const TvxJSONValue* actions = manifest->Find("Actions");
  ASSERT_TRUE(actions);
  size_t named = 0;
  for (const TvxJSONValue& action : actions->Items()) {
    const std::string uuid = GetJSONString(action, "UUID");
    const TvxJSONValue* texts = english->Find(uuid);
    // The assertion has to end the test here, since texts is dereferenced just below.
    ASSERT_TRUE(texts) << uuid;
    EXPECT_EQ(GetJSONString(*texts, "Name"), GetJSONString(action, "Name")) << uuid;
    EXPECT_EQ(GetJSONString(*texts, "Tooltip"), GetJSONString(action, "Tooltip")) << uuid;
    ++named;
    // The dial's trigger descriptions are the plug-in's to set in the user's language.
    if (const TvxJSONValue* encoder = action.Find("Encoder")) {
      const TvxJSONValue* triggers = encoder->Find("TriggerDescription");
      const TvxJSONValue* localization = english->Find("Localization");
      ASSERT_TRUE(triggers && localization);
      for (const auto& [trigger, key] :
           {std::pair{"Rotate", "dial.rotate"}, std::pair{"Push", "dial.push"},
            std::pair{"Touch", "dial.touch"}}) {
        EXPECT_EQ(GetJSONString(*localization, key), GetJSONString(*triggers, trigger)) << trigger;
      }
    }
  }
  // Name, Description, Localization and one object per action: nothing the manifest lacks.
  EXPECT_EQ(english->Members().size(), named + 3);
}

TEST(LanguageFiles, EveryLanguageHoldsExactlyTheEnglishKeys) {
  const auto english = ReadLanguage("en");
  ASSERT_TRUE(english);
  for (const char* language : kLanguages) {
    SCOPED_TRACE(language);
    const auto translation = ReadLanguage(language);
    ASSERT_TRUE(translation) << "does not parse as a JSON object";
    // Each fault becomes a failure of its own, so one run shows everything wrong with a language.
    for (const std::string& fault : Faults(*english, *translation)) ADD_FAILURE() << fault;
  }
}

TEST(LanguageFiles, KeyTitlesFitTheKeyInEveryLanguage) {
  for (const char* language : kLanguages) {
    const auto translation = ReadLanguage(language);
    ASSERT_TRUE(translation) << language;
    const TvxJSONValue* localization = translation->Find("Localization");
    ASSERT_TRUE(localization) << language;
    for (const auto& [key, value] : localization->Members()) {
      // Only these texts are measured; other localized texts may be longer.
      if (!key.starts_with("title.")) continue;
      // The longest number a Goto key is likely to keep.
      const std::string title =
          std::regex_replace(value.Text(), std::regex(R"(\{number\})"), "999");
      // A title may hold line breaks, and the limit applies to each line apart. "Goto {number}"
      // would be measured as "Goto 999", 8 of the 12 places; a line of East Asian characters has
      // room for six.
      std::istringstream lines(title);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(LineWidth(line), kTitleLineWidth) << language << " " << key << ": " << line;
      }
    }
  }
}

TvxJSONValue& Localization(TvxJSONValue& file) {
  // The reference points into the file passed in, so assigning through it edits that file. The
  // member must exist, as the result of Find is not checked.
  return *file.Find("Localization");
}

TvxJSONValue Without(const TvxJSONValue& object, std::string_view name) {
  TvxJSONValue kept = TvxJSONValue::Object();
  for (const auto& [member, value] : object.Members()) {
    // Only direct members are dropped; the same name deeper down stays.
    if (member != name) kept.AddPair(member, value);
  }
  return kept;
}

// The check itself, on scratch copies of one translation: each fault is named.
TEST(LanguageFiles, CheckNamesMissingStrayAndLostPlaceholders) {
  const auto english = ReadLanguage("en");
  const auto german = ReadLanguage("de");
  ASSERT_TRUE(english && german);
  // The unedited translation must have no faults, or the cases below would find more than the one
  // they introduce.
  ASSERT_TRUE(Faults(*english, *german).empty());

  struct Case {
    const char* what;
    void (*edit)(TvxJSONValue& file);
    const char* fault;
  };
  // Each edit must cause exactly one fault. With the port changed, English keeps {1, 65535} and
  // the copy {1, 65536}, so the sets differ. Several expected lines quote the English text, so
  // rewording it in the English file means changing them as well.
  const Case kCases[] = {
      {"a missing text",
       [](TvxJSONValue& f) { Localization(f) = Without(Localization(f), "state.connected"); },
       "/Localization/state.connected: missing"},
      {"a missing action", [](TvxJSONValue& f) { f = Without(f, "com.ambrell.lyrabell.dial"); },
       "/com.ambrell.lyrabell.dial: missing"},
      {"a stray text", [](TvxJSONValue& f) { Localization(f).AddPair("state.unheard", "fremd"); },
       "/Localization/state.unheard: stray"},
      {"a key given twice",
       [](TvxJSONValue& f) { Localization(f).AddPair("state.connected", "doppelt"); },
       "/Localization/state.connected: given twice"},
      {"a lost placeholder",
       [](TvxJSONValue& f) {
         *Localization(f).Find("state.retrying") = "{server} nicht erreichbar: {reason}";
       },
       "/Localization/state.retrying: placeholders or numbers differ from \"cannot reach "
       "{server}: {reason}, trying again in {seconds} s\""},
      {"a renamed placeholder",
       [](TvxJSONValue& f) { *Localization(f).Find("title.gotoNumber") = "Gehe zu {nummer}"; },
       "/Localization/title.gotoNumber: placeholders or numbers differ from \"Goto {number}\""},
      {"a changed number",
       [](TvxJSONValue& f) {
         *Localization(f).Find("address.badPort") = "Der Port muss eine Zahl von 1 bis 65536 sein.";
       },
       "/Localization/address.badPort: placeholders or numbers differ from \"The port must be a "
       "number from 1 to 65535.\""},
      {"an empty tooltip",
       [](TvxJSONValue& f) { *f.Find("com.ambrell.lyrabell.logo")->Find("Tooltip") = ""; },
       "/com.ambrell.lyrabell.logo/Tooltip: not a text"},
  };
  for (const Case& c : kCases) {
    // A fresh copy for each case keeps earlier edits from adding their faults to later ones.
    TvxJSONValue scratch = *german;
    c.edit(scratch);
    // The whole list is compared, so a second, unexpected fault fails the case just as a missing
    // one does.
    EXPECT_EQ(Faults(*english, scratch), std::vector<std::string>{c.fault}) << c.what;
  }
}

}  // namespace
