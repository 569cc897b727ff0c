// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "srec_checks.h"

#include <cstdio>

#include "readers/srec_reader.h"

namespace srecchecks {

// A record that is not the usual kind, field by field. Its line is that of
// its S; what the reader took of it, up to its line end, holds no line feed.
void checkRecord(SrecChecks *s, const RecordText &r) {
  if (s->watch.pending) watchJudge(&s->watch);
  ++s->text.offset; // the S
  uint32_t line = s->text.line;
  const uint8_t *f = r.fields;
  // A line longer than what the reader had in memory goes on past the
  // record's fields; any other ends in LF or CR LF, or at the end of the
  // input.
  size_t length = r.consumed;
  bool goesOn = length == r.avail && r.avail >= READER_LOOKAHEAD;
  size_t chars = !goesOn && length > 1 && f[length - 1] == '\r' ? length - 1 : length;
  uint32_t type = f[0] - '0';
  uint32_t width = srec::ADDRESS_BYTES[type];
  bool afterEnd = s->ended && !s->afterEndSaid;
  s->afterEndSaid = s->afterEndSaid || afterEnd;
  if (type == 4) {
    problem(&s->problems, line, "record type S4 is not an S-record");
  } else {
    uint32_t count = chars >= 3 ? pairAt(f + 1) : 0;
    // The characters the count declares, after the type: the count itself,
    // then address, data and checksum.
    size_t declared = 1 + 2 + 2 * size_t{count};
    bool sound = true;
    for (size_t i = 1; i < declared && sound; ++i) {
      if (i >= chars) {
        problem(&s->problems, line, "record ends early");
        sound = false;
      } else if (!IS_HEX[f[i]]) {
        problem(&s->problems, line, "not a hexadecimal digit");
        sound = false;
      }
    }
    // White space may follow the fields on their line, as after any record.
    bool longer = goesOn;
    for (size_t i = declared; i < chars && !longer; ++i)
      longer = !srec::isBlank(f[i]);
    bool laidOut = sound && count >= width + 1; // an address and a checksum
    if (sound && (longer || !laidOut))
      problem(&s->problems, line, "count %02X does not match the record's length", count);
    if (laidOut) {
      uint32_t sum = count;
      for (uint32_t k = 0; k + 1 < count; ++k)
        sum += pairAt(f + 3 + 2 * k);
      uint32_t checksum = pairAt(f + declared - 2);
      uint32_t due = ~sum & 0xFF;
      if (checksum != due)
        problem(&s->problems, line, "checksum is %02X, should be %02X", checksum, due);
    }
    if (laidOut && (type == 5 || type == 6)) {
      uint32_t counted = srec::addressAt(f + 3, width);
      if (counted != s->dataRecords)
        problem(&s->problems, line, "S%c count %u, but %u data records precede it", f[0], counted,
                s->dataRecords);
    }
    if (laidOut && type >= 1 && type <= 3 && r.address + (count - width - 1) > IMAGE_LIMIT)
      problem(&s->problems, line, "data past 0xFFFFFFFF");
  }
  if (afterEnd) problem(&s->problems, line, "record after the termination record");
  reportOverwrite(&s->problems, line, &s->watch);
  s->watch.overwrite = 0;
  if (type >= 1 && type <= 3) {
    ++s->dataRecords;
    s->countLast = 0;
  }
  if (type == 5 || type == 6) s->countLast = 1;
  if (type >= 7) s->ended = 1;
  // The record runs to its line end; the text after it is looked at from
  // there, or, where its line goes on past what the reader had in memory,
  // from the next line.
  s->text.offset += r.consumed;
  s->text.fieldsLeft = 0;
  if (goesOn) {
    s->text.flagFrom = UINT64_MAX;
    s->text.newlineFrom = s->text.offset;
  } else {
    s->text.flagFrom = s->text.offset;
    s->text.newlineFrom = UINT64_MAX;
  }
}

} // namespace srecchecks

void srecChecksBegin(SrecChecks *s, const Image *image, Coverage *coverage) {
  checkedPairsReady();
  s->problems.count = 0;
  linesBegin(&s->text);
  watchBegin(&s->watch, image, coverage);
  s->dataRecords = 0;
  s->ended = s->afterEndSaid = s->countLast = 0;
}

void srecChecksReport(StrictRun *run, SrecChecks *s, const char *name) {
  // srec_cat, for one, ends with an S5 count and writes a termination
  // record only when given a start address.
  if (!s->ended && !s->countLast) problem(&s->problems, 0, "no termination record (S7, S8 or S9)");
  problemsPrint(run, &s->problems, name, false);
}
