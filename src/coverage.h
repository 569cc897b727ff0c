// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Which addresses one input stored: a bit for each address, in a flat block
// for the image's flat addresses and in pages above (pages.h). --map counts
// them; --strict also keeps, in a layer of its own, for each stored address
// whether a substitution record's field stored it last and the line of that
// store, to name the line an overwrite hides. Also the definitions the
// input's substitution records used, in the order of their first record.
//
// The lines are kept as runs: a run starts at an address whose line is not
// 0, the line of the store there, and lasts up to the next such address or
// the next address not stored. Every store writes the lines of what it
// stores, so that only those of addresses stored count: the others are
// never cleared. Usual stores of one size from consecutive lines, one after
// another, are kept as their first address, size and line, and written out
// only when the layer is looked at.
#ifndef CORVALITH_COVERAGE_H
#define CORVALITH_COVERAGE_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "definitions.h"
#include "image.h"
#include "observe.h"
#include "pages.h"

constexpr size_t COVERAGE_FLAT_WORDS = IMAGE_FLAT_SIZE / 64;
constexpr size_t COVERAGE_PAGE_WORDS = PAGE_ADDRESSES / 64;

struct StoredPage {
  std::array<uint64_t, COVERAGE_PAGE_WORDS> stored;
};
struct LinePage {
  std::array<uint64_t, COVERAGE_PAGE_WORDS> substituted;
  std::array<uint32_t, PAGE_ADDRESSES> line;
};

struct Coverage {
  std::array<uint64_t, COVERAGE_FLAT_WORDS> stored; // the flat addresses
  PageTable pages;                                  // StoredPage above them
  // The line layer, used only by strict reading.
  std::array<uint64_t, COVERAGE_FLAT_WORDS> substituted;
  std::array<uint32_t, IMAGE_FLAT_SIZE> line; // where a run starts, the line of its store
  PageTable linePages;                        // LinePage above the flat addresses
  // The usual stores of the flat block not in `line` yet, each lengthening
  // the run in hand: from lineLow on, each of the same size and from
  // the next line, the first at line lineFirst. lineNext holds their size
  // above the line the next would come from; 0 when there are none.
  uint64_t lineLow;
  uint32_t lineFirst;
  uint64_t lineNext;
  uint8_t substitutedKept; // the input read last set substituted bits
  uint8_t failed;          // memory ran out: the record is short
  // The run of stores in hand, not in the bits yet: [runLow, runHigh).
  uint64_t runLow, runHigh;
  // What the runs put in the bits: how many addresses, the lowest and the
  // one after the highest, and whether any was there already.
  uint64_t markedCount, markedLow, markedHigh;
  uint8_t markedTwice;
  std::array<uint8_t, DEFINITIONS_MAX> seen;
  std::array<int32_t, DEFINITIONS_MAX> order;
  uint32_t orderCount;
};

// One block of addresses as strict reading sees it: the flat block or one
// page, from address `base` on, `size` of them. `stored` is null where
// nothing was stored in the block yet.
struct CoverageBlock {
  uint64_t base;
  size_t size;
  const uint64_t *stored;
  uint64_t *substituted;
  uint32_t *line;
};

// Starts the record of an input: no definition used yet. `coverage` must be
// zeroed, or have been ended since its last input.
void coverageBegin(Coverage *coverage);
// Ends the record of the input just read, whose stores all lie at LOW <= a
// < HIGH: its marks are cleared there and its pages freed, so that the next
// input finds the record empty. The definitions it used stay until the next
// coverageBegin.
void coverageEnd(Coverage *coverage, uint64_t low, uint64_t high);
// Frees all it holds, at the end of the run.
void coverageFree(Coverage *coverage);

// Notes the `size` addresses from `address` on as stored in the bits at
// once.
void coverageMarkNow(Coverage *coverage, uint64_t address, uint64_t size);
// Notes the run of stores in hand in the bits, and starts the next at
// `address` for `size`.
void coverageMarkSlowly(Coverage *coverage, uint64_t address, uint32_t size);
// Notes the `size` addresses from `address` on as stored. A store that
// begins where the last one ended only lengthens the run in hand; the bits
// get the run once another begins elsewhere, or at coverageSettle.
[[gnu::always_inline]] inline void coverageMark(Coverage *c, uint64_t address, uint32_t size) {
  if (address == c->runHigh) {
    c->runHigh += size;
    return;
  }
  coverageMarkSlowly(c, address, size);
}
// After the reading of an input, before anything looks at the bits: notes
// the run in hand in them, unless `bits` is false and it is all the input
// stored, which the count then comes from.
void coverageSettle(Coverage *coverage, bool bits);
// How many addresses LOW <= a < HIGH were noted, once settled.
int64_t coverageCount(const Coverage *coverage, uint64_t low, uint64_t high);
// Calls `emit(context, address, n)` for each run of noted addresses within
// LOW <= a < HIGH, in address order (the used offsets of usage.h), once
// settled.
void coverageRuns(const Coverage *coverage, uint64_t low, uint64_t high,
                  void (*emit)(void *context, uint64_t address, uint64_t n), void *context);
// Notes the definition at `position` as used, once.
inline void coverageUse(Coverage *c, int32_t position) {
  if (position < 0 || c->seen[static_cast<size_t>(position)]) return;
  c->seen[static_cast<size_t>(position)] = 1;
  c->order[c->orderCount++] = position;
}

// The block that holds `address`, with its line layer made when missing and
// up to date; false when memory for it ran out (`failed` set).
bool coverageBlock(Coverage *coverage, uint64_t address, CoverageBlock *block);

// Puts the usual stores kept since the last into `line`, and keeps the one
// of `count` addresses at `address` from line `line` as the first of the
// next.
void coverageLinesSlowly(Coverage *coverage, uint32_t line, uint64_t address, uint32_t count);
// The line of a store of `count` (> 0) addresses at `address` in the flat
// block, which begins where the last one ended and where nothing is stored.
// Where it has the last one's size and comes from the next line, as the
// records of a common file do, it only lengthens what is kept; the line
// layer gets them once it is looked at (coverageBlock).
[[gnu::always_inline]] inline void coverageLines(Coverage *c, uint32_t line, uint64_t address,
                                                 uint32_t count) {
  uint64_t next = uint64_t{count} << 32 | line;
  if (next == c->lineNext) {
    c->lineNext = next + 1;
    return;
  }
  coverageLinesSlowly(c, line, address, count);
}

// The observer that keeps the record: every store, and the definition each
// record used.
struct CoverageObserver {
  Coverage *coverage;
};
template <> inline constexpr bool WATCHES_DECODING<CoverageObserver> = false;

inline void observeText(CoverageObserver *, const uint8_t *, size_t) {}
[[gnu::always_inline]] inline void observeStore(CoverageObserver *o, uint64_t address,
                                                uint32_t size, bool) {
  coverageMark(o->coverage, address, size);
}
inline void observeRecord(CoverageObserver *o, const RecordText &r) {
  coverageUse(o->coverage, r.definition);
}
// A data record uses no definition.
inline void observeData(CoverageObserver *, const uint8_t *, size_t, const uint8_t *, uint64_t,
                        uint8_t, uint32_t) {}

#endif
