// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "convert.h"

#include <cstdio>

#include "image.h"
#include "instream.h"

namespace {

// Reads an input a chunk at a time; big enough that a typical file is a
// handful of reads, small enough to stay in the cache.
constexpr size_t CHUNK = 64 * 1024;
static_assert(CHUNK >= 2 * READER_LOOKAHEAD);

} // namespace

HexOutcome convertHex(InFile *in, OutFile *out, const HexInput *input, Image *image) {
  HexOutcome outcome = {};
  bool intel = input->dialect == Dialect::Intel;
  imageRelease(image);
  imageBegin(image, input->fill, intel ? UINT64_MAX : 0xFFFF, 0);
  uint64_t guard = input->guard != 0 ? input->guard : STRETCH_GUARD;
  ReadSettings settings = {input->dialect, input->verbose,  input->index,
                           input->cropped, input->low,      input->high,
                           guard,          input->bankSize, input->bankWindow};
  StrictInput *checks = nullptr;
  ReadEnd end;
  StoredCount *count = input->count;
  if (count != nullptr) storedBegin(count);
  if (input->strict != nullptr) {
    end = strictReadHex(input->strict, &checks, in, &settings, image, count);
  } else if (count != nullptr) {
    MapObserver<NoObserver> observer = {count, nullptr};
    end = readHex(in, &settings, image, &observer);
  } else {
    end = readHex(in, &settings, image, static_cast<NoObserver *>(nullptr));
  }
  if (intel && image->start > image->end) image->start = image->end = 0;
  if (end.error) {
    printf("cannot read input file: %s\n", input->name);
    outcome.failed = 1;
  }
  uint64_t from = input->cropped ? input->low : image->start;
  uint64_t to = input->cropped ? input->high : image->end;
  outcome.low = from;
  outcome.high = to;
  if (input->verbose) {
    printf("(%04llx:%04llx)\n", static_cast<unsigned long long>(from),
           static_cast<unsigned long long>(to));
    if (input->bankSize != 0)
      printf("banks of 0x%x at 0x%x: %u banks\n", input->bankSize, input->bankWindow,
             end.highestBank + 1);
  }
  if (end.outsideBanks) {
    printf("input %s: address 0x%llx lies outside the bank window\n", input->name,
           static_cast<unsigned long long>(end.outsideAddress));
    outcome.refused = 1;
  } else if (intel && !input->cropped && image->end - image->start > guard) {
    printf("input %s spans 0x%llx bytes (0x%llx to 0x%llx): use --crop\n", input->name,
           static_cast<unsigned long long>(image->end - image->start),
           static_cast<unsigned long long>(image->start),
           static_cast<unsigned long long>(image->end));
    outcome.refused = 1;
  }
  if (!outcome.refused && to > from && imageAppend(image, out, from, to) == 0)
    outcome.appended = static_cast<int64_t>(to - from);
  if (count != nullptr) outcome.stored = storedWithin(count, from, to);
  if (image->failed || (count != nullptr && count->failed)) {
    fputs("out of memory\n", stdout);
    outcome.failed = 1;
  }
  if (input->strict != nullptr && !end.error) {
    if (checks == nullptr) {
      fputs("out of memory\n", stdout);
      outcome.failed = 1;
    } else {
      strictReport(input->strict, checks, input->name, end.cut && !input->verbose);
    }
  }
  return outcome;
}

HexOutcome appendHex(OutFile *out, const HexInput *input) {
  if (input->verbose && input->dialect == Dialect::Intel)
    printf("importing hex: %s, ", input->name);
  if (input->verbose && input->dialect == Dialect::Classic)
    printf("importing ihx: %s, ", input->name);
  static uint8_t chunk[CHUNK];
  InFile in;
  if (inOpen(&in, input->name, chunk, sizeof chunk) != 0) {
    fputs("cannot open input file\n", stdout);
    printf("cannot open input file: %s\n", input->name);
    return {0, 1, 0, 0, 0, 0};
  }
  // One image serves every input: it is cleared after each only where that
  // input stored bytes, so a small input never touches the rest of it.
  static Image image;
  HexOutcome outcome = convertHex(&in, out, input, &image);
  inClose(&in);
  return outcome;
}
