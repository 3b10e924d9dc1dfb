// The remote data model on its hot paths: a received schedule read and merged with
// the one it replaces, and a status line read into a status.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "remote/LB.RemoteServerData.h"

using namespace vx;

namespace {

// 500 presentations of 20 slides each, under list revision `listRevision`; `rowBump`
// moves every row to a new revision.
TvxMemoryStream SchedulePayload(int64_t listRevision, int64_t rowBump) {
  TvxMemoryStream stream;
  auto put32 = [&](int32_t value) { stream.Write(&value, sizeof(value)); };
  auto put64 = [&](int64_t value) { stream.Write(&value, sizeof(value)); };
  put32(500);
  put64(listRevision);
  for (int64_t p = 0; p < 500; ++p) {
    put64(100000 + p * 100);
    put64(5000 + p + rowBump);
    put32(20);
    put64(9000 + p + rowBump);
    for (int64_t s = 1; s <= 20; ++s) {
      put64(100000 + p * 100 + s);
      put64(7000 + s + rowBump);
    }
  }
  return stream;
}

// Argument 0: a new schedule revision over the same rows (the common case);
// argument 1: every row at a new revision.
void BM_ReadDataStreamAndMerge(benchmark::State& state) {
  // The list in use has itself been merged once, as the client's lists are.
  TvxMemoryStream previousPayload = SchedulePayload(1000, 0);
  auto initial = std::make_unique<TvxRSClientRowItems>(rsrtSchedule);
  auto previous = std::make_unique<TvxRSClientRowItems>(rsrtSchedule);
  TvxRemoteServerData::ReadDataStream(previousPayload, *previous);
  previous->Merge(*initial);

  TvxMemoryStream payload = SchedulePayload(1001, state.range(0));
  for (auto _ : state) {
    auto received = std::make_unique<TvxRSClientRowItems>(rsrtSchedule);
    TvxRemoteServerData::ReadDataStream(payload, *received);
    benchmark::DoNotOptimize(received->Merge(*previous));
    state.PauseTiming();
    received.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 10500);
}
BENCHMARK(BM_ReadDataStreamAndMerge)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int64_t ResidentKB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

// A list of 1,000,000 slides (a 16 MB payload) read, and merged with the list it
// replaces: the memory one such list holds, and the merge time.
void BM_MillionSlideList(benchmark::State& state) {
  TvxMemoryStream payload;
  auto put32 = [&](int32_t value) { payload.Write(&value, sizeof(value)); };
  auto put64 = [&](int64_t value) { payload.Write(&value, sizeof(value)); };
  put32(1000);
  put64(1);
  for (int64_t p = 1; p <= 1000; ++p) {
    put64(p * 10000);
    put64(p);
    put32(1000);
    put64(p);
    for (int64_t s = 1; s <= 1000; ++s) {
      put64(p * 10000 + s);
      put64(s);
    }
  }
  for (auto _ : state) {
    const int64_t before = ResidentKB();
    auto previous = std::make_unique<TvxRSClientRowItems>(rsrtSchedule);
    TvxRemoteServerData::ReadDataStream(payload, *previous);
    state.counters["list_MB"] = double(ResidentKB() - before) / 1024.0;
    auto received = std::make_unique<TvxRSClientRowItems>(rsrtSchedule);
    TvxRemoteServerData::ReadDataStream(payload, *received);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(received->Merge(*previous));
    state.counters["merge_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
}
BENCHMARK(BM_MillionSlideList)->Iterations(1)->Unit(benchmark::kMillisecond);

// Delivers the same line for ever.
class TRepeatingSource : public IvxByteSource {
 public:
  explicit TRepeatingSource(std::string line) : FLine(std::move(line)) {}
  size_t ReadSome(std::span<uint8_t> buffer, uint32_t) override {
    const size_t count = std::min(buffer.size(), FLine.size());
    std::memcpy(buffer.data(), FLine.data(), count);
    return count;
  }
  void Close() override {}

 private:
  std::string FLine;
};

void BM_ReadStatusLine(benchmark::State& state) {
  std::string line =
      R"({"action":"status","logo":false,"black":true,"clear":false,"rectype":1,)"
      R"("pres_rowid":"12345","slide_rowid":"12346","pres_no":"12",)"
      R"("slide_no":"3","schedulerev":"118230539843764224","liverev":"118230539843829760",)"
      R"("imagehash":"4b66a041b89429f08a77380e6d49912bcbb99148","permissions":1,)"
      R"("requestrev":"4"})"
      "\r\n";
  TRepeatingSource source(line);
  TvxLineReader reader(source);
  for (auto _ : state) {
    const auto json = reader.ReadJSONObject();
    auto status = TvxRemoteServerData::ReadStatus(*json);
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(line.size()));
}
BENCHMARK(BM_ReadStatusLine)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
