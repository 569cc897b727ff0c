// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The command line, read into one Options value: the inputs, each with its
// own settings, and the run's settings. Reading it touches no file; an
// option that is wrong is reported where it is found, and ends the reading.
#ifndef CORVALITH_OPTIONS_H
#define CORVALITH_OPTIONS_H

#include <cstdint>

#include "definitions.h"
#include "fields.h"
#include "input.h"

constexpr int32_t MAX_FILES = 256;

// A -b value, and how many -d options stand before it on the command line,
// for the strict checks; `strict` says it is one to eight hexadecimal digits
// after an optional 0x, below 80000000, as strict reading wants a size.
struct SizeOption {
  const char *text;
  uint32_t defsBefore;
  uint8_t strict;
};

// What the output is written as (--output-format).
enum class OutputFormat : uint8_t { Binary, Intel, Srec };

struct Options {
  const char *output; // null until -o gives it
  InputSpec *inputs;  // `count` of them, in command-line order
  int32_t count;
  ConvertDefinition *defs; // `defsize` of them, in command-line order
  uint32_t defsize;
  uint8_t verbose;
  int32_t size; // -b, 0 for none
  uint8_t fill; // --fill: the byte of padding, gaps and blank image bytes
  uint8_t strict;
  // Every -b value as given.
  SizeOption *sizes;
  uint32_t sizeCount;
  // The fields written into the finished output (--crc), in command-line
  // order.
  FieldList fields;
  // --map: where the map goes, or null for none.
  const char *map;
  // --summary: print how full each piece of the output is.
  uint8_t summary;
  // --origin: the address that output offset 0 stands for, for the inputs
  // placed by address.
  uint32_t origin;
  uint8_t fillGiven; // --fill was given: every output byte is written as records
  OutputFormat outputFormat;
  const char *recordSize; // --record-size as given, or null
  uint32_t recordBytes;   // the data bytes per record, once the options are read
  // --interleave=WIDTH:LANE: only the bytes at offsets O, O mod WIDTH =
  // LANE, are output; WIDTH 0 for none.
  uint32_t interleaveWidth;
  uint32_t interleaveLane;
};

// How reading the command line ended.
enum class OptionsEnd : uint8_t {
  Run,      // go on and run
  Failed,   // end with status 1; the message (or the help) is printed
  Finished, // end with status 0 (--version)
};

// Reads argv into `options`, which must be zeroed.
OptionsEnd readOptions(int argc, char **argv, Options *options);
// Frees `options`, from calloc, and what reading the command line gave it.
void optionsFree(Options *options);

#endif
