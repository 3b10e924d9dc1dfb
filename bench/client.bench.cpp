// The remote client against a loopback peer: how long a command takes to reach the
// wire, how long a status takes from the wire to OnStatusChange on the main thread, and
// what an idle paired session costs.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remote/LB.RemoteClient.h"
#include "uses/VX.HighResTickCount.h"
#include "uses/VX.MainThread.h"

namespace {

using namespace std::chrono_literals;

const std::string kPaired =
    "{\"action\":\"connected\"}\r\n{\"action\":\"paired\"}\r\n"
    "{\"action\":\"status\",\"permissions\":1,\"requestrev\":\"0\"}\r\n";

std::string StatusLine(bool logo) {
  return std::string("{\"action\":\"status\",\"logo\":") + (logo ? "true" : "false") +
         ",\"permissions\":1,\"requestrev\":\"0\"}\r\n";
}

// A peer that pairs the client, answers every line with a heartbeat so the session
// stays alive, and stamps the arrival of each line.
class TPeer {
 public:
  TPeer() {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(FListen, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(FListen, 1);
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Run(); });
  }

  ~TPeer() {
    FStop = true;
    FThread.join();
    if (FClient >= 0) ::close(FClient);
    ::close(FListen);
  }

  uint16_t Port() const { return FPort; }
  int64_t Commands() const { return FCommands.load(); }
  int64_t LastArrivalUS() const { return FLastArrival.load(); }

  void Send(const std::string& bytes) {
    std::lock_guard guard(FWriteLock);
    const int client = FClient.load();
    if (client < 0) return;
    [[maybe_unused]] const ssize_t sent = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

 private:
  void Run() {
    pollfd accept{FListen, POLLIN, 0};
    while (!FStop && ::poll(&accept, 1, 50) <= 0) {
    }
    if (FStop) return;
    const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    FClient = client;
    std::string partial;
    char buffer[4096];
    while (!FStop) {
      pollfd readable{client, POLLIN, 0};
      if (::poll(&readable, 1, 50) <= 0) continue;
      const ssize_t count = ::recv(client, buffer, sizeof(buffer), 0);
      if (count <= 0) return;
      const int64_t now = vx::GetHighResTickCountUS();
      partial.append(buffer, size_t(count));
      size_t lf;
      while ((lf = partial.find('\n')) != std::string::npos) {
        const std::string line = partial.substr(0, lf);
        partial.erase(0, lf + 1);
        if (line.find("\"nextSlide\"") != std::string::npos) {
          FLastArrival = now;
          ++FCommands;
        }
        if (line.find("\"action\":\"connect\"") != std::string::npos) {
          Send(kPaired);
        } else if (line.find("\"heartbeat\"") == std::string::npos) {
          Send("{\"action\":\"heartbeat\"}\r\n");
        }
      }
    }
  }

  int FListen = -1;
  std::atomic<int> FClient{-1};
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int64_t> FCommands{0};
  std::atomic<int64_t> FLastArrival{0};
  std::mutex FWriteLock;
  std::thread FThread;
};

// A paired client with its own cache folder.
struct TSession {
  TSession() {
    char folder[] = "/tmp/lbbench-XXXXXX";
    DataHome = ::mkdtemp(folder);
    ::setenv("XDG_DATA_HOME", DataHome.c_str(), 1);
    Client = std::make_unique<vx::TvxRemoteClient>();
    Client->Connect("127.0.0.1", Peer.Port(), "bench", "Bench", vx::rsdtStreamDeck);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!Client->ControlAllowed() && std::chrono::steady_clock::now() < end) {
      vx::CheckSynchronize(5);
    }
  }

  ~TSession() {
    Client.reset();
    std::filesystem::remove_all(DataHome);
  }

  TPeer Peer;
  std::string DataHome;
  std::unique_ptr<vx::TvxRemoteClient> Client;
};

void ReportPercentiles(benchmark::State& state, std::vector<double>& samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = samples[samples.size() / 2];
  state.counters["p90_us"] = samples[samples.size() * 9 / 10];
  state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  state.counters["max_us"] = samples.back();
}

// From NextSlide on the owner's side to its line arriving at the peer.
void BM_CommandToWire(benchmark::State& state) {
  vx::SetMainThread();
  TSession session;
  if (!session.Client->ControlAllowed()) {
    state.SkipWithError("not paired");
    return;
  }
  std::vector<double> samples;
  for (auto _ : state) {
    vx::CheckSynchronize(0);  // the heartbeat answers' notices
    const int64_t before = session.Peer.Commands();
    // Let the reading thread settle into its wait, as between two key presses.
    std::this_thread::sleep_for(2ms);
    const int64_t start = vx::GetHighResTickCountUS();
    session.Client->NextSlide();
    while (session.Peer.Commands() == before) {
    }
    const double elapsed = double(session.Peer.LastArrivalUS() - start);
    samples.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e6);
  }
  ReportPercentiles(state, samples);
}
BENCHMARK(BM_CommandToWire)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

