// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Strict reading of S-records: the reader's observer, which judges the text
// the reader passes over, each store before it lands and each record once
// read. It never looks for a record itself.
//
// A record's fields, as many as its count declares (count, address, data,
// checksum), must all be hexadecimal digits on its line, nothing but white
// space may follow them there, and the checksum must be right: the ones'
// complement of the low byte of the sum of the count, address and data
// bytes. Text outside a record, overwrites and data past 0xFFFFFFFF are
// judged as for Intel HEX, with the parts every format's checks share
// (strict.h). S-records add their own: S4, which no S-record file holds;
// S5 and S6 counts that disagree with the data records before them; the
// termination record missing, or records after it.
//
// The usual record is judged inline, here; anything else in srec_checks.cpp.
#ifndef CORVALITH_SREC_CHECKS_H
#define CORVALITH_SREC_CHECKS_H

#include <cstddef>
#include <cstdint>

#include "coverage.h"
#include "hex.h"
#include "image.h"
#include "observe.h"
#include "strict.h"

// The checks' state for one S-record input.
struct SrecChecks {
  StoreWatch watch;
  Problems problems;
  TextLines text;
  uint32_t dataRecords; // S1, S2 and S3 records so far
  uint8_t ended;        // a termination record came
  uint8_t afterEndSaid; // and the record after it was reported
  uint8_t countLast;    // an S5 or S6 record came after the last data record
};

// Starts the checks of an input read into `image`, whose stores `coverage`
// records.
void srecChecksBegin(SrecChecks *checks, const Image *image, Coverage *coverage);
// Prints the input's problems under `name`, after its report line.
void srecChecksReport(StrictRun *run, SrecChecks *checks, const char *name);

// The strict observer of S-records.
struct SrecStrictObserver {
  StrictRun *run;
  SrecChecks *input;
};

namespace srecchecks {

[[gnu::noinline]] void checkRecord(SrecChecks *s, const RecordText &r);

} // namespace srecchecks

[[gnu::always_inline]] inline void observeText(SrecStrictObserver *o, const uint8_t *p, size_t n) {
  TextLines *t = &o->input->text;
  // The usual text between two records: the line end of the first.
  if (n == 1 && p[0] == '\n' && t->newlineFrom == UINT64_MAX) {
    ++t->offset;
    ++t->line;
    return;
  }
  scanText(t, &o->input->problems, p, n);
}

[[gnu::always_inline]] inline void observeStore(SrecStrictObserver *o, uint64_t address,
                                                uint32_t count, bool substitution) {
  SrecChecks *s = o->input;
  watchStore(&s->watch, &s->text, address, count, substitution);
}

[[gnu::always_inline]] inline void observeRecord(SrecStrictObserver *o, const RecordText &r) {
  srecchecks::checkRecord(o->input, r);
}

// The usual data record (its header holds the count, the address's width in
// bytes, 0 and the type): judged here when every field is a digit and
// nothing else is to be said of its place, else as any other record is.
[[gnu::always_inline]] inline void observeData(SrecStrictObserver *o, const uint8_t *f,
                                               size_t avail, const uint8_t header[4],
                                               uint64_t address, uint8_t decoded,
                                               uint32_t dataSum) {
  SrecChecks *s = o->input;
  uint32_t count = header[0];
  uint32_t width = header[1];
  size_t end = 3 + 2 * size_t{count}; // the line end
  uint32_t data = count - width - 1;
  if (!s->watch.pending && decoded && !s->ended && address + data <= IMAGE_LIMIT) {
    uint32_t pairs = checkedPair(f + 1) & checkedPair(f + end - 2);
    uint32_t sum = dataSum + count;
    for (uint32_t k = 0; k < width; ++k) {
      uint32_t pair = checkedPair(f + 3 + 2 * k);
      pairs &= pair;
      sum += pair;
    }
    if ((pairs & PAIR_OK) != 0) {
      uint32_t checksum = pairAt(f + end - 2);
      uint32_t due = ~sum & 0xFF;
      if (checksum != due)
        problem(&s->problems, s->text.line, "checksum is %02X, should be %02X", checksum, due);
      ++s->dataRecords;
      s->countLast = 0;
      // The S, then the record's characters, none of them a line feed.
      s->text.offset += 1 + end + (f[end] == '\r');
      s->text.flagFrom = s->text.offset;
      s->text.newlineFrom = UINT64_MAX;
      return;
    }
  }
  RecordText r = dataRecordText(f, avail, end + (f[end] == '\r'), address, decoded, dataSum);
  r.header[0] = header[0];
  r.header[1] = header[1];
  r.header[3] = header[3];
  observeRecord(o, r);
}

#endif
