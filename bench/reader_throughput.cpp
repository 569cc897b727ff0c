// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Throughput of the record readers on text in memory, in bytes of hex text
// per second: no file system and no output, only the record loop, with no
// observer (the default run's reader). The classic dialect on a full 64 KiB
// image, standard Intel HEX on the same text after a leading
// extended-linear-address record, and the same image as S-records.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "convert.h"
#include "hexgen.h"
#include "image.h"
#include "instream.h"
#include "readers/ihx_reader.h"
#include "readers/srec_reader.h"

namespace {

Image image; // static storage: zeroed, as imageBegin needs

// A full 64 KiB image in records of `perRecord` bytes, read as `format`.
void readImage(benchmark::State &state, Format format) {
  std::string text;
  if (format == Format::Intel) text = ":020000040000FA\n";
  std::vector<uint8_t> bytes = randomBytes(0x10000, 1);
  if (format == Format::Srec)
    appendSrec(&text, bytes, 0, static_cast<size_t>(state.range(0)));
  else
    appendIhx(&text, bytes, 0, static_cast<size_t>(state.range(0)));
  bool addressed = format != Format::Ihx;
  InputSpec input = {};
  input.name = "bench.ihx";
  input.format = format;
  ReadContext context = {0, 0, nullptr, STRETCH_GUARD};
  for (auto _ : state) {
    imageRelease(&image);
    imageBegin(&image, 0, addressed ? UINT64_MAX : 0xFFFF, 0);
    InFile in;
    inMemory(&in, text.data(), text.size());
    auto none = static_cast<NoObserver *>(nullptr);
    benchmark::DoNotOptimize(format == Format::Srec ? readSrec(&in, &input, &context, &image, none)
                                                    : readIhx(&in, &input, &context, &image, none));
    benchmark::ClobberMemory();
  }
  // The last reading stored every byte of the image.
  bool same = image.start == 0 && image.end == bytes.size();
  for (uint64_t a = 0; same && a < bytes.size(); ++a)
    same = imageByte(&image, a) == bytes[a];
  if (!same) state.SkipWithError("the image differs from the bytes written as text");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void readClassic(benchmark::State &state) {
  readImage(state, Format::Ihx);
}
void readIntel(benchmark::State &state) {
  readImage(state, Format::Intel);
}
void readSrecords(benchmark::State &state) {
  readImage(state, Format::Srec);
}

} // namespace

BENCHMARK(readClassic)->Arg(16)->Arg(32)->Arg(255);
BENCHMARK(readIntel)->Arg(16)->Arg(32)->Arg(255);
// An S1 record holds at most 252 data bytes.
BENCHMARK(readSrecords)->Arg(16)->Arg(32)->Arg(252);

BENCHMARK_MAIN();
