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
#include "outfile.h"
#include "strict.h"

struct HexInput {
  const char *name;
  Dialect dialect;
  uint8_t verbose;
  uint8_t fill;                 // what the stretch holds where nothing was stored
  const DefinitionIndex *index; // the definitions, or null for none
  StrictRun *strict;            // the strict checks, or null
};

// Appends the covered stretch of the HEX input to `out`. Returns the number
// of bytes appended. Sets `*failed` when the input could not be opened or
// read: what was read is still appended, and the run goes on, but cannot
// succeed.
int64_t appendHex(OutFile *out, const HexInput *input, uint8_t *failed);

// What appendHex does once the input is open, on `image`, which must be
// zeroed or have been used before (see imageBegin). The stretch is left in
// the image until the next call.
int64_t convertHex(InFile *in, OutFile *out, const HexInput *input, Image *image, uint8_t *failed);

#endif
