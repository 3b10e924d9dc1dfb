#include "plugin/VX.ESD.Init.h"

#include <charconv>
#include <memory>
#include <utility>

#include "plugin/VX.ESD.Plugin.h"
#include "plugin/VX.ESD.Regex.h"
#include "plugin/VX.ESD.Texts.h"
#include "streamdeck/ESDConnectionManager.h"
#include "uses/VX.Application.h"
#include "uses/VX.JSON.h"
#include "uses/VX.MainThread.h"
#include "uses/VX.Mutex.h"

namespace vx {
namespace {

// An option is any text after a hyphen: its name runs to the first blank, colon or equals
// sign, its value to the next hyphen or the end of a line, without surrounding quotes.
constexpr std::string_view kCommandLinePattern =
    R"((?<=-)(?<param>.*?)[\s:=]\"*(?:(?<value>.*?)\"*\s*?)?(?=-|$))";

constexpr char kInfoOption[] = "-info";

std::vector<std::string> gArguments;

// Start-up state, one set per process.
std::unique_ptr<TvxESDInit> gInstance;
TvxRef<TvxMutex> gMutex;  // the single-instance mutex, open for the process's life
// Its counted delegate reference is the only one that keeps the controller alive.
std::unique_ptr<TESDConnectionManager> gConnectionManager;
TVXESDPlugin* gController = nullptr;  // not counted
uint32_t gTimerPeriod = 0;

std::string AsciiLowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// True when the hyphen at `hyphen` opens a word, as an option on the command line does. A
// hyphen inside a word ("ui-sans-serif", a device id "A1-B2") belongs to a value.
bool OpensWord(std::string_view text, std::size_t hyphen) {
  return hyphen == 0 || static_cast<unsigned char>(text[hyphen - 1]) <= ' ';
}

}  // namespace

TvxESDInit::TvxESDInit() {
  HideApplication();
  gTimerPeriod = BeginTimerPeriod();
}

TvxESDInit::~TvxESDInit() {
  // Releasing the manager closes the link and then drops the controller.
  std::unique_ptr<TESDConnectionManager> manager = std::move(gConnectionManager);
  manager.reset();
  gController = nullptr;
  TvxRef<TvxMutex> mutex = std::move(gMutex);
  mutex.reset();
  EndTimerPeriod(std::exchange(gTimerPeriod, 0));
}

void TvxESDInit::Init() {
  gInstance = std::make_unique<TvxESDInit>();
}

void TvxESDInit::DeInit() {
  std::unique_ptr<TvxESDInit> instance = std::move(gInstance);
  instance.reset();
}

bool TvxESDInit::CanStart() {
  return gInstance && gInstance->DoCanStart();
}

void TvxESDInit::HideApplication() {
  HideApplicationWindow();
}

bool TvxESDInit::DoCanStart() {
  gMutex = TvxMutex::Create(kESDPluginMutexName);
  // Another copy runs in this logon: leave it undisturbed, read nothing, send nothing.
  if (!gMutex || gMutex->AlreadyExisted()) return false;
  return StartPlugin();
}

bool TvxESDInit::StartPlugin() {
  const std::optional<TvxESDStartOptions> start = GetStartOptions(ParseCommandLine());
  if (!start) return false;
  try {
    // The language files sit in the bundle's root, the working directory the host starts
    // the plug-in in, beside its pictures.
    TvxTexts texts = TvxTexts::Load({}, InfoLanguage(start->Info));
    TvxRef<TVXESDPlugin> controller = MakeRef<TVXESDPlugin>(std::move(texts));
    gController = controller.get();
    TvxRef<IESDConnectionDelegate> delegate(controller.get());
    gConnectionManager = std::make_unique<TESDConnectionManager>(
        start->Port, start->PluginUUID, start->RegisterEvent, start->Info, std::move(delegate));
    // A plug-in lives as long as its host link: a new host starts a new copy, which must
    // find the single-instance lock free.
    gConnectionManager->SetOnLinkEnded([] { TerminateApplication(); });
    return gConnectionManager->Run();
  } catch (...) {
    // Start-up errors end the program quietly; the manager, if any, goes at teardown.
    if (!gConnectionManager) gController = nullptr;
    return false;
  }
}

void TvxESDInit::SetProgramArguments(std::vector<std::string> arguments) {
  gArguments = std::move(arguments);
}

std::string TvxESDInit::ReadCommandLine() {
  return ReadCommandLine(gArguments);
}

std::string TvxESDInit::ReadCommandLine(std::span<const std::string> arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    text += ' ';
    text += argument;
  }
  // The host writes the info document's inner quotes as \" ; splitting keeps the backslashes.
  for (char& c : text) {
    if (c == '\\') c = '"';
  }
  return text;
}

TvxOptionTable TvxESDInit::ParseCommandLine() {
  return ParseCommandLine(ReadCommandLine());
}

TvxOptionTable TvxESDInit::ParseCommandLine(std::string_view commandLine) {
  static const TvxRegex pattern(kCommandLinePattern, kRegexCaseless | kRegexMultiline);
  static const int param = pattern.GroupNumber("param");
  static const int value = pattern.GroupNumber("value");

  TvxOptionTable options;
  std::size_t offset = 0;
  while (const auto match = pattern.Find(commandLine, offset)) {
    offset = match->End();
    std::string key = "-" + AsciiLowerCase(match->Group(param));
    std::string_view text = match->Group(value);
    // The host's document holds hyphens anywhere (device names, negative numbers), so its
    // value is the JSON text that starts there, and reading goes on after it.
    if (key == kInfoOption) {
      if (const auto start = match->GroupStart(value)) {
        if (const auto length = LeadingJSONLength(commandLine.substr(*start))) {
          text = commandLine.substr(*start, *length);
          offset = *start + *length;
        }
      }
    }
    const auto [entry, added] = options.try_emplace(key, text);
    // A name repeated by the hyphens of a value (the info document holds fonts and device
    // ids with hyphens) must not stop the start; the first entry stays.
    if (!added && OpensWord(commandLine, match->Start() - 1)) {
      throw EvxDuplicateOption("Duplicate command-line option \"" + key + "\"");
    }
  }
  return options;
}

std::optional<TvxESDStartOptions> TvxESDInit::GetStartOptions(const TvxOptionTable& options) {
  TvxESDStartOptions start;
  const auto port = options.find("-port");
  const auto uuid = options.find("-pluginuuid");
  const auto event = options.find("-registerevent");
  const auto info = options.find(kInfoOption);
  if (port == options.end() || uuid == options.end() || event == options.end() ||
      info == options.end()) {
    return std::nullopt;
  }
  const std::string& portText = port->second;
  const char* first = portText.data();
  const char* last = first + portText.size();
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
  const auto [end, error] = std::from_chars(first, last, start.Port);
  if (error != std::errc() || end != last || first == last) return std::nullopt;

  start.PluginUUID = uuid->second;
  start.RegisterEvent = event->second;
  start.Info = info->second;
  if (start.Port == 0 || start.PluginUUID.empty() || start.RegisterEvent.empty() ||
      start.Info.empty()) {
    return std::nullopt;
  }
  return start;
}

}  // namespace vx
