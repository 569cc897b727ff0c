// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Strict reading of Intel HEX: the reader's observer, which judges the text
// the reader passes over, each store before it lands and each record once
// read. It never looks for a record itself.
//
// A record's fields (its header, then its data or property name, and its
// checksum) must all be hexadecimal digits on the record's line, and the
// checksum must be right. The checksum and a record's declared data that
// the reader did not take lie in the text it passes over next; the checks
// find them there, in memory still, since the reader keeps READER_LOOKAHEAD
// characters past each ":". Each store is judged for whether it overwrites
// what an earlier record of the input stored, by the watch that every
// format's checks share (strict.h).
//
// The usual record is judged inline, here; anything else in ihx_checks.cpp.
#ifndef CORVALITH_IHX_CHECKS_H
#define CORVALITH_IHX_CHECKS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "coverage.h"
#include "hex.h"
#include "image.h"
#include "observe.h"
#include "strict.h"

// The checks' state for one Intel HEX input.
struct IhxChecks {
  StoreWatch watch;
  Problems problems;
  TextLines text;
  uint8_t intel;                            // standard Intel HEX, not the classic dialect
  uint8_t seenSegment, seenLinear, mixSaid; // Intel HEX address records
  uint64_t segmentBase, linearBase;         // the last 02's base and 04's, once seen
  uint8_t endSeen;                          // a sound end-of-file record came
  uint8_t placeWatched;                     // endSeen or intel: a record's place is judged
  uint8_t afterEndSaid;                     // and the record after it was reported
};

// Starts the checks of an input read into `image`, whose stores `coverage`
// records.
void ihxChecksBegin(IhxChecks *checks, const Image *image, Coverage *coverage, bool intel);
// Prints the input's problems under `name`, after its report line; `lineOpen`
// says the reader's "eof" left that line unended.
void ihxChecksReport(StrictRun *run, IhxChecks *checks, const char *name, bool lineOpen);

// The strict observer: the reader's reports, with the run they belong to.
// It keeps the input's coverage too (the watch marks each store), so that
// --strict and --map share one record of what was stored.
struct StrictObserver {
  StrictRun *run;
  IhxChecks *input;
};

namespace ihxchecks {

void reportPlace(IhxChecks *s, uint32_t line, const RecordText &r, bool afterEnd);
// `fields` is the offset of the record's first field character.
[[gnu::noinline]] void checkRecord(StrictRun *run, IhxChecks *s, const RecordText &r,
                                   uint64_t fields, uint32_t line);

// A record whose fields are all digits on its line, with `sum` the sum of
// its bytes, checksum included, and `consumed` the characters the reader
// took: its checksum and its place. Its text holds no line end. With
// `judged`, no store of it is pending, and so it overwrote nothing, and
// READER_LOOKAHEAD characters from its mark on are in memory.
template <bool judged>
[[gnu::always_inline]] inline void commonRecord(IhxChecks *s, const uint8_t *text, uint32_t count,
                                                int type, uint64_t address, size_t consumed,
                                                uint32_t sum) {
  size_t fieldChars = 8 + 2 * size_t{count} + 2;
  if (sum != 0) {
    uint32_t checksum = pairAt(text + fieldChars - 2);
    problem(&s->problems, s->text.line, "checksum is %02X, should be %02X", checksum,
            (checksum - sum) & 0xFF);
  }
  // Its place is looked at only when something may be wrong with it.
  uint32_t unusual = static_cast<uint32_t>(type >= 5) | s->placeWatched;
  if constexpr (!judged) unusual |= s->watch.overwrite;
  if (unusual != 0) {
    bool afterEnd = s->endSeen && !s->afterEndSaid;
    s->afterEndSaid = s->afterEndSaid || afterEnd;
    if (type >= 5 || afterEnd || s->watch.overwrite || (s->intel && type != 1)) {
      RecordText r = {};
      r.fields = text; // an address record's value
      for (int k = 0; k < 4; ++k)
        r.header[k] = pairAt(text + 2 * k);
      r.address = address;
      reportPlace(s, s->text.line, r, afterEnd);
    }
    s->watch.overwrite = 0;
  }
  if (type == 1) s->endSeen = s->placeWatched = 1;
  if constexpr (judged) {
    if (usualTextNext(&s->text, text, fieldChars)) return;
  }
  s->text.usualText = nullptr;
  s->text.fieldsLeft = static_cast<uint32_t>(fieldChars - consumed);
}

// Text that is not the usual text after a common record.
[[gnu::noinline]] void otherText(IhxChecks *s, const uint8_t *p, size_t n);

} // namespace ihxchecks

// The reports, found by the reader through the observer's type.
[[gnu::always_inline]] inline void observeText(StrictObserver *o, const uint8_t *p, size_t n) {
  IhxChecks *s = o->input;
  if (p != s->text.usualText) ihxchecks::otherText(s, p, n);
}

