// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Strict reading (--strict): every guess the tolerant reader makes, reported
// as a problem with its input and line. The checks never change what the run
// writes or prints otherwise; they only add problem lines after the report
// line of the input they belong to, and mark the run as failed.
//
// Here is what every format's checks share: the list of an input's
// problems, the lines of its text and the text outside its records, the
// watch on stores that finds overwrites, and the checks of the command line
// and of the run's end. Each record format's own
// judgement lives with its reader (readers/).
#ifndef CORVALITH_STRICT_H
#define CORVALITH_STRICT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "coverage.h"
#include "definitions.h"
#include "image.h"
#include "observe.h"
#include "options.h"

// Problem lines printed for one input; the rest are only counted.
constexpr uint32_t STRICT_LINES_MAX = 50;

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

// The problems of one input: its line (0 for the input as a whole) and text.
struct Problem {
  uint32_t line;
  char text[320];
};
struct Problems {
  uint32_t count;
  std::array<Problem, STRICT_LINES_MAX> kept;
};

// A problem at `line`, formatted from `format`: kept when it is among the
// first STRICT_LINES_MAX, else only counted.
[[gnu::format(printf, 3, 4)]] void problem(Problems *problems, uint32_t line, const char *format,
                                           ...);
// Prints the problems under `name`, after the input's report line, and
// marks the run as failed when there are any; `lineOpen` says the reader's
// "eof" left that line unended.
void problemsPrint(StrictRun *run, const Problems *problems, const char *name, bool lineOpen);
// A problem of a whole input, printed at once: "<name>: <text>".
void strictInputProblem(StrictRun *run, const char *name, const char *text);

// Where an input's text stands: the lines counted so far, and where text
// outside a record is looked for. Every byte of the text is reported once,
// in order: the text the reader passes over, and each record's fields as far
// as it took them. `offset` counts the characters reported, but a common
// record's and the usual text after it are not counted: positions are only
// ever compared within one record and the text that follows it.
struct TextLines {
  uint64_t offset;      // of the next character the reader reports
  uint32_t line;        // the line at `offset`
  uint32_t textLine;    // the last line that got "text outside a record"
  uint64_t flagFrom;    // text outside a record is looked for from here
  uint64_t newlineFrom; // or from the first line end at or after this
  uint32_t fieldsLeft;  // the text to come starts with this many characters
                        // of a common record's fields (its checksum), or 0
  // Where the text to come starts when it is known already to be a common
  // record's checksum and line end, with that line counted.
  const uint8_t *usualText;
  uint8_t usualMark; // the characters from usualText through the next mark
};

void linesBegin(TextLines *lines);
// Counts the lines in text the reader took or passed over, from `at` on, and
// reports text outside a record in it.
void scanTextSlowly(TextLines *lines, Problems *problems, const uint8_t *p, size_t n, uint64_t at);
[[gnu::always_inline]] inline void scanText(TextLines *t, Problems *problems, const uint8_t *p,
                                            size_t n) {
  if (uint32_t left = t->fieldsLeft; left != 0) {
    t->fieldsLeft = 0;
    // The usual text after a common record: its checksum, already looked at,
    // then the line end.
    if (left == 2 && ((n == 3 && p[2] == '\n') || (n == 4 && p[2] == '\r' && p[3] == '\n'))) {
      ++t->line;
      return;
    }
    // The rest of the record's fields is passed over.
    t->flagFrom = t->offset + left;
    t->newlineFrom = UINT64_MAX;
  }
  uint64_t at = t->offset;
  t->offset += n;
  scanTextSlowly(t, problems, p, n, at);
}
// After a common record whose `fieldChars` field characters from `fields`
// are all digits on its line and in memory, with READER_LOOKAHEAD
// characters after its mark: whether the text that follows is its checksum
// and a line end, then the next mark. If so, the line is counted now and
// that text passed over when it comes.
[[gnu::always_inline]] inline bool usualTextNext(TextLines *t, const uint8_t *fields,
                                                 size_t fieldChars) {
  const uint8_t *after = fields + fieldChars;
  // The line end and the mark; `mark` counts the checksum too.
  uint8_t mark;
  if (after[0] == '\n' && after[1] == ':')
    mark = 4;
  else if (after[0] == '\r' && after[1] == '\n' && after[2] == ':')
    mark = 5;
  else
    return false;
  t->usualText = after - 2;
  t->usualMark = mark;
  ++t->line;
  return true;
}
// Text outside a record is looked for from the first line end at or after
// the field character `where` of the record whose fields start at offset
// `fields`.
void flagFromLineEnd(TextLines *lines, const RecordText &r, uint64_t fields, size_t where);

