// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "ihx_checks.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace ihxchecks {

namespace {

bool isLineEnd(uint8_t c) {
  return c == '\n' || c == '\r';
}

// What is wrong with a record's field characters.
enum class Fault : uint8_t {
  None,
  EndsEarly, // a line end, or the end of the text, comes first
  NotADigit,
};

// The first fault among the `count` field characters from `at`; `*where`
// receives its position.
Fault fieldFault(const RecordText &r, size_t at, size_t count, size_t *where) {
  for (size_t p = at; p < at + count; ++p) {
    *where = p;
    if (p >= r.avail || isLineEnd(r.fields[p])) return Fault::EndsEarly;
    if (!IS_HEX[r.fields[p]]) return Fault::NotADigit;
  }
  return Fault::None;
}

void reportFault(IhxChecks *s, uint32_t line, Fault fault) {
  if (fault == Fault::EndsEarly)
    problem(&s->problems, line, "record ends early");
  else if (fault == Fault::NotADigit)
    problem(&s->problems, line, "not a hexadecimal digit");
}

bool allHex(std::string_view text) {
  for (char c : text)
    if (!IS_HEX[static_cast<uint8_t>(c)]) return false;
  return true;
}

} // namespace

// The problems of a record with a sound header that its fields do not show:
// its type, its count and address as Intel HEX has them, its place after the
// end-of-file record, and an overwrite.
void reportPlace(IhxChecks *s, uint32_t line, const RecordText &r, bool afterEnd) {
  uint32_t count = r.header[0];
  uint32_t offset = static_cast<uint32_t>(r.header[1] << 8 | r.header[2]);
  int type = r.header[3];
  if (!s->intel) {
    if (type == 5)
      problem(&s->problems, line,
              "record type %02X is not supported (read this input with --format=intel)",
              static_cast<unsigned>(type));
    else if (type > 5)
      problem(&s->problems, line, "record type %02X is not supported", static_cast<unsigned>(type));
  } else {
    if (type > 5)
      problem(&s->problems, line, "record type %02X is not Intel HEX", static_cast<unsigned>(type));
    if ((type == 2 || type == 4) && count != 2)
      problem(&s->problems, line, "address record with count %02X", count);
    if ((type == 2 || type == 4) && count == 2) {
      uint64_t value = static_cast<uint64_t>(pairAt(r.fields + 8) << 8 | pairAt(r.fields + 10));
      if (type == 2) {
        s->seenSegment = 1;
        s->segmentBase = value << 4;
      } else {
        s->seenLinear = 1;
        s->linearBase = value << 16;
      }
    }
    // The reader's base is the last address record's, while objcopy adds the
    // last 02's and the last 04's. The two part only where the base of the
    // type that came earlier is not 0, which objcopy's own files never have.
    if (type == 0 && count != 0 && !s->endSeen && s->seenSegment && s->seenLinear && !s->mixSaid &&
        r.address - offset != s->segmentBase + s->linearBase) {
      s->mixSaid = 1;
      problem(&s->problems, line, "mixes segment (02) and linear (04) address records");
    }
    if (type == 0 && offset + count > 0x10000)
      problem(&s->problems, line, "data crosses a 64 KiB boundary");
    if (type == 0 && r.address + count > IMAGE_LIMIT)
      problem(&s->problems, line, "data past 0xFFFFFFFF");
  }
  if (afterEnd) problem(&s->problems, line, "record after the end-of-file record");
  reportOverwrite(&s->problems, line, &s->watch);
}

