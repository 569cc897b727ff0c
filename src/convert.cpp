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

int64_t convertHex(InFile *in, OutFile *out, const HexInput *input, Image *image,
                   uint8_t *failed) {
  bool intel = input->dialect == Dialect::Intel;
  imageRelease(image);
  imageBegin(image, input->fill, intel ? UINT64_MAX : 0xFFFF, 0);
  ReadSettings settings = {input->dialect, input->verbose, input->index};
  StrictInput *checks = nullptr;
  ReadEnd end;
  if (input->strict != nullptr)
    end = strictReadHex(input->strict, &checks, in, &settings, image);
  else
    end = readHex(in, &settings, image, static_cast<NoObserver *>(nullptr));
  if (intel && image->start > image->end) image->start = image->end = 0;
  if (end.error) {
    printf("cannot read input file: %s\n", input->name);
    *failed = 1;
  }
  if (input->verbose)
    printf("(%04llx:%04llx)\n", static_cast<unsigned long long>(image->start),
           static_cast<unsigned long long>(image->end));
  int64_t size = 0;
  if (image->end > image->start) {
    if (imageAppend(image, out, image->start, image->end) == 0)
      size = static_cast<int64_t>(image->end - image->start);
  }
  if (image->failed) {
    fputs("out of memory\n", stdout);
    *failed = 1;
  }
  if (input->strict != nullptr && !end.error) {
    if (checks == nullptr) {
      fputs("out of memory\n", stdout);
      *failed = 1;
    } else {
      strictReport(input->strict, checks, input->name, end.cut && !input->verbose);
    }
  }
  return size;
}

int64_t appendHex(OutFile *out, const HexInput *input, uint8_t *failed) {
  if (input->verbose) printf("importing ihx: %s, ", input->name);
  static uint8_t chunk[CHUNK];
  InFile in;
  if (inOpen(&in, input->name, chunk, sizeof chunk) != 0) {
    fputs("cannot open input file\n", stdout);
    printf("cannot open input file: %s\n", input->name);
    *failed = 1;
    return 0;
  }
  // One image serves every input: it is cleared after each only where that
  // input stored bytes, so a small input never touches the rest of it.
  static Image image;
  int64_t size = convertHex(&in, out, input, &image, failed);
  inClose(&in);
  return size;
}
