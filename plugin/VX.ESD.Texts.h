// The texts the plug-in shows (state line, inspector messages, key titles, the dial's
// trigger descriptions) in the user's language. They are read once at start from the
// bundle's language files and only read afterwards, so any thread may use them without
// a lock. Log lines stay English and never come from here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx {

// The language the texts come from, and the one shown when no other can be.
inline constexpr std::string_view kEnglish = "en";
// The languages the bundle carries a file for ("<language>.json").
inline constexpr std::string_view kLanguages[] = {"en", "de", "es",    "fr",
                                                  "ja", "ko", "zh_CN", "zh_TW"};

// Every text the plug-in shows, in the order of kTextRows.
enum class TvxText {
  StateDisconnected,
  StateConnecting,
  StatePairing,
  StateConnected,
  StateViewOnly,
  StateRetrying,
  StateWaiting,
  ReasonLinkLost,
  ReasonNoConnection,
  ServersNone,
  AddressHostEmpty,
  AddressHostChars,
  AddressHostTooLong,
  AddressHostEmptyPart,
  AddressHostPartTooLong,
  AddressHostPartHyphen,
  AddressV6Unclosed,
  AddressV6NoPort,
  AddressEmpty,
  AddressHostOrAddressEmpty,
  AddressV6NoBrackets,
  AddressNotV6,
  AddressBadV4,
  AddressPortRequired,
  AddressBadPort,
  TitleGoto,
  TitleGotoNumber,
  DialRotate,
  DialPush,
  DialTouch,
  StateBackupLine,
  StateLeading,
  StateInStep,
  StateOutOfStep,
  AddressSameAsMain,
  AddressSameAsBackup,
};

// One text: its key in the language files' "Localization" block and its English.
struct TvxTextRow {
  TvxText Text;
  std::string_view Key;
  std::string_view English;
};

// The built-in English, used when en.json cannot be read; row n holds TvxText n.
std::span<const TvxTextRow> TextRows();
// The built-in English of `Text`: what the log says.
std::string_view EnglishText(TvxText Text);

// One placeholder and its value: {"server", "Stage"} fills "{server}".
using TvxTextValue = std::pair<std::string_view, std::string_view>;

// `Text` with each "{name}" of `Values` replaced by its value, in one pass: a value that
// holds a placeholder stays as it is. Placeholders without a value stay too.
std::string FillText(std::string_view Text, std::initializer_list<TvxTextValue> Values);

class TvxTexts {
 public:
  // The built-in English.
  TvxTexts();

  // The texts of `Language` from "<Language>.json" in `Folder`, each one the file lacks in
  // English from "en.json" there, else as built in. English when the language is empty or
  // not one of kLanguages, or its file is missing or malformed: then one log line says why.
  // Never raises.
  static TvxTexts Load(const std::filesystem::path& Folder, std::string_view Language);

  // The language the texts are in: one of kLanguages.
  const std::string& Language() const { return FLanguage; }
  // The text with its placeholders filled.
  std::string Text(TvxText Text, std::initializer_list<TvxTextValue> Values = {}) const;

 private:
  std::string FLanguage;
  std::vector<std::string> FTexts;  // by TvxText
};

// "application.language" of the host's "-info" document; empty when it has none.
std::string InfoLanguage(std::string_view Info);

}  // namespace vx
