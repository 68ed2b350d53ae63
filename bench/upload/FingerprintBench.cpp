// Throughput of the save fingerprint over buffers of growing size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sync/Sha256HexString.h"

namespace {

void BM_Sha256HexString(benchmark::State& state) {
  // Filled once, outside the timed loop, so only the hashing is measured.
  const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(sha256HexString(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// Range adds both ends to the powers of 16 between them: 1 KiB, 4 KiB, 64 KiB, 1 MiB, 16 MiB and
// 256 MiB.
BENCHMARK(BM_Sha256HexString)
    ->RangeMultiplier(16)
    ->Range(1 << 10, 256 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
