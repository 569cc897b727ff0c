// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Which output offsets a run wrote for real: stored by an input, supplied by
// a raw input, or written by a field. A bit per output offset, in pages
// (pages.h) of 4,096 offsets, kept only when the output is written as
// records, which leave the other bytes out; they are marked a word at a
// time, and read back as runs of consecutive offsets.
#ifndef CORVALITH_WRITTEN_H
#define CORVALITH_WRITTEN_H

#include <cstdint>

#include "coverage.h"
#include "group.h"
#include "pages.h"

#include <array>

constexpr uint32_t WRITTEN_PAGE_BITS = 12;
constexpr uint64_t WRITTEN_PAGE_OFFSETS = uint64_t{1} << WRITTEN_PAGE_BITS;

struct WrittenPage {
  std::array<uint64_t, WRITTEN_PAGE_OFFSETS / 64> bits;
};

struct Written {
  PageTable pages; // WrittenPage, by output offset >> WRITTEN_PAGE_BITS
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
void writtenFree(Written *written);

// The runs of written offsets, in order: each is as long as it can be, and
// `stretchEnd` is the end of the consecutive pages that hold it, past which
// the next run lies at least a page away.
struct WrittenRuns {
  const Written *written;
  uint32_t *numbers; // the pages, ascending (from malloc)
  uint32_t index;    // the page of `at`
  uint64_t at;       // where the next run is looked for
};

// Starts at the lowest offset. Returns false when memory ran out.
bool writtenRunsBegin(WrittenRuns *runs, const Written *written);
// The next run, [*start, *end); false when there is none.
bool writtenRunNext(WrittenRuns *runs, uint64_t *start, uint64_t *end, uint64_t *stretchEnd);
void writtenRunsEnd(WrittenRuns *runs);
// One past the highest written offset, 0 when none was written.
uint64_t writtenEnd(const Written *written);

#endif
