// Program entry: single instance, command line, controller and host link, then
// the application loop until SIGTERM or SIGINT; teardown and exit code 0.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "plugin/VX.ESD.Init.h"
#include "uses/VX.BonjourApi.h"
#include "uses/VX.MainThread.h"
#include "uses/posix/VX.MainThread.POSIX.h"

namespace {

// Runs DeInit however the start-up block is left.
struct TvxDeInitGuard {
  TvxDeInitGuard() = default;
  TvxDeInitGuard(const TvxDeInitGuard&) = delete;
  TvxDeInitGuard& operator=(const TvxDeInitGuard&) = delete;
  ~TvxDeInitGuard() { vx::TvxESDInit::DeInit(); }
};

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the blocked mask and only the
  // application loop's watcher receives the termination signals.
  vx::posix::BlockTerminationSignals();
  vx::SetMainThread();

  vx::TvxESDInit::SetProgramArguments(std::vector<std::string>(argv + 1, argv + argc));
  try {
    // Program initialisation: discovery binds the DNS-SD library before anything starts. A
    // missing library is tolerated; one without a required routine is an error.
    vx::LoadBonjourApi();
    vx::TvxESDInit::Init();
    TvxDeInitGuard guard;
    if (vx::TvxESDInit::CanStart()) vx::RunApplicationLoop();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Lyrabell.ESD.Plugin: %s\n", error.what());
    return 1;
  } catch (...) {
    std::fprintf(stderr, "Lyrabell.ESD.Plugin: unknown error\n");
    return 1;
  }
  return 0;
}
