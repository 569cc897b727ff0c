// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// A run, once its options are read: the output's name, the input checks, the
// standard-output takeover, then every input appended in order, the padding,
// and the commit of the new image or its discard.
#ifndef CORVALITH_ASSEMBLE_H
#define CORVALITH_ASSEMBLE_H

#include "options.h"

// Runs what `options` asks for. Returns the exit status, 0 or 1; every
// failure has printed its message.
int assemble(Options *options);

#endif
