// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The command line, read into one Options value: the inputs, each with its
// own settings, and the run's settings. Reading it touches no file; an
// option that is wrong is reported where it is found, and ends the reading.
#ifndef CORVALITH_OPTIONS_H
#define CORVALITH_OPTIONS_H

#include <array>
#include <cstdint>

#include "crc.h"
#include "definitions.h"
#include "strict.h"

constexpr int32_t MAX_FILES = 256;

// How an input is read (--format).
enum class Format : uint8_t {
  Auto,  // by its name: ".ihx" is the classic dialect, anything else raw
  Ihx,   // Intel HEX, the classic dialect with substitution records
  Intel, // standard Intel HEX
  Raw,   // byte for byte
};

// A window of addresses, LOW <= a < HIGH (--crop).
struct Window {
  uint8_t set;
  uint32_t low;
  uint32_t high;
};

// Banks of SIZE bytes seen at WINDOW in each 64 KiB above the first
// (--banks).
struct BankLayout {
  uint8_t set;
  uint32_t size;
  uint32_t window;
};

// One input name and the settings that came with it.
struct InputSpec {
  const char *name;
  Format format;
  uint8_t placed; // --at: the input begins at output offset `at`
  uint32_t at;
  Window crop;
  BankLayout banks;
};

struct Options {
  const char *output; // null until -o gives it
  InputSpec *inputs;  // `count` of them, in command-line order
  int32_t count;
  std::array<ConvertDefinition, DEFINITIONS_MAX> defs;
  uint32_t defsize;
  uint8_t verbose;
  int32_t size; // -b, 0 for none
  uint8_t fill; // --fill: the byte of padding, gaps and blank image bytes
  uint8_t strict;
  // Every -b value as given, for the strict checks.
  SizeOption *sizes;
  uint32_t sizeCount;
  // The --crc fields, in command-line order.
  CrcField *crcs;
  uint32_t crcCount;
  // --map: where the map goes, or null for none.
  const char *map;
  // Set by the run once the output is committed.
  uint8_t committed;
};

// How the input is read: its format, with Auto resolved by its name.
Format inputFormat(const InputSpec *input);

// How reading the command line ended.
enum class OptionsEnd : uint8_t {
  Run,      // go on and run
  Failed,   // end with status 1; the message (or the help) is printed
  Finished, // end with status 0 (--version)
};

// Reads argv into `options`, which must be zeroed.
OptionsEnd readOptions(int argc, char **argv, Options *options);

#endif
