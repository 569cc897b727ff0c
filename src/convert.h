// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// One record-format input, from its name to the output: opened, read into
// its image by its format's reader, with the observers the run asks for
// (the strict checks, the coverage), reported, guarded, and its covered
// stretch or crop window appended, or merged into its group when it is
// placed by address. Standard Intel HEX and S-records go the same way from
// their image on; an input of either that holds no record of its format is
// refused.
#ifndef CORVALITH_CONVERT_H
#define CORVALITH_CONVERT_H

#include <cstddef>
#include <cstdint>

#include "coverage.h"
#include "group.h"
#include "image.h"
#include "input.h"
#include "instream.h"
#include "outfile.h"
#include "readers/ihx_checks.h"
#include "readers/srec_checks.h"
#include "strict.h"
#include "usage.h"

// Reads an input a chunk at a time; big enough that a typical file is a
// handful of reads, small enough to stay in the cache.
constexpr size_t CHUNK = 64 * 1024;
static_assert(CHUNK >= 2 * READER_LOOKAHEAD);

// What reading one input after another works in. One image serves every
// input: it is cleared after each only where that input stored bytes, so a
// small input never touches the rest of it; so is the coverage. It must be
// zeroed before the first input.
struct ReadSpace {
  Image image;
  Coverage coverage;
  IhxChecks checks;
  SrecChecks srecChecks;
  uint8_t chunk[CHUNK];
  // --summary and --map: where the stored offsets are noted, and the output offset of
  // the next input appended.
  Usage *usage;
  int64_t usageBase;
};

// Frees what the space holds, at the end of the run.
void readSpaceFree(ReadSpace *space);

// How a record-format input went.
struct RecordsOutcome {
  int64_t appended; // bytes appended to the output
  uint8_t failed;   // the input could not be opened or read, or memory ran out:
                    // what was read is still appended, and the run goes on,
                    // but cannot succeed
  uint8_t refused;  // the input's addresses cannot be placed, or it holds no
                    // record of its format: assembly stops
  // The addresses appended, LOW <= a < HIGH, and with `count`, how many of
  // them some record stored (the coverage then also holds the definitions
  // its records used).
  uint64_t low, high;
  int64_t stored;
  int64_t dropped; // with --summary or --map: the addresses it stored that were dropped
};

// Appends the covered stretch of the input to `out`, or its crop window.
// With `strict`, the checks watch; with `count`, the coverage is kept. With
// `group`, the input is placed by address: its stretch or window goes into
// the group rather than the output (nothing is appended), and a refusal
// there stops assembly.
RecordsOutcome appendRecords(OutFile *out, const InputSpec *input, const ReadContext *context,
                             ReadSpace *space, StrictRun *strict, bool count,
                             Group *group = nullptr);

// What appendRecords does once the input is open. The stretch is left in
// the image until the next call.
RecordsOutcome convertRecords(InFile *in, OutFile *out, const InputSpec *input,
                              const ReadContext *context, ReadSpace *space, StrictRun *strict,
                              bool count, Group *group = nullptr);

#endif
