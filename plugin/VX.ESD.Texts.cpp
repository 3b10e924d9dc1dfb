/*
 * Builds the plug-in's texts in layers: the English compiled into kTextRows, over it en.json, and
 * over that the file of the language asked for. TvxTexts::Load runs these steps in order, and
 * ReadLanguageFile overwrites only the entries a file really gives, so each text falls back on its
 * own. The vector of texts and the table are both indexed by the TvxText value, which the static
 * assertions on the table make possible. InfoLanguage gets a language name from the host's
 * document, and FillText puts values into the placeholders when a text is fetched.
 */
#include "plugin/VX.ESD.Texts.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <optional>

#include "streamdeck/ESDSDKDefines.h"
#include "uses/VX.JSON.h"
#include "uses/VX.Log.h"
#include "uses/VX.Paths.h"

namespace vx {
namespace {

// The same as en.json's "Localization" block says; a test keeps the two alike.
constexpr TvxTextRow kTextRows[] = {
    {TvxText::StateDisconnected, "state.disconnected", "disconnected"},
    {TvxText::StateConnecting, "state.connecting", "connecting to {server}"},
    {TvxText::StatePairing, "state.pairing", "waiting for pairing on {server}"},
    {TvxText::StateConnected, "state.connected", "connected"},
    {TvxText::StateViewOnly, "state.viewOnly", "connected, view only"},
    {TvxText::StateRetrying, "state.retrying",
     "cannot reach {server}: {reason}, trying again in {seconds} s"},
    {TvxText::StateWaiting, "state.waiting", "waiting for {server} to be found"},
    {TvxText::ReasonLinkLost, "reason.linkLost", "the link was lost"},
    {TvxText::ReasonNoConnection, "reason.noConnection", "no connection"},
    {TvxText::ServersNone, "servers.none", "No servers found"},
    {TvxText::AddressHostEmpty, "address.hostEmpty", "The host name is empty."},
    {TvxText::AddressHostChars, "address.hostChars",
     "The host may hold only letters, digits, dots and hyphens."},
    {TvxText::AddressHostTooLong, "address.hostTooLong",
     "The host name is longer than 253 characters."},
    {TvxText::AddressHostEmptyPart, "address.hostEmptyPart",
     "The host name has an empty part between dots."},
    {TvxText::AddressHostPartTooLong, "address.hostPartTooLong",
     "A part of the host name between dots is longer than 63 characters."},
    {TvxText::AddressHostPartHyphen, "address.hostPartHyphen",
     "A part of the host name starts or ends with a hyphen."},
    {TvxText::AddressV6Unclosed, "address.v6Unclosed", "The IPv6 address needs its closing \"]\"."},
    {TvxText::AddressV6NoPort, "address.v6NoPort", "Give the port after the address: [IPv6]:port."},
    {TvxText::AddressEmpty, "address.empty", "The address is empty."},
    {TvxText::AddressHostOrAddressEmpty, "address.hostOrAddressEmpty",
     "The host name or address is empty."},
    {TvxText::AddressV6NoBrackets, "address.v6NoBrackets",
     "Put an IPv6 address in brackets: [IPv6]:port."},
    {TvxText::AddressNotV6, "address.notV6", "The address in brackets is not an IPv6 address."},
    {TvxText::AddressBadV4, "address.badV4",
     "An IPv4 address is four numbers from 0 to 255, such as 192.168.1.10."},
    {TvxText::AddressPortRequired, "address.portRequired", "The port is required: host:port."},
    {TvxText::AddressBadPort, "address.badPort", "The port must be a number from 1 to 65535."},
    {TvxText::TitleGoto, "title.goto", "Goto"},
    {TvxText::TitleGotoNumber, "title.gotoNumber", "Goto {number}"},
    {TvxText::DialRotate, "dial.rotate", "Previous or next slide"},
    {TvxText::DialPush, "dial.push", "Black screen on or off"},
    {TvxText::DialTouch, "dial.touch", "Next slide"},
    {TvxText::StateBackupLine, "state.backupLine", "main: {main} \u00b7 backup: {backup}"},
    {TvxText::StateLeading, "state.leading", "{state}, leading"},
    {TvxText::StateInStep, "state.inStep", "{state}, in step"},
    {TvxText::StateOutOfStep, "state.outOfStep", "{state}, out of step (its schedule differs)"},
    {TvxText::AddressSameAsMain, "address.sameAsMain",
     "The backup is the same server as the main one."},
    {TvxText::AddressSameAsBackup, "address.sameAsBackup",
     "The main server is the same as the backup."},
};

// Runs at compile time. EnglishText and the TvxTexts constructor rely on the row order instead of
// searching, so a row out of place would pair a text with the wrong words.
constexpr bool RowsInOrder() {
  for (std::size_t index = 0; index < std::size(kTextRows); ++index) {
    if (static_cast<std::size_t>(kTextRows[index].Text) != index) return false;
  }
  return true;
}
static_assert(RowsInOrder(), "kTextRows holds TvxText n in row n");
// RowsInOrder cannot notice rows missing at the end, so this compares the last enumerator with the
// row count: 35 + 1 = 36. It names that enumerator, so a text appended to TvxText has to take its
// place here.
static_assert(static_cast<std::size_t>(TvxText::AddressSameAsBackup) + 1 == std::size(kTextRows),
              "every TvxText has a row");

constexpr char kLocalization[] = "Localization";
// A language file is a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t kMaxLanguageFileBytes = 1024 * 1024;
constexpr std::string_view kUTF8ByteOrderMark = "\xEF\xBB\xBF";

// Why a language file's texts cannot be used.
enum class TFileFault { None, Unreadable, Malformed };

// The words follow a file name in Load's log lines. Any fault but Unreadable gives "is malformed",
// None included, so callers test for None first.
const char* FaultText(TFileFault Fault) {
  return Fault == TFileFault::Unreadable ? "cannot be read" : "is malformed";
}

// Opening at the end makes tellg return the file's size, so the limit is checked before memory is
// taken for the content.
std::optional<std::string> ReadSmallFile(const std::filesystem::path& Path) {
  std::ifstream file(Path, std::ios::binary | std::ios::ate);
  if (!file) return std::nullopt;
  const std::streamoff size = file.tellg();
  if (size < 0 || static_cast<std::uintmax_t>(size) > kMaxLanguageFileBytes) return std::nullopt;
  std::string content(static_cast<std::size_t>(size), '\0');
  file.seekg(0);
  // A file that became shorter since its size was taken fails here, so no content padded with zero
  // bytes gets through.
  if (!file.read(content.data(), size)) return std::nullopt;
  return content;
}

// Takes each text the file's "Localization" block gives into `Texts`; a text it lacks, or
// gives as anything but a non-empty string, keeps what `Texts` holds.
TFileFault ReadLanguageFile(const std::filesystem::path& Path, std::vector<std::string>& Texts) {
  std::optional<std::string> content;
  // An exception while reading, such as a failed allocation, becomes an ordinary Unreadable fault,
  // and Load goes on with the texts it has.
  try {
    content = ReadSmallFile(Path);
  } catch (const std::exception&) {
    content.reset();
  }
  if (!content) return TFileFault::Unreadable;
  // Only a view: `content` has to outlive it, and skipping the byte order mark copies nothing.
  std::string_view text = *content;
  // Editors on Windows like to start a UTF-8 file with one.
  if (text.starts_with(kUTF8ByteOrderMark)) text.remove_prefix(kUTF8ByteOrderMark.size());
  const std::optional<TvxJSONValue> file = ParseJSONObject(text);
  const TvxJSONValue* localization = file ? file->Find(kLocalization) : nullptr;
  // Both faults are returned before the first write, so a file that fails leaves `Texts`
  // untouched.
  if (!localization || !localization->IsObject()) return TFileFault::Malformed;
  // The loop goes over the known rows, not over the file's members, so keys the table lacks are
  // ignored.
  for (const TvxTextRow& row : kTextRows) {
    const TvxJSONValue* value = localization->Find(row.Key);
    if (value && value->IsString() && !value->Text().empty()) {
      Texts[static_cast<std::size_t>(row.Text)] = value->Text();
    }
  }
  return TFileFault::None;
}

// Load calls this only with kEnglish or a name it found in kLanguages, so no other text from the
// host becomes part of a path.
std::filesystem::path LanguageFile(const std::filesystem::path& Folder, std::string_view Language) {
  return Folder / PathFromUTF8(std::string(Language) + ".json");
}

}  // namespace

std::span<const TvxTextRow> TextRows() {
  return kTextRows;
}

std::string_view EnglishText(TvxText Text) {
  return kTextRows[static_cast<std::size_t>(Text)].English;
}

// For "Goto {number}" with number = "7", the first turn copies "Goto ", finds the name "number",
// appends "7" and leaves nothing to read: "Goto 7".
std::string FillText(std::string_view Text, std::initializer_list<TvxTextValue> Values) {
  std::string filled;
  filled.reserve(Text.size());
  while (!Text.empty()) {
    const std::size_t open = Text.find('{');
    filled += Text.substr(0, open);
    if (open == std::string_view::npos) break;
    // The brace is now at position 0, so the name starts at 1 and has close - 1 characters.
    Text.remove_prefix(open);
    const std::size_t close = Text.find('}');
    const std::string_view name =
        close == std::string_view::npos ? std::string_view() : Text.substr(1, close - 1);
    const auto value = std::find_if(Values.begin(), Values.end(),
                                    [&](const TvxTextValue& v) { return v.first == name; });
    // An unknown or empty name, or a brace never closed, puts out only the "{" and goes on right
    // behind it, so a placeholder further in is still found: "{a{b}" with b = "1" becomes "{a1".
    if (value == Values.end() || name.empty()) {
      filled += '{';
      Text.remove_prefix(1);
    } else {
      filled += value->second;
      // The value is already in `filled` and `Text` moves past the placeholder, so braces inside a
      // value are never read again.
      Text.remove_prefix(close + 1);
    }
  }
  return filled;
}

// Gives the vector its full size in table order; ReadLanguageFile assigns by index and never adds
// entries, so this has to come first.
TvxTexts::TvxTexts() : FLanguage(kEnglish) {
  FTexts.reserve(std::size(kTextRows));
  for (const TvxTextRow& row : kTextRows) FTexts.emplace_back(row.English);
}

TvxTexts TvxTexts::Load(const std::filesystem::path& Folder, std::string_view Language) {
  TvxTexts texts;
  const TFileFault english = ReadLanguageFile(LanguageFile(Folder, kEnglish), texts.FTexts);
  const std::string englishFault =
      english == TFileFault::None
          ? std::string()
          : FormatString("\"%s.json\" %s", std::string(kEnglish).c_str(), FaultText(english));

  // Why the texts stay English; empty when they are in the language asked for.
  std::string why;
  // The name must match an entry of kLanguages exactly: "zh_CN" is found, while "zh-CN" or "DE"
  // leaves the texts English.
  if (Language.empty()) {
    why = "No language in the host's information";
  } else if (std::find(std::begin(kLanguages), std::end(kLanguages), Language) ==
             std::end(kLanguages)) {
    why = FormatString("Language \"%s\" is not one the plug-in has",
                       LogExcerpt(Language, 64).c_str());
  } else if (Language != kEnglish) {
    // Works on a copy of the English texts, so keys the translation lacks are already filled. The
    // copy is taken over together with the language name, and only when the file was read.
    std::vector<std::string> translated = texts.FTexts;
    const TFileFault fault = ReadLanguageFile(LanguageFile(Folder, Language), translated);
    if (fault == TFileFault::None) {
      texts.FTexts = std::move(translated);
      texts.FLanguage = Language;
    } else {
      why = FormatString("Language file \"%s.json\" %s", std::string(Language).c_str(),
                         FaultText(fault));
    }
  }

  // At most one line is logged for both files. With a fault in en.json alone, the translation is
  // still used, and only the texts it lacks come from the built-in English.
  if (!why.empty() && !englishFault.empty()) {
    DebugLog("%s, and language file %s; texts in built-in English", why.c_str(),
             englishFault.c_str());
  } else if (!why.empty()) {
    DebugLog("%s; texts in English", why.c_str());
  } else if (!englishFault.empty()) {
    DebugLog("Language file %s; built-in English stands in for it", englishFault.c_str());
  }
  return texts;
}

std::string TvxTexts::Text(TvxText Text, std::initializer_list<TvxTextValue> Values) const {
  const std::string& text = FTexts[static_cast<std::size_t>(Text)];
  // Without values the text is returned as stored, with any placeholders still in it.
  return Values.size() == 0 ? text : FillText(text, Values);
}

// Each level is checked before the next is looked up, so a document that cannot be parsed, or a
// member of another type, ends in an empty string, which Load answers with English. The name is
// not compared with kLanguages here; Load does that.
std::string InfoLanguage(std::string_view Info) {
  const std::optional<TvxJSONValue> info = ParseJSONObject(Info);
  const TvxJSONValue* application = info ? info->Find(kESDSDKInfoApplication) : nullptr;
  const TvxJSONValue* language =
      application && application->IsObject() ? application->Find(kESDSDKInfoLanguage) : nullptr;
  return language && language->IsString() ? language->Text() : std::string();
}

}  // namespace vx
