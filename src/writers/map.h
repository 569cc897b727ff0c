// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// --map: what lies where in the finished output, as a JSON document.
#ifndef CORVALITH_MAP_H
#define CORVALITH_MAP_H

#include <cstdint>

#include "definitions.h"
#include "fields.h"
#include "outfile.h"
#include "pieces.h"
#include "usage.h"

// What the document says of a run.
struct MapDocument {
  const char *output; // the output's name
  int64_t size;       // its bytes
  uint8_t fill;
  const Pieces *pieces;
  const Usage *stored, *used;    // the offsets the inputs stored; those and the fields'
  const ConvertDefinition *defs; // the definitions, which the pieces name
  const FieldList *fields;
  const uint32_t *values;   // each field's value, in order
  const char *format;       // the output format: binary, intel or srec
  uint32_t origin;          // --origin
  uint32_t interleaveWidth; // --interleave, 0 for none
  uint32_t interleaveLane;
};

// The document, as `jq .` prints it, written to `out`: the output's name,
// its size, the fill byte, the pieces (a banked input's with its banks), the
// --crc fields with their values, the --set fields with their bytes, and the
// free runs. Returns false (message printed) when it cannot be written or
// memory ran out.
bool mapWrite(const MapDocument *doc, OutFile *out);

#endif
