// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Which output offsets are used, that is stored by an input (every byte of a
// raw input) or written by a --set or --crc field, kept for --summary and
// --map: the counts of a piece and of each bank of a banked one, the free
// runs between the used offsets, and the summary's lines. The map reads the
// same banks and free runs.
#ifndef CORVALITH_USAGE_H
#define CORVALITH_USAGE_H

#include <cstdint>

struct FieldList;
struct Piece;
struct Pieces;

// One stretch of output offsets.
struct UsedRun {
  int64_t offset;
  int64_t length;
};

// The runs, in the order they were noted; usageFinish sorts and joins them.
// The array grows with malloc.
struct Usage {
  UsedRun *runs;
  uint32_t count, room;
  uint8_t failed; // memory ran out: "out of memory" printed once
};

// Notes the `length` offsets from `offset` on, joined to the last run when
// they follow it. Returns false when memory ran out.
bool usageAdd(Usage *usage, int64_t offset, int64_t length);
// Sorts the runs and joins those that touch or overlap.
void usageFinish(Usage *usage);
// How many offsets LOW <= a < HIGH are noted, once finished.
int64_t usageCount(const Usage *usage, int64_t low, int64_t high);
void usageFree(Usage *usage);
// `used`: the offsets of the finished `stored` and those each field writes,
// finished. Returns false when memory ran out.
bool usageWithFields(const Usage *stored, const FieldList *fields, Usage *used);

// One bank of a banked piece: bank k is the mapped addresses k * SIZE up to
// (k + 1) * SIZE within the piece's stretch or window; its output offsets,
// and how many of them a usage notes.
struct BankUse {
  uint64_t bank;
  int64_t offset, length, count;
};
// The banks of piece `p`, in order, that hold offsets of `usage`: starts
// with `*next` at 0 and gives the next one in `*b` on each call, false after
// the last.
bool bankNext(const Piece &p, const Usage *usage, uint64_t *next, BankUse *b);

// The free runs of an output of `size` bytes, in order: the maximal
// stretches that `used` does not note, across pieces. Starts with `*cursor`
// zeroed and gives the next run in `*run` on each call, false after the
// last.
struct FreeCursor {
  uint32_t run; // the used run after the free one looked for
  int64_t at;   // where the free one may begin
};
bool freeNext(const Usage *used, int64_t size, FreeCursor *cursor, UsedRun *run);

// Prints the summary of an output of `size` bytes made of `pieces`: a line
// per piece, each banked piece's bank lines, each input's dropped bytes, and
// the total with the largest free run.
void summaryPrint(const Pieces *pieces, const Usage *used, int64_t size);

#endif
