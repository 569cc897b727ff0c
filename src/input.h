// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// One input as the command line gave it, with its own settings: the one
// shape they keep from the options to the reader.
#ifndef CORVALITH_INPUT_H
#define CORVALITH_INPUT_H

#include <cstdint>

#include "definitions.h"
#include "placement.h"

// How an input is read (--format).
enum class Format : uint8_t {
  Auto,  // by its name: ".ihx" is the classic dialect, anything else raw
  Ihx,   // Intel HEX, the classic dialect with substitution records
  Intel, // standard Intel HEX
  Srec,  // S-records
  Raw,   // byte for byte
};

// Where a record-format input's bytes go (--place).
enum class Placement : uint8_t {
  Append,  // after what the output holds
  Address, // at the output offsets of their own addresses, merged with the
           // inputs placed so beside it (group.h)
};

struct InputSpec {
  const char *name;
  Format format;
  uint8_t placed; // --at: the input begins at output offset `at`
  uint32_t at;
  Window crop;
  BankLayout banks;
  Placement place;
};

// How an input is read: its format, with Auto resolved by its name.
Format inputFormat(const InputSpec *input);

// What every reader of a run is given besides its input.
struct ReadContext {
  uint8_t verbose;              // echo each filled field
  uint8_t fill;                 // what a stretch holds where nothing was stored
  const DefinitionIndex *index; // the definitions, or null for none
  uint64_t guard;               // the widest stretch taken without a window
  Usage *dropped = nullptr;     // --summary, --map: where the addresses dropped go, else null
};

#endif
