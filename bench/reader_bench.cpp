// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Throughput of the Intel HEX reader on text in memory, in bytes of hex text
// per second: no file system and no output, only the record loop.
#include <benchmark/benchmark.h>

#include "hexgen.h"
#include "ihxreader.h"

namespace {

// A full 64 KiB image in records of `perRecord` bytes.
void readImage(benchmark::State &state) {
  std::string text;
  appendIhx(&text, randomBytes(0x10000, 1), 0, static_cast<size_t>(state.range(0)));
  ConvertInfo info = {};
  static Memory memory;
  for (auto _ : state) {
    InFile in;
    inMemory(&in, text.data(), text.size());
    benchmark::DoNotOptimize(ihx2mem(&in, &info, &memory));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

} // namespace

BENCHMARK(readImage)->Arg(16)->Arg(32)->Arg(255);

BENCHMARK_MAIN();
