// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "raw.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "sys.h"

namespace {

// A raw input is read through a block of 1 MiB: into a new file it takes
// about 0.95 of the time 256 KiB blocks take, and over an old one the same.
// Only what a read fills is touched, so a small input costs a page of it.
constexpr size_t COPY_BLOCK = 1024 * 1024;

} // namespace

// One loop serves every case: read a block, show it to the sniff, clip it to the window, write
// what is left. The block is static, so all calls share it and two copies must not run at the same
// time.
CopyEnd rawCopy(OutFile *out, int fd, const Window *window, FormatSniff *sniff, int64_t *copied,
                int64_t *held) {
  static uint8_t block[COPY_BLOCK];
  *copied = 0;
  if (out->failed) return CopyEnd::OutputFailed;
  uint64_t at = 0; // the input's offset of the next byte read
  // Only a copy that needs no look at the bytes may skip the block. The loop below still runs
  // afterwards and finds the end of the input or a read error; `at` starts past the bytes moved,
  // so that `held` counts them too.
  if (window == nullptr && sniff == nullptr) {
    int64_t moved = outKernelCopy(out, fd);
    *copied = moved;
    at = static_cast<uint64_t>(moved);
  }
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CopyEnd::InputFailed;
    if (n == 0) {
      if (held != nullptr) *held = static_cast<int64_t>(at);
      return CopyEnd::Copied;
    }
    if (sniff != nullptr) formatSniff(sniff, block, static_cast<size_t>(n));
    uint64_t end = at + static_cast<uint64_t>(n);
    // With a window of [100, 300) and reads of 250 bytes, the first gives 100 to 250, written from
    // block + 100, and the second 250 to 300. A block wholly outside leaves from >= to and writes
    // nothing.
    uint64_t from = at, to = end;
    if (window != nullptr) {
      from = at > window->low ? at : window->low;
      to = end < window->high ? end : window->high;
    }
    if (from < to) {
      if (outWrite(out, block + (from - at), static_cast<size_t>(to - from)) != 0)
        return CopyEnd::OutputFailed;
      *copied += static_cast<int64_t>(to - from);
    }
    at = end;
  }
}

RawOutcome appendRaw(OutFile *out, const InputSpec *input, const ReadContext *context,
                     StrictRun *strict) {
  RawOutcome outcome = {};
  const char *name = input->name;
  int fd = fileOpen(name, O_RDONLY);
  if (fd < 0) {
    printf("cannot open input file: %s\n", name);
    outcome.failed = 1;
    return outcome;
  }
  FormatSniff sniff = SNIFF_START;
  const Window *window = input->crop.set ? &input->crop : nullptr;
  bool sniffing = window != nullptr || strict != nullptr;
  int64_t held = 0;
  CopyEnd end = rawCopy(out, fd, window, sniffing ? &sniff : nullptr, &outcome.appended,
                        window != nullptr && context->dropped != nullptr ? &held : nullptr);
  // This must come before the fill, which raises `appended`. An input of 250 bytes with the window
  // [100, 300) appends 150 and drops 100; the fill then adds 50 and `appended` becomes 200.
  if (end == CopyEnd::Copied && window != nullptr && context->dropped != nullptr)
    outcome.dropped = held - outcome.appended;
  close(fd);
  // A failed read is filled up as well, so the window keeps its full size in the output.
  if (window != nullptr && end != CopyEnd::OutputFailed) {
    int64_t size = int64_t{window->high} - window->low;
    if (outcome.appended < size && outFill(out, context->fill, size - outcome.appended) == 0)
      outcome.appended = size;
  }
  // `failed` stays 0 here, as it speaks of the input alone.
  if (end == CopyEnd::OutputFailed) return outcome;
  if (end == CopyEnd::InputFailed) {
    printf("cannot read input file: %s\n", name);
    outcome.failed = 1;
  }
  if (context->verbose) printf("imported file: %s, size=%" PRId64 "\n", name, outcome.appended);
  if (strict != nullptr && end == CopyEnd::Copied && sniff.verdict == Sniffed::IntelHex)
    strictInputProblem(
        strict, name,
        "reads as Intel HEX but is copied raw (read it with --format=intel or --format=ihx)");
  if (strict != nullptr && end == CopyEnd::Copied && sniff.verdict == Sniffed::Srec)
    strictInputProblem(strict, name,
                       "reads as S-records but is copied raw (read it with --format=srec)");
  return outcome;
}
