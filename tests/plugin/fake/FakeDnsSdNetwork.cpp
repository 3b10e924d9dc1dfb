// A network for the stand-in DNS-SD library that a test in another process
// controls: the file named by $VX_FAKE_DNSSD_NETWORK lists the services on the
// network, one "name<TAB>host<TAB>port" line each. A thread of the library
// reads it every few milliseconds, announces the services that appeared to the
// running browse, withdraws those that went, and answers every resolve of a
// listed service. Writers replace the file by renaming, so a read sees it whole.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "FakeDnsSdSystem.h"
#include "tests/bonjour/fake/FakeDnsSd.h"
#include "uses/VX.BonjourApi.h"

extern "C" int FakeDnsSdBrowseReply(uint32_t flags, uint32_t interfaceIndex, int32_t error,
                                    const char* name, const char* type, const char* domain);
extern "C" int FakeDnsSdResolveReply(const char* name, int32_t error, const char* host,
                                     uint16_t port);
extern "C" int FakeDnsSdStat(const char* what);

namespace {

constexpr char kType[] = "_lybremote._tcp.";
constexpr char kDomain[] = "local.";
constexpr auto kReadInterval = std::chrono::milliseconds(10);

using TServices = std::map<std::string, std::pair<std::string, uint16_t>>;

TServices ReadNetwork(const std::string& path) {
  TServices services;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string name, host, port;
    if (!std::getline(fields, name, '\t') || !std::getline(fields, host, '\t') ||
        !std::getline(fields, port)) {
      continue;
    }
    services[name] = {host, static_cast<uint16_t>(std::atoi(port.c_str()))};
  }
  return services;
}

struct TNetwork {
  std::atomic<bool> Stop{false};
  std::thread Thread;

  void Run(std::string path) {
    // Named, so that a benchmark can tell this thread's time from the plug-in's.
    pthread_setname_np(pthread_self(), "dnssd-network");
    TServices announced;
    while (!Stop.load()) {
      const TServices now = ReadNetwork(path);
      for (auto service = announced.begin(); service != announced.end();) {
        if (now.count(service->first)) {
          ++service;
          continue;
        }
        FakeDnsSdBrowseReply(0, 1, 0, service->first.c_str(), kType, kDomain);
        service = announced.erase(service);
      }
      for (const auto& [name, where] : now) {
        // Announced once a browse has heard it; a resolve gets the address of the moment.
        if (!announced.count(name) && FakeDnsSdBrowseReply(vx::kDNSServiceFlagsAdd, 1, 0,
                                                           name.c_str(), kType, kDomain) == 0) {
          continue;
        }
        announced[name] = where;
        FakeDnsSdResolveReply(name.c_str(), 0, where.first.c_str(), where.second);
      }
      std::this_thread::sleep_for(kReadInterval);
    }
  }
};

TNetwork* gNetwork = nullptr;

void StopNetwork() {
  gNetwork->Stop = true;
  if (fakednssd::kJoinThreadsAtExit) {
    gNetwork->Thread.join();
  } else {
    gNetwork->Thread.detach();
  }
}

__attribute__((constructor)) void StartNetwork() {
  const char* path = std::getenv("VX_FAKE_DNSSD_NETWORK");
  if (!path || !*path) return;
  // The library's own state first, so that it outlives this thread at exit.
  FakeDnsSdStat("browse-live");
  gNetwork = new TNetwork;  // lives to the end of the process
  gNetwork->Thread = std::thread([path = std::string(path)] { gNetwork->Run(path); });
  std::atexit(StopNetwork);
}

}  // namespace
