// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// --summary: which output offsets are used, that is stored by an input (every
// byte of a raw input) or written by a --set or --crc field, and how full
// each piece of the output is. Kept only for --summary.
#ifndef CORVALITH_USAGE_H
#define CORVALITH_USAGE_H

#include <cstdint>

struct FieldList;
struct Pieces;

// One stretch of used output offsets.
struct UsedRun {
  int64_t offset;
  int64_t length;
};

// The used runs, in the order they were noted; usageFinish sorts and joins
// them. The array grows with malloc.
struct Usage {
  UsedRun *runs;
  uint32_t count, room;
  uint8_t failed; // memory ran out: "out of memory" printed once
};

// Notes the `length` offsets from `offset` on as used, joined to the last
// run when they follow it. Returns false when memory ran out.
bool usageAdd(Usage *usage, int64_t offset, int64_t length);
// Notes the bytes each field writes as used.
bool usageAddFields(Usage *usage, const FieldList *fields);
// Sorts the runs and joins those that touch or overlap.
void usageFinish(Usage *usage);
// How many offsets LOW <= a < HIGH are used, once finished.
int64_t usageCount(const Usage *usage, int64_t low, int64_t high);
void usageFree(Usage *usage);

// Prints the summary of an output of `size` bytes made of `pieces`: a line
// per piece, each banked piece's bank lines, and the total with the largest
// free run.
void summaryPrint(const Pieces *pieces, const Usage *usage, int64_t size);

#endif
