// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Throughput of --crc's CRCs and sums beside zlib's crc32, in bytes per
// second, over one 512 MiB buffer in memory: no file system, only the loops.
// Each CRC is timed as the tool computes it ("corvalith/NAME": folded with
// carry-less multiplication where the processor can) and with its tables
// alone ("tables/NAME"), as on processors without.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include "crc.h"

namespace {

constexpr size_t SIZE = size_t{512} << 20;

// The same pseudo-random bytes for every benchmark, made once.
const std::vector<uint8_t> &buffer() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(SIZE);
    std::mt19937_64 gen(512);
    for (size_t i = 0; i < SIZE; i += 8) {
      uint64_t v = gen();
      memcpy(b.data() + i, &v, 8);
    }
    return b;
  }();
  return bytes;
}

void zlibCrc32(benchmark::State &state) {
  const auto &b = buffer();
  for (auto _ : state)
    benchmark::DoNotOptimize(crc32_z(crc32(0, nullptr, 0), b.data(), b.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}

void corvalith(benchmark::State &state, const CrcAlgorithm *algorithm, bool folding) {
  const auto &b = buffer();
  if (crcAllowCarryless(folding) != folding) {
    state.SkipWithError("this processor cannot fold");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(crcCompute(algorithm, b.data(), b.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
  crcAllowCarryless(true);
}

} // namespace

int main(int argc, char **argv) {
  benchmark::RegisterBenchmark("zlib/crc32", zlibCrc32)->Unit(benchmark::kMillisecond);
  for (const CrcAlgorithm &a : CRC_ALGORITHMS) {
    std::string name(a.name);
    benchmark::RegisterBenchmark(("corvalith/" + name).c_str(), corvalith, &a, true)
        ->Unit(benchmark::kMillisecond);
    if (a.kind == CrcKind::REFLECTED || a.kind == CrcKind::NORMAL)
      benchmark::RegisterBenchmark(("tables/" + name).c_str(), corvalith, &a, false)
          ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
