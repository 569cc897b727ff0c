// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// A run, once its options are read: the output's name, the input checks, the
// standard-output takeover, then every input appended in order, the padding,
// the fields, the map, and the commit of the new image or its discard.
#ifndef CORVALITH_ASSEMBLE_H
#define CORVALITH_ASSEMBLE_H

#include <cstdint>

#include "options.h"

// How a run ended.
enum class RunEnd : uint8_t {
  Failed,    // every failure has printed its message; the old output stands
  Committed, // the new output is in place: nothing after that can fail the run
};

// Runs what `options` asks for.
RunEnd assemble(const Options *options);

#endif
