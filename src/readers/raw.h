// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// A raw input: its bytes appended as they are, or those of its --crop
// window, and under --strict a look at whether it reads as a record format.
#ifndef CORVALITH_RAW_H
#define CORVALITH_RAW_H

#include <cstddef>
#include <cstdint>

#include "input.h"
#include "outfile.h"
#include "readers/sniff.h"
#include "strict.h"

// How a copy ended.
enum class CopyEnd : uint8_t { Copied, OutputFailed, InputFailed };

// Appends the bytes of `fd` from its current offset to `out`, or with a
// window those at offsets LOW <= a < HIGH (the rest is read and dropped, so
// that a FIFO's writer is not cut off); the first bytes go through `sniff`
// when it is given (sniff.h). `*copied` receives the bytes appended. On an output
// failure its message is printed; an input failure is the caller's to name.
// With `held`, the bytes the input holds are given there once it is copied.
CopyEnd rawCopy(OutFile *out, int fd, const Window *window, FormatSniff *sniff, int64_t *copied,
                int64_t *held = nullptr);

// How a raw input went.
struct RawOutcome {
  int64_t appended; // bytes appended to the output
  uint8_t failed;   // the input could not be opened or read
  int64_t dropped;  // with --summary or --map: the bytes it holds outside its --crop window
};

// Appends the raw input, or its crop window with the fill byte where the
// input ends first; reports it when verbose. With `strict`, an input that
// reads as Intel HEX or as S-records is a problem.
RawOutcome appendRaw(OutFile *out, const InputSpec *input, const ReadContext *context,
                     StrictRun *strict);

#endif
