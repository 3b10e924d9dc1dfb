/*
 * Times single calls into the support layer: id generation, JSON parsing, writing and field
 * lookup, and appending to a memory stream. Inputs are prepared before each timed loop, and
 * results go through DoNotOptimize so that the compiler cannot drop the work being measured. The
 * JSON cases share one constant status line, which keeps their figures comparable.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "uses/VX.GUID.h"
#include "uses/VX.JSON.h"
#include "uses/VX.JSONUtils.h"
#include "uses/VX.Streams.h"

namespace {

// A status line of the remote-control protocol, about 300 bytes.
const std::string kStatus =
    R"({"action":"status","requestrev":1234,"logo":false,"black":true,"clear":false,)"
    R"("currentrecordrowid":"8589934592123","currentpresentationrowid":"8589934592456",)"
    R"("currentslideindex":12,"schedulerev":"1700000000000","liverev":"1700000000001",)"
    R"("imagehash":"3F2A9C0B1D4E5F60718293A4B5C6D7E8F9001122","permissions":7,"title":"Caf\u00e9"})";

void BM_GetSeq64Int(benchmark::State& state) {
  vx::TvxGUID* guid = vx::SharedGUID();
  for (auto _ : state) benchmark::DoNotOptimize(guid->GetSeq64Int());
}
// Runs once with one thread and once with two, so the second figure includes the cost of
// concurrent calls.
BENCHMARK(BM_GetSeq64Int)->ThreadRange(1, 2);

void BM_GetSeqUID(benchmark::State& state) {
  vx::TvxGUID* guid = vx::SharedGUID();
  for (auto _ : state) benchmark::DoNotOptimize(guid->GetSeqUID());
}
BENCHMARK(BM_GetSeqUID);

void BM_ParseJSON(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vx::ParseJSON(kStatus));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStatus.size()));
}
BENCHMARK(BM_ParseJSON);

void BM_WriteJSON(benchmark::State& state) {
  // Parsed once outside the loop, so only the writing is timed.
  const vx::TvxJSONValue status = vx::ParseJSON(kStatus);
  for (auto _ : state) benchmark::DoNotOptimize(vx::WriteJSON(status));
}
BENCHMARK(BM_WriteJSON);

void BM_GetJSONInteger(benchmark::State& state) {
  const vx::TvxJSONValue status = vx::ParseJSON(kStatus);
  for (auto _ : state) benchmark::DoNotOptimize(vx::GetJSONInteger(status, "permissions"));
}
BENCHMARK(BM_GetJSONInteger);

void BM_StreamWrite(benchmark::State& state) {
  const std::string chunk(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    // A new stream per iteration makes growth from empty part of the cost; the 64 writes add up to
    // 1,024 bytes for argument 16 and 262,144 for 4096.
    vx::TvxMemoryStream stream;
    for (int i = 0; i < 64; ++i) stream.Write(chunk.data(), static_cast<int64_t>(chunk.size()));
    benchmark::DoNotOptimize(stream.Memory());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 64 * chunk.size()));
}
BENCHMARK(BM_StreamWrite)->Arg(16)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