// What a record's stores fall on, for "overwrites %04X, stored at line %u".
// Each store is looked at before it is made, through the input's coverage
// (coverage.h), which the watch keeps: the one record --map counts from. Where
// it falls on addresses the input stored before, what those held is kept,
// to be compared with what the store put there once it is made.
struct StoreWatch {
  const Image *image;
  Coverage *coverage;
  // The first overwrite of the record in hand.
  uint8_t overwrite;
  uint64_t overwriteAddress;
  uint32_t overwriteLine;
  // Its store, where it falls on addresses the input stored before.
  uint8_t pending;
  uint8_t pendingSubstitution;
  uint64_t pendingAddress;
  uint32_t pendingCount;
  std::array<uint8_t, 256> earlierKind; // 0 nothing, 1 data, 2 a field
  std::array<uint8_t, 256> earlierByte;
  std::array<uint32_t, 256> earlierLine;
  uint8_t anySubstituted; // some field was stored: substituted bits may be set
  // The coverage's run in hand may grow up to here: no address from its end
  // on is stored, nor are the 16 after this.
  uint64_t freeUntil;
};

// Starts the watch of an input read into `image`, whose stores `coverage`
// records.
void watchBegin(StoreWatch *watch, const Image *image, Coverage *coverage);
void watchStoreSlowly(StoreWatch *watch, uint32_t line, uint64_t address, uint32_t count,
                      bool substitution);
// A store of `count` bytes at `address`, before it is made, by the record
// on the line that `text` stands at (`substitution`: a substitution
// record's field): looked at, then noted in the coverage with its line.
// Any other store than the usual one goes through watchStoreSlowly, which
// puts the coverage's run in the bits first.
// The usual store, of `count` bytes at `address`: right after the last,
// where nothing was stored. It lengthens the coverage's run, and makes a run
// of lines of its own.
[[gnu::always_inline]] inline void lengthenRun(Coverage *c, uint32_t line, uint64_t address,
                                               uint32_t count) {
  c->runHigh = address + count;
  coverageLines(c, line, address, count);
}
[[gnu::always_inline]] inline void watchStore(StoreWatch *w, const TextLines *text,
                                              uint64_t address, uint32_t count, bool substitution) {
  if (count == 0) return;
  Coverage *c = w->coverage;
  if (!substitution && address == c->runHigh && address + count <= w->freeUntil) {
    lengthenRun(c, text->line, address, count);
    return;
  }
  watchStoreSlowly(w, text->line, address, count, substitution);
}
// Judges a pending store, now that it is made: `overwrite` is set when it
// changed what an earlier record stored. Data over data of the same value,
// and a field over data, are not overwrites.
void watchJudge(StoreWatch *watch);
// "overwrites %04X, stored at line %u" at `line`, when the record in hand
// overwrote. Each format's checks clear `overwrite` once the record is judged.
void reportOverwrite(Problems *problems, uint32_t line, const StoreWatch *watch);

// The -b and -d values, in command-line order: "-b %s: not a size",
// "-d %s: not a property name", "-d %s: defined again". Returns true when it
// printed any.
bool strictCheckOptions(const Options *options, const DefinitionIndex *index);
// After the last input: "definition %s is not used" for each definition that
// no substitution record looked up, in command-line order.
void strictCheckUnused(StrictRun *run, const ConvertDefinition *defs);
// Where the padding is: the inputs alone are longer than -b `size`.
void strictCheckLength(StrictRun *run, int64_t written, int32_t size);

#endif
