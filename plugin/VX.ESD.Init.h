// Program entry logic: the single-instance guard, the host's command line, and
// the start of the controller and the host link. Runs on the main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vx {

// Option name ("-" and the lower-cased name) to value.
using TvxOptionTable = std::unordered_map<std::string, std::string>;

// Raised when the command line names the same option twice.
class EvxDuplicateOption : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The four values the host passes, checked.
struct TvxESDStartOptions {
  int32_t Port = 0;
  std::string PluginUUID;
  std::string RegisterEvent;
  std::string Info;
};

// Name of the single-instance mutex, one per user logon.
inline constexpr const char* kESDPluginMutexName = "LYB_ESD_PLUGIN";

class TvxESDInit {
 public:
  TvxESDInit();   // hides the application window, takes the timer resolution
  ~TvxESDInit();  // releases the link, the controller, the mutex and the timer resolution
  TvxESDInit(const TvxESDInit&) = delete;
  TvxESDInit& operator=(const TvxESDInit&) = delete;

  // Creates the process's single instance.
  static void Init();
  // Releases the single instance; does nothing when there is none.
  static void DeInit();
  // Single-instance test, command line, controller and link. Raises EvxDuplicateOption.
  static bool CanStart();
  static void HideApplication();

  // The program arguments without the program's own path (main hands them over).
  static void SetProgramArguments(std::vector<std::string> arguments);

  // Joins the arguments, each after one space, and turns every backslash into a double quote.
  static std::string ReadCommandLine();
  static std::string ReadCommandLine(std::span<const std::string> arguments);

  // Applies the option pattern to ReadCommandLine's text (or to `commandLine`).
  static TvxOptionTable ParseCommandLine();
  static TvxOptionTable ParseCommandLine(std::string_view commandLine);

  // The four required options, or empty when one is missing, empty or the port is not a
  // non-zero 32-bit integer.
  static std::optional<TvxESDStartOptions> GetStartOptions(const TvxOptionTable& options);

 private:
  bool DoCanStart();
  bool StartPlugin();
};

}  // namespace vx
