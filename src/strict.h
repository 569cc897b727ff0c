// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Strict reading (--strict): every guess the tolerant reader makes, reported
// as a problem with its input and line. The checks never change what the run
// writes or prints otherwise; they only add problem lines after the report
// line of the input they belong to, and mark the run as failed.
//
// For a HEX input the checks are an observer of the reader (ihx_reader.h):
// they see the text the reader passes over, each store it makes and each
// record it reads, and judge them. They never look for a record themselves.
#ifndef CORVALITH_STRICT_H
#define CORVALITH_STRICT_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "definitions.h"
#include "ihx_reader.h"
#include "image.h"
#include "instream.h"
#include "map.h"
#include "outfile.h"

// Problem lines printed for one input; the rest are only counted.
constexpr uint32_t STRICT_LINES_MAX = 50;

// A -b value, and how many -d options stand before it on the command line.
struct SizeOption {
  const char *text;
  uint32_t defsBefore;
};

// What strict reading keeps across a run.
struct StrictRun {
  const DefinitionIndex *index;
  uint32_t defsize;
  uint8_t failed;                            // a problem was reported
  std::array<uint8_t, DEFINITIONS_MAX> used; // looked up by some record
};

// Starts strict reading for a run with the given definitions; comes before
// any other call below.
void strictBegin(StrictRun *run, const DefinitionIndex *index, uint32_t defsize);

// The -b and -d values, in command-line order: "-b %s: not a size",
// "-d %s: not a property name", "-d %s: defined again". Returns 1 when it
// printed any, else 0.
int strictCheckOptions(const SizeOption *sizes, uint32_t sizeCount, const DefinitionIndex *index,
                       uint32_t defsize);

// The checks' state for one HEX input: where the text stands, what the input
// stored where, and the problems found so far.
struct StrictInput;

// Reads a HEX input as readHex does, with the checks watching, into `image`.
// The problems are kept until strictReport. `*input` is null when memory for
// the checks ran out; the reading itself happens all the same. With
// `count` (--map), the stores are also counted there.
ReadEnd strictReadHex(StrictRun *run, StrictInput **input, InFile *in, const ReadSettings *settings,
                      Image *image, StoredCount *count = nullptr);
// Prints the problems of the input read last, under `name`, after its report
// line; `lineOpen` says the reader's "eof" left that line unended.
void strictReport(StrictRun *run, StrictInput *input, const char *name, bool lineOpen);

// Whether a raw input reads as Intel HEX: its first byte other than white
// space is ':' followed by 8 hexadecimal digits. Fed the input's first bytes
// in order; returns true once it can tell.
struct RawSniff {
  int digits; // hexadecimal digits seen after the ':', once it came; -1 before
  uint8_t decided;
  uint8_t readsAsIhx;
};
bool strictSniffRaw(RawSniff *sniff, const uint8_t *bytes, size_t size);

// For a raw input about to be copied from `fd`: reads its first bytes and
// appends them to `out`, as far as needed to see whether the input reads as
// Intel HEX (its first byte other than white space is ':' followed by 8
// hexadecimal digits). The caller copies the rest. `*copied` receives the
// number of bytes appended, `*readsAsIhx` the answer. Returns 0, 1 when the
// output failed, 2 when reading the input failed (as outCopyFrom).
int strictRawStart(OutFile *out, int fd, int64_t *copied, bool *readsAsIhx);
// Prints the raw input's problem when it reads as Intel HEX.
void strictReportRaw(StrictRun *run, const char *name, bool readsAsIhx);

// After the last input: "definition %s is not used" for each definition that
// no substitution record looked up, in command-line order.
void strictCheckUnused(StrictRun *run, const ConvertDefinition *defs);
// Where the padding is: the inputs alone are longer than -b `size`.
void strictCheckLength(StrictRun *run, int64_t written, int32_t size);

#endif