[[gnu::always_inline]] inline void observeStore(StrictObserver *o, uint64_t address, uint32_t count,
                                                bool substitution) {
  IhxChecks *s = o->input;
  watchStore(&s->watch, &s->text, address, count, substitution);
}

[[gnu::always_inline]] inline void observeRecord(StrictObserver *o, const RecordText &r) {
  IhxChecks *s = o->input;
  if (s->watch.pending) watchJudge(&s->watch);
  uint32_t count = r.header[0];
  int type = r.header[3];
  size_t fieldChars = 8 + 2 * size_t{count} + 2; // header, data, checksum
  uint32_t sum;
  bool substitution = !s->intel && type >= 2 && type <= 4;
  if (!substitution && r.headerRead && r.avail >= fieldChars &&
      hexPairsSum(r.fields, fieldChars, &sum)) {
    ihxchecks::commonRecord<false>(s, r.fields, count, type, r.address, r.consumed, sum);
    return;
  }
  ihxchecks::checkRecord(o->run, s, r, ++s->text.offset, s->text.line);
}

// The usual data record: judged here when every field is a digit, from the
// sum of its header and data that the reader made, else field by field as
// any other record is.
[[gnu::always_inline]] inline void observeData(StrictObserver *o, const uint8_t *f, size_t avail,
                                               const uint8_t header[4], uint64_t address,
                                               uint8_t decoded, uint32_t dataSum) {
  IhxChecks *s = o->input;
  uint32_t count = header[0];
  size_t fieldChars = 8 + 2 * size_t{count} + 2;
  uint32_t checksum = checkedPair(f + fieldChars - 2);
  // All in one test: PAIR_OK is the checked pair's highest bit.
  static_assert(PAIR_OK == 0x200);
  if ((decoded & checksum >> 9 & (s->watch.pending ^ 1u)) != 0) {
    ihxchecks::commonRecord<true>(s, f, count, header[3], address, fieldChars - 2,
                                  (dataSum + checksum) & 0xFF);
    return;
  }
  // The header as the reader read it, digits or not.
  RecordText r = dataRecordText(f, avail, fieldChars - 2, address, decoded, dataSum);
  for (int k = 0; k < 4; ++k)
    r.header[k] = pairAt(f + 2 * k);
  observeRecord(o, r);
}

// The usual records of the classic dialect read one after another: what
// their checks change, held apart from the input's checks while the run
// lasts, so that it stays in registers across the stores into the image.
struct UsualRun {
  TextLines text;
  uint64_t runHigh, lineNext, freeUntil; // the coverage's and the watch's
};

template <> struct UsualRunOf<StrictObserver> { using type = UsualRun; };

// Starts a run when no store is pending and no place is to be judged.
[[gnu::always_inline]] inline bool usualRunBegin(StrictObserver *o, UsualRun *u) {
  IhxChecks *s = o->input;
  if ((s->watch.pending | s->placeWatched) != 0) return false;
  u->text = s->text;
  u->runHigh = s->watch.coverage->runHigh;
  u->lineNext = s->watch.coverage->lineNext;
  u->freeUntil = s->watch.freeUntil;
  return true;
}

[[gnu::always_inline]] inline void usualRunEnd(StrictObserver *o, const UsualRun &u) {
  IhxChecks *s = o->input;
  s->text = u.text;
  s->watch.coverage->runHigh = u.runHigh;
  s->watch.coverage->lineNext = u.lineNext;
}

// Notes the store of `count` bytes at `address` when it is the usual one
// (watchStore's and coverageLines' quick paths at once); else changes
// nothing and returns false.
[[gnu::always_inline]] inline bool usualRunStore(UsualRun *u, uint64_t address, uint32_t count) {
  uint64_t next = uint64_t{count} << 32 | u->text.line;
  if (address != u->runHigh || address + count > u->freeUntil || next != u->lineNext) return false;
  u->runHigh = address + count;
  u->lineNext = next + 1;
  return true;
}

// After the store of the record whose fields are at `f`, all of whose header
// is digits, with `digits` and `sum` what its header and data decoded to:
// the characters from its checksum through the next mark when it is sound
// and the usual text follows (the line counted), else 0, with nothing
// changed, for observeData to judge it.
[[gnu::always_inline]] inline size_t usualRunJudge(UsualRun *u, const uint8_t *f, uint32_t count,
                                                   uint32_t digits, uint32_t sum) {
  size_t fieldChars = 8 + 2 * size_t{count} + 2;
  uint32_t checksum = checkedPair(f + fieldChars - 2);
  if ((digits & checksum >> 9) == 0 || ((sum + checksum) & 0xFF) != 0) return 0;
  if (!usualTextNext(&u->text, f, fieldChars)) return 0;
  return u->text.usualMark;
}

// The usual text after a common record, looked at already by usualTextNext.
[[gnu::always_inline]] inline size_t observedMark(StrictObserver *o, const uint8_t *p) {
  const TextLines &t = o->input->text;
  return p == t.usualText ? t.usualMark : 0;
}

#endif
