// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "convert.h"

#include <cstdio>

#include "observe.h"
#include "readers/ihx_reader.h"
#include "readers/srec_reader.h"
#include "writers/emit.h"

namespace {

// Reads the input by its format's reader, for an observer that every
// format shares.
template <class Observer>
ReadEnd readRecords(InFile *in, const InputSpec *input, const ReadContext *context, Image *image,
                    Observer *observer) {
  if (inputFormat(input) == Format::Srec) return readSrec(in, input, context, image, observer);
  return readIhx(in, input, context, image, observer);
}

// An input that holds no record of its format, and what it reads as when
// that is the other format.
void reportNoRecord(const char *name, Format format, Sniffed readsAs) {
  if (format == Format::Intel && readsAs == Sniffed::Srec)
    printf("input %s holds no Intel HEX record (it reads as S-records: use --format=srec)\n", name);
  else if (format == Format::Intel)
    printf("input %s holds no Intel HEX record\n", name);
  else if (readsAs == Sniffed::IntelHex)
    printf("input %s holds no S-record (it reads as Intel HEX: use --format=intel)\n", name);
  else
    printf("input %s holds no S-record\n", name);
}

// Notes a run of an input's stored addresses as stored output offsets, and
// counts them.
struct UsedAt {
  Usage *usage;
  int64_t shift; // output offset minus address
  int64_t count;
};
void noteUsed(void *context, uint64_t address, uint64_t n) {
  auto at = static_cast<UsedAt *>(context);
  usageAdd(at->usage, static_cast<int64_t>(address) + at->shift, static_cast<int64_t>(n));
  at->count += static_cast<int64_t>(n);
}

} // namespace

void readSpaceFree(ReadSpace *space) {
  imageFree(&space->image);
  coverageFree(&space->coverage);
}

