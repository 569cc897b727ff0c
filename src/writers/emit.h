// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The finished image of an input, written into the staged output.
#ifndef CORVALITH_EMIT_H
#define CORVALITH_EMIT_H

#include <cstdint>

#include "image.h"
#include "outfile.h"

// Appends the image's bytes [from, to) to `out`: what no page holds goes out
// as fill, which the output extends sparsely where it can. Returns false when
// the output failed or memory ran out (message printed).
bool emitImage(const Image *image, OutFile *out, uint64_t from, uint64_t to);

#endif
