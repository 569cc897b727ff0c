// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// One HEX input, from its name to the output: opened, read into its image
// (with the strict checks watching when asked), reported, and its covered
// stretch appended.
#ifndef CORVALITH_CONVERT_H
#define CORVALITH_CONVERT_H

#include <cstdint>

#include "definitions.h"
#include "ihx_reader.h"
#include "map.h"
#include "outfile.h"
#include "strict.h"

// An input without a crop window is refused when its stretch is wider: an
// address record gone wrong would otherwise make an image of gigabytes.
constexpr uint64_t STRETCH_GUARD = 0x4000000;

struct HexInput {
  const char *name;
  Dialect dialect;
  uint8_t verbose;
  uint8_t fill;                 // what the stretch holds where nothing was stored
  const DefinitionIndex *index; // the definitions, or null for none
  StrictRun *strict;            // the strict checks, or null
  // The addresses appended, LOW <= a < HIGH, instead of the stretch.
  uint8_t cropped;
  uint32_t low, high;
  // Intel HEX: banks of `bankSize` bytes at `bankWindow`; 0 for none.
  uint32_t bankSize, bankWindow;
  // The widest stretch taken without a window; 0 for STRETCH_GUARD.
  uint64_t guard;
  // --map: the stores are counted here; null for none.
  StoredCount *count;
};

// How a HEX input went.
struct HexOutcome {
  int64_t appended; // bytes appended to the output
  uint8_t failed;   // the input could not be opened or read, or memory ran out:
                    // what was read is still appended, and the run goes on,
                    // but cannot succeed
  uint8_t refused;  // the input's addresses cannot be placed: assembly stops
  // The addresses appended, LOW <= a < HIGH, and with a count (HexInput),
  // how many of them some record stored.
  uint64_t low, high;
  int64_t stored;
};

// Appends the covered stretch of the HEX input to `out`, or its crop window.
HexOutcome appendHex(OutFile *out, const HexInput *input);

// What appendHex does once the input is open, on `image`, which must be
// zeroed or have been used before (see imageBegin). The stretch is left in
// the image until the next call.
HexOutcome convertHex(InFile *in, OutFile *out, const HexInput *input, Image *image);

#endif
