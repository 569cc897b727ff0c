// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The Intel HEX converter: what the driver needs to hand one .ihx input over.
#ifndef CORVALITH_IHX2BIN_H
#define CORVALITH_IHX2BIN_H

#include <cstdint>
#include <string_view>

#include "fileio.h"

// One -d definition: the text before and after the argument's first "=".
// Both are views into the argument, which lives for the whole run.
struct ConvertDefinition {
  std::string_view name;
  std::string_view value;
};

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
};

// Reads the named Intel HEX file into a fresh image and appends the covered
// stretch to `info->out`. Returns the number of bytes appended.
int ihx2bin(ConvertInfo *info);

#endif
