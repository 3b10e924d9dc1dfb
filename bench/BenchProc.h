// Readings of a running process from /proc for the benchmarks that start the plug-in:
// its processor time, as a whole and per thread, its memory, and the machine's load.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vxbench {

inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A "Name:   1234 kB" field of a /proc file, in MB.
inline std::optional<double> ProcField(const std::string& text, const std::string& name) {
  const std::size_t at = text.find("\n" + name + ":");
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(text.c_str() + at + name.size() + 2, nullptr) / 1024.0;
}

// utime + stime of all threads, dead ones included, in ms (clock-tick resolution).
inline std::optional<double> ProcessCpuMs(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // Fields from the state on (the third); utime and stime are the 14th and 15th.
  for (int i = 3; i < 14 && fields >> field; ++i) {
  }
  unsigned long long user = 0, system = 0;
  if (!(fields >> user >> system)) return std::nullopt;
  return 1000.0 * static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The thread of the stand-in DNS-SD library that reads its network file: the real library
// has none, so the idle figure leaves it out.
inline constexpr char kStandInThread[] = "dnssd-network\n";

// The time on CPU of the threads alive now, in ms (nanosecond resolution).
inline double ThreadsCpuMs(pid_t pid, bool withStandIn = true) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  if (DIR* tasks = ::opendir(folder.c_str())) {
    while (const dirent* task = ::readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      const std::string thread = folder + "/" + task->d_name;
      if (!withStandIn && ReadFile(thread + "/comm") == kStandInThread) continue;
      total += std::strtod(ReadFile(thread + "/schedstat").c_str(), nullptr);
    }
    ::closedir(tasks);
  }
  return total / 1e6;
}

inline double Load() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

inline double Percentile(const std::vector<double>& sorted, double p) {
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))];
}

}  // namespace vxbench
