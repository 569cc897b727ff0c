// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The Intel HEX converter: what the driver needs to hand one .ihx input over.
#ifndef CORVALITH_IHX2BIN_H
#define CORVALITH_IHX2BIN_H

#include <array>
#include <cstdint>
#include <string_view>

#include "fileio.h"

// One -d definition: the text before and after the argument's first "=".
// Both are views into the argument, which lives for the whole run.
struct ConvertDefinition {
  std::string_view name;
  std::string_view value;
};

// The most definitions a lookup table holds; later ones are never found.
constexpr uint32_t DEFINITIONS_MAX = 1024;

// The definitions by name, built once for a run: an open-addressing hash
// table of positions in the definition list (plus 1; 0 is an empty slot).
// Only the first definition of a name is entered, so it is the one found.
struct DefinitionIndex {
  const ConvertDefinition *defs;
  std::array<uint16_t, 2 * DEFINITIONS_MAX> slots;
};

// Fills `index` with the first DEFINITIONS_MAX of `size` definitions.
void indexDefinitions(DefinitionIndex *index, const ConvertDefinition *defs, uint32_t size);
// The position in the list of the first definition named `name`, or -1.
int32_t findDefinition(const DefinitionIndex *index, std::string_view name);

struct ConvertInfo {
  OutFile *out;
  const char *filename;
  uint8_t verbose;
  uint32_t defsize;
  const ConvertDefinition *defs;
  // Set nonzero by ihx2bin when the input could not be opened or read. The
  // input still adds what was read, and the run goes on, but cannot succeed.
  uint8_t failed;
  // What the bytes inside the stretch that no record stores read as.
  uint8_t fill;
  // The definitions' lookup table; when null, the reader builds its own from
  // `defs` at the input's first substitution record, if there are any.
  const DefinitionIndex *index = nullptr;
  // When set, ihx2bin keeps a copy of every byte it reads from the input here.
  InCopy *copy = nullptr;
  // Set by the reader when the input ended inside a record's fields, where it
  // printed "eof" (with no line end).
  uint8_t cut = 0;
};

// Reads the named Intel HEX file into a fresh image and appends the covered
// stretch to `info->out`. Returns the number of bytes appended.
int ihx2bin(ConvertInfo *info);

// Reads one to `maxDigits` hexadecimal digits, after an optional 0x or 0X,
// and nothing else. Returns false, leaving `*value` alone, for any other text.
// An output size or offset read this way is at most STRICT_SIZE_MAX.
bool scanStrictHex(const char *text, int maxDigits, uint32_t *value);
constexpr uint32_t STRICT_SIZE_MAX = 0x7FFFFFFF;

#endif
