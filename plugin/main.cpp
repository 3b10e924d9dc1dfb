// Program entry: single instance, command line, controller and host link, then
// the application loop until the process is asked to end; teardown and exit code 0.
#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "plugin/VX.ESD.Init.h"
#include "uses/VX.Application.h"
#include "uses/VX.BonjourApi.h"
#include "uses/VX.Log.h"
#include "uses/VX.MainThread.h"

namespace {

// Runs DeInit however the start-up block is left.
struct TvxDeInitGuard {
  TvxDeInitGuard() = default;
  TvxDeInitGuard(const TvxDeInitGuard&) = delete;
  TvxDeInitGuard& operator=(const TvxDeInitGuard&) = delete;
  ~TvxDeInitGuard() { vx::TvxESDInit::DeInit(); }
};

// The last lines reach standard error before the process ends, unless its reader is
// stuck: the end does not wait for it long.
struct TvxLogFlushGuard {
  TvxLogFlushGuard() = default;
  TvxLogFlushGuard(const TvxLogFlushGuard&) = delete;
  TvxLogFlushGuard& operator=(const TvxLogFlushGuard&) = delete;
  ~TvxLogFlushGuard() { vx::FlushDebugLog(std::chrono::milliseconds(1000)); }
};

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists: every later thread inherits what it sets up.
  vx::PrepareProcess();
  vx::SetMainThread();
  TvxLogFlushGuard flushLog;

  try {
    vx::TvxESDInit::SetProgramArguments(vx::ProgramArguments(argc, argv));
    // Program initialisation: discovery binds the DNS-SD library before anything starts. A
    // missing library is tolerated; one without a required routine is an error.
    vx::LoadBonjourApi();
    vx::TvxESDInit::Init();
    TvxDeInitGuard guard;
    if (vx::TvxESDInit::CanStart()) vx::RunApplicationLoop();
  } catch (const std::exception& error) {
    // The log is the one place errors go: no dialog is ever shown.
    vx::DebugLog("Lyrabell.ESD.Plugin: %s", error.what());
    return 1;
  } catch (...) {
    vx::DebugLog("Lyrabell.ESD.Plugin: unknown error");
    return 1;
  }
  return 0;
}