RecordsOutcome convertRecords(InFile *in, OutFile *out, const InputSpec *input,
                              const ReadContext *context, ReadSpace *space, StrictRun *strict,
                              bool count, Group *group) {
  RecordsOutcome outcome = {};
  Image *image = &space->image;
  Coverage *coverage = &space->coverage;
  Format format = inputFormat(input);
  // Standard Intel HEX and S-records store at their own addresses, and their
  // stretch is what their data stored; the classic dialect's is what its
  // records cover, from 0xFFFF down.
  bool addressed = format != Format::Ihx;
  // A group merges what each input stored, which the coverage says.
  bool covered = count || strict != nullptr || group != nullptr || space->usage != nullptr;
  if (covered) coverageBegin(coverage);
  imageRelease(image);
  imageBegin(image, context->fill, addressed ? UINT64_MAX : 0xFFFF, 0);
  ReadEnd end;
  CoverageObserver coverer = {coverage};
  if (strict != nullptr && format == Format::Srec) {
    SrecChecks *checks = &space->srecChecks;
    srecChecksBegin(checks, image, coverage);
    // The checks keep the coverage themselves.
    SrecStrictObserver judge = {strict, checks};
    end = readSrec(in, input, context, image, &judge);
  } else if (strict != nullptr) {
    IhxChecks *checks = &space->checks;
    ihxChecksBegin(checks, image, coverage, format == Format::Intel);
    StrictObserver judge = {strict, checks};
    end = readIhx(in, input, context, image, &judge);
  } else if (covered) {
    end = readRecords(in, input, context, image, &coverer);
  } else {
    end = readRecords(in, input, context, image, static_cast<NoObserver *>(nullptr));
  }
  if (covered) coverageSettle(coverage, group != nullptr);
  if (addressed && image->start > image->end) image->start = image->end = 0;
  // Without a record of its format, the input is no such file: nothing of
  // it is appended, and it is refused once its problems are reported.
  bool recordless = addressed && !end.recorded && !end.error;
  if (end.error) {
    printf("cannot read input file: %s\n", input->name);
    outcome.failed = 1;
  }
  const Window &crop = input->crop;
  uint64_t from = crop.set ? crop.low : image->start;
  uint64_t to = crop.set ? crop.high : image->end;
  outcome.low = from;
  outcome.high = to;
  if (context->verbose) {
    printf("(%04llx:%04llx)\n", static_cast<unsigned long long>(from),
           static_cast<unsigned long long>(to));
    if (input->banks.set)
      printf("banks of 0x%x at 0x%x: %u banks\n", input->banks.size, input->banks.window,
             end.place.highestBank + 1);
  }
  if (end.place.outsideBanks) {
    printf("input %s: address 0x%llx lies outside the bank window\n", input->name,
           static_cast<unsigned long long>(end.place.outsideAddress));
    outcome.refused = 1;
  } else if (addressed && !crop.set && image->end - image->start > context->guard) {
    printf("input %s spans 0x%llx bytes (0x%llx to 0x%llx): use --crop\n", input->name,
           static_cast<unsigned long long>(image->end - image->start),
           static_cast<unsigned long long>(image->start),
           static_cast<unsigned long long>(image->end));
    outcome.refused = 1;
  }
  bool groupShort = false;
  if (!outcome.refused && !recordless && group != nullptr) {
    PieceKind kind = format == Format::Srec    ? PieceKind::Srec
                     : format == Format::Intel ? PieceKind::Intel
                                               : PieceKind::Ihx;
    GroupAdd added = groupAdd(group, input->name, kind, image, coverage, from, to);
    outcome.refused = added == GroupAdd::Refused;
    groupShort = added == GroupAdd::OutOfMemory;
  } else if (!outcome.refused && !recordless && to > from && emitImage(image, out, from, to)) {
    outcome.appended = static_cast<int64_t>(to - from);
  }
  // The stored offsets of an input appended, counted as they are noted.
  bool noted = space->usage != nullptr && group == nullptr && outcome.appended > 0;
  if (noted) {
    UsedAt at = {space->usage, space->usageBase - static_cast<int64_t>(from), 0};
    coverageRuns(coverage, from, to, noteUsed, &at);
    outcome.stored = at.count;
  } else if (count && group == nullptr) {
    outcome.stored = coverageCount(coverage, from, to);
  }
  if (context->dropped != nullptr) {
    usageFinish(context->dropped);
    outcome.dropped = usageCount(context->dropped, 0, INT64_MAX);
    context->dropped->count = 0;
    if (context->dropped->failed) outcome.failed = 1; // its message printed
    // The classic dialect stores all it reads, and the window cuts it after.
    if (!addressed && crop.set)
      outcome.dropped += coverageCount(coverage, 0, UINT64_MAX) - coverageCount(coverage, from, to);
  }
  if (image->failed || (covered && coverage->failed) || groupShort) {
    fputs("out of memory\n", stdout);
    outcome.failed = 1;
  }
  // Every store lies within the stretch, or two past its end (see
  // imageRelease).
  if (covered) coverageEnd(coverage, image->start, image->end + 2);
  if (strict != nullptr && !end.error && format == Format::Srec)
    srecChecksReport(strict, &space->srecChecks, input->name);
  else if (strict != nullptr && !end.error)
    ihxChecksReport(strict, &space->checks, input->name, end.cut && !context->verbose);
  if (recordless) {
    reportNoRecord(input->name, format, end.readsAs);
    outcome.refused = 1;
  }
  return outcome;
}

RecordsOutcome appendRecords(OutFile *out, const InputSpec *input, const ReadContext *context,
                             ReadSpace *space, StrictRun *strict, bool count, Group *group) {
  Format format = inputFormat(input);
  if (context->verbose && format == Format::Intel) printf("importing hex: %s, ", input->name);
  if (context->verbose && format == Format::Ihx) printf("importing ihx: %s, ", input->name);
  if (context->verbose && format == Format::Srec) printf("importing srec: %s, ", input->name);
  InFile in;
  if (inOpen(&in, input->name, space->chunk, sizeof space->chunk) != 0) {
    fputs("cannot open input file\n", stdout);
    printf("cannot open input file: %s\n", input->name);
    RecordsOutcome outcome = {};
    outcome.failed = 1;
    return outcome;
  }
  RecordsOutcome outcome = convertRecords(&in, out, input, context, space, strict, count, group);
  inClose(&in);
  return outcome;
}
