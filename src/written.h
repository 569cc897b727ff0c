// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Which output offsets a run wrote for real: stored by an input, supplied by
// a raw input, or written by a field. A bit per output offset, in pages
// (pages.h), kept only when the output is written as records, which leave
// the other bytes out.
#ifndef CORVALITH_WRITTEN_H
#define CORVALITH_WRITTEN_H

#include <cstdint>

#include "coverage.h"
#include "group.h"
#include "pages.h"

struct Written {
  PageTable pages; // StoredPage, by output offset
};

// Notes the `count` offsets from `offset` on as written. Returns false when
// memory ran out.
bool writtenMark(Written *written, uint64_t offset, uint64_t count);
// Notes, for the input just read, each address LOW <= a < HIGH that
// `coverage` holds as stored, at output offset a - LOW + `offset`.
bool writtenFromCoverage(Written *written, const Coverage *coverage, uint64_t low, uint64_t high,
                         uint64_t offset);
// Notes each address of the group that a member stored, at its offset.
bool writtenFromGroup(Written *written, const Group *group);
// Whether `offset` was written.
bool writtenHas(const Written *written, uint64_t offset);
void writtenFree(Written *written);

#endif