// The checks of a substitution record with a sound header, after its name.
void checkSubstitution(StrictRun *run, IhxChecks *s, uint32_t line, const RecordText &r) {
  uint32_t count = r.header[0];
  uint32_t address = static_cast<uint32_t>(r.header[1] << 8 | r.header[2]);
  int type = r.header[3];
  std::string_view name(reinterpret_cast<const char *>(r.fields + 8), r.nameSize);
  int shownSize = static_cast<int>(name.size());
  if (name.empty()) {
    problem(&s->problems, line, "missing property name");
    return;
  }
  if (r.definition < 0) {
    if (type != 3 && count == 2 && address == 0 && name.size() == 6 && allHex(name))
      problem(&s->problems, line,
              "extended address record: addresses are 16-bit only (read this input with "
              "--format=intel)");
    else if (type == 3 && count == 4 && address == 0 && name.size() == 10 && allHex(name))
      problem(&s->problems, line,
              "start address record is not supported (read this input with --format=intel)");
    else
      problem(&s->problems, line, "no definition for %.*s", shownSize, name.data());
    return;
  }
  std::string_view value = run->index->defs[r.definition].value;
  if (type == 2 && value.size() > count)
    problem(&s->problems, line, "value of %.*s has %u characters, the field holds %u", shownSize,
            name.data(), static_cast<unsigned>(value.size()), count);
  if (type == 3 && (value.size() != 2 || !allHex(value)))
    problem(&s->problems, line, "value of %.*s is not two hexadecimal digits", shownSize,
            name.data());
  if (type == 4 && (value.size() != 4 || !allHex(value)))
    problem(&s->problems, line, "value of %.*s is not four hexadecimal digits", shownSize,
            name.data());
  if (type == 3 && count != 1)
    problem(&s->problems, line, "count %02X does not fit a byte field", count);
  if (type == 4 && count != 2)
    problem(&s->problems, line, "count %02X does not fit a word field", count);
}

// A record that is not the common kind, field by field.
[[gnu::noinline]] void checkRecord(StrictRun *run, IhxChecks *s, const RecordText &r,
                                   uint64_t fields, uint32_t line) {
  uint32_t count = r.header[0];
  int type = r.header[3];
  size_t fieldChars = 8 + 2 * size_t{count} + 2;
  bool substitution = !s->intel && type >= 2 && type <= 4;
  size_t where = 0;
  Fault fault = fieldFault(r, 0, 8, &where);
  bool sound = fault == Fault::None;
  if (!sound) reportFault(s, line, fault);
  if (r.headerRead) {
    bool afterEnd = sound && s->endSeen && !s->afterEndSaid;
    s->afterEndSaid = s->afterEndSaid || afterEnd;
    s->endSeen = s->endSeen || (sound && type == 1);
    s->placeWatched |= s->endSeen;
    if (substitution) {
      coverageUse(s->watch.coverage, r.definition);
      if (r.definition >= 0 && static_cast<uint32_t>(r.definition) < run->defsize)
        run->used[static_cast<size_t>(r.definition)] = 1;
      if (sound) {
        reportPlace(s, line, r, afterEnd);
        checkSubstitution(run, s, line, r);
        // The character that ends the name is text outside the record.
        s->text.flagFrom = fields + 8 + r.nameSize;
        s->text.newlineFrom = UINT64_MAX;
      }
    } else {
      if (sound) {
        fault = fieldFault(r, 8, fieldChars - 8, &where);
        if (fault == Fault::None) {
          // Every field a digit, but not the record's own in memory: only
          // a record cut at the end of the input gets here, with a fault.
          where = fieldChars;
        }
        reportFault(s, line, fault);
        reportPlace(s, line, r, afterEnd);
      }
    }
  }
  if (!sound || (!substitution && r.headerRead)) flagFromLineEnd(&s->text, r, fields, where);
  if (!r.headerRead) s->text.flagFrom = s->text.newlineFrom = UINT64_MAX;
  // What the reader took is passed over, whatever it was.
  uint64_t taken = fields + r.consumed;
  if (!(substitution && sound) && s->text.flagFrom != UINT64_MAX && s->text.flagFrom < taken)
    s->text.flagFrom = taken;
  s->text.fieldsLeft = 0;
  s->text.usualText = nullptr;
  scanText(&s->text, &s->problems, r.fields, r.consumed);
  s->watch.overwrite = 0;
}

void otherText(IhxChecks *s, const uint8_t *p, size_t n) {
  scanText(&s->text, &s->problems, p, n);
}

} // namespace ihxchecks

void ihxChecksBegin(IhxChecks *s, const Image *image, Coverage *coverage, bool intel) {
  checkedPairsReady();
  s->problems.count = 0;
  linesBegin(&s->text);
  watchBegin(&s->watch, image, coverage);
  s->intel = s->placeWatched = intel;
  s->endSeen = s->afterEndSaid = 0;
  s->seenSegment = s->seenLinear = s->mixSaid = 0;
}

void ihxChecksReport(StrictRun *run, IhxChecks *s, const char *name, bool lineOpen) {
  if (!s->endSeen) problem(&s->problems, 0, "no end-of-file record");
  problemsPrint(run, &s->problems, name, lineOpen);
}