// From a status line written by the peer to OnStatusChange on the main thread. The
// argument is the pause between two statuses in ms.
void BM_StatusToEvent(benchmark::State& state) {
  const auto pause = std::chrono::milliseconds(state.range(0));
  vx::SetMainThread();
  TSession session;
  std::atomic<int64_t> raised{0};
  session.Client->SetOnStatusChange(
      [&](vx::TvxRemoteClient&, bool, bool, bool) { raised = vx::GetHighResTickCountUS(); });
  std::vector<double> samples;
  bool logo = false;
  for (auto _ : state) {
    vx::CheckSynchronize(0);
    std::this_thread::sleep_for(pause);
    raised = 0;
    logo = !logo;
    const int64_t start = vx::GetHighResTickCountUS();
    session.Peer.Send(StatusLine(logo));
    while (raised.load() == 0) vx::CheckSynchronize(1);
    const double elapsed = double(raised.load() - start);
    samples.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e6);
  }
  ReportPercentiles(state, samples);
}
BENCHMARK(BM_StatusToEvent)
    ->UseManualTime()
    ->Iterations(300)
    ->Arg(10)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond);

// A flood of status lines: how many the client takes per second, and how long after
// the flood's last byte left the peer the main thread shows its last state.
void BM_StatusFlood(benchmark::State& state) {
  const int lines = int(state.range(0));
  vx::SetMainThread();
  TSession session;
  std::atomic<int64_t> lastApplied{0};
  session.Client->SetOnStatusChange([&](vx::TvxRemoteClient&, bool, bool, bool clear) {
    if (clear) lastApplied = vx::GetHighResTickCountUS();
  });
  std::string flood;
  for (int i = 0; i < lines; ++i) flood += StatusLine(i % 2 == 0);
  flood += "{\"action\":\"status\",\"clear\":true,\"permissions\":1,\"requestrev\":\"0\"}\r\n";
  const std::string reset =
      "{\"action\":\"status\",\"clear\":false,\"permissions\":1,\"requestrev\":\"0\"}\r\n";
  double rateSum = 0, tailSum = 0;
  for (auto _ : state) {
    session.Peer.Send(reset);
    const auto settle = std::chrono::steady_clock::now() + 200ms;
    while (std::chrono::steady_clock::now() < settle) vx::CheckSynchronize(5);
    lastApplied = 0;
    const int64_t start = vx::GetHighResTickCountUS();
    int64_t sent = 0;
    std::thread sender([&] {
      session.Peer.Send(flood);
      sent = vx::GetHighResTickCountUS();
    });
    while (lastApplied.load() == 0) vx::CheckSynchronize(1);
    sender.join();
    const double seconds = double(lastApplied.load() - start) / 1e6;
    rateSum += lines / seconds;
    tailSum += double(lastApplied.load() - sent) / 1e3;
    state.SetIterationTime(seconds);
  }
  state.counters["lines_per_s"] = rateSum / double(state.iterations());
  state.counters["end_to_last_state_ms"] = tailSum / double(state.iterations());
}
BENCHMARK(BM_StatusFlood)
    ->UseManualTime()
    ->Iterations(3)
    ->Arg(25000)
    ->Unit(benchmark::kMillisecond);

// A value of /proc/self/status in kB ("VmRSS", "VmHWM").
int64_t StatusKB(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stoll(line.substr(name.size() + 1));
  }
  return -1;
}

// A schedule payload as the server sends it, behind its line: `presentations` of `slides`
// real rows each, or, when `hostile`, noise.
std::string ScheduleMessage(bool hostile, uint64_t presentations = 1000, uint64_t slides = 1000) {
  std::string payload;
  auto put = [&](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) payload.push_back(char((value >> (8 * i)) & 0xFF));
  };
  if (hostile) {
    // 64 MB of noise behind a count of 2^31-1.
    put(0x7FFFFFFF, 4);
    put(99, 8);
    uint64_t noise = 88172645463325252ull;
    while (payload.size() + 8 <= 64u * 1024 * 1024) {
      noise ^= noise << 13;
      noise ^= noise >> 7;
      noise ^= noise << 17;
      put(noise, 8);
    }
  } else {
    put(presentations, 4);
    put(99, 8);
    for (uint64_t p = 1; p <= presentations; ++p) {
      put(p * 10000, 8);
      put(p, 8);
      put(slides, 4);
      put(p, 8);
      for (uint64_t s = 1; s <= slides; ++s) {
        put(p * 10000 + s, 8);
        put(s, 8);
      }
    }
  }
  return "{\"action\":\"ScheduleData\",\"size\":" + std::to_string(payload.size()) + "}\r\n" +
         payload;
}

// A large schedule payload (argument 0: 1,000 presentations of 1,000 slides, 16 MB, beyond
// the list cap; 1: 64 MB of noise that claims 2^31-1 entries; 2: the largest real-looking
// schedule, 500 presentations of 400 slides, 3.2 MB): the resident memory it costs at its
// peak and after, and the longest an owner call waits meanwhile.
void BM_LargeRowPayload(benchmark::State& state) {
  vx::SetMainThread();
  const std::string message =
      state.range(0) == 2 ? ScheduleMessage(false, 500, 400) : ScheduleMessage(state.range(0) == 1);
  TSession session;
  std::atomic<bool> clear{false};
  session.Client->SetOnStatusChange(
      [&](vx::TvxRemoteClient&, bool, bool, bool value) { clear = value; });
  for (auto _ : state) {
    const int64_t before = StatusKB("VmRSS");
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets the peak
    std::atomic<bool> stop{false};
    std::atomic<int64_t> longestWait{0};
    std::thread owner([&] {
      while (!stop.load()) {
        const int64_t start = vx::GetHighResTickCountUS();
        session.Client->GetLogoScreen();
        longestWait = std::max(longestWait.load(), vx::GetHighResTickCountUS() - start);
        std::this_thread::sleep_for(100us);
      }
    });
    const int64_t start = vx::GetHighResTickCountUS();
    session.Peer.Send(message);
    session.Peer.Send(
        "{\"action\":\"status\",\"clear\":true,\"permissions\":1,\"requestrev\":\"0\"}\r\n");
    while (!clear.load()) vx::CheckSynchronize(1);
    const int64_t elapsed = vx::GetHighResTickCountUS() - start;
    stop = true;
    owner.join();
    state.counters["peak_rss_growth_MB"] = double(StatusKB("VmHWM") - before) / 1024.0;
    state.counters["rss_growth_after_MB"] = double(StatusKB("VmRSS") - before) / 1024.0;
    state.counters["longest_owner_wait_ms"] = double(longestWait.load()) / 1e3;
    state.counters["handled_ms"] = double(elapsed) / 1e3;
    state.SetIterationTime(double(elapsed) / 1e6);
    session.Peer.Send(
        "{\"action\":\"status\",\"clear\":false,\"permissions\":1,\"requestrev\":\"0\"}\r\n");
    while (clear.load()) vx::CheckSynchronize(1);
  }
}
BENCHMARK(BM_LargeRowPayload)
    ->UseManualTime()
    ->Iterations(1)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);

double ProcessCPUSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// CPU seconds and wake-ups (voluntary switches) of the process's threads with this
// name, from /proc.
std::pair<double, int64_t> ThreadUse(const std::string& name) {
  double seconds = 0;
  int64_t wakeUps = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string threadName;
    std::getline(comm, threadName);
    if (threadName != name) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    int64_t runNS = 0;
    schedstat >> runNS;
    seconds += double(runNS) / 1e9;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) wakeUps += std::stoll(line.substr(24));
    }
  }
  return {seconds, wakeUps};
}

// The whole process's CPU use over 10 s while a paired session is idle (the main thread waiting
// for work, the peer waiting for lines).
void BM_IdleSessionCPU(benchmark::State& state) {
  vx::SetMainThread();
  TSession session;
  for (auto _ : state) {
    const double cpuBefore = ProcessCPUSeconds();
    const auto readingBefore = ThreadUse("RemoteReading");
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 10s) vx::CheckSynchronize(100);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = ProcessCPUSeconds() - cpuBefore;
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    state.counters["cpu_ms_per_10s"] = 1000.0 * cpu * 10.0 / wall;
    // The bench's own peer and main loop poll; the reading thread is the client's.
    const auto readingAfter = ThreadUse("RemoteReading");
    state.counters["reading_thread_cpu_ms_per_10s"] =
        1000.0 * (readingAfter.first - readingBefore.first) * 10.0 / wall;
    state.counters["reading_thread_wakeups_per_10s"] =
        double(readingAfter.second - readingBefore.second) * 10.0 / wall;
    state.SetIterationTime(wall);
  }
}
BENCHMARK(BM_IdleSessionCPU)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
