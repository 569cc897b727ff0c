// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "convert.h"

#include <cstdio>

#include "observe.h"
#include "readers/ihx_reader.h"
#include "writers/emit.h"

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
  bool intel = inputFormat(input) == Format::Intel;
  // A group merges what each input stored, which the coverage says.
  bool covered = count || strict != nullptr || group != nullptr;
  if (covered) coverageBegin(coverage);
  imageRelease(image);
  imageBegin(image, context->fill, intel ? UINT64_MAX : 0xFFFF, 0);
  ReadEnd end;
  CoverageObserver coverer = {coverage};
  if (strict != nullptr) {
    IhxChecks *checks = &space->checks;
    ihxChecksBegin(checks, image, coverage, intel);
    StrictObserver judge = {strict, checks};
    Both<StrictObserver, CoverageObserver> both = {&judge, &coverer};
    end = readIhx(in, input, context, image, &both);
  } else if (covered) {
    end = readIhx(in, input, context, image, &coverer);
  } else {
    end = readIhx(in, input, context, image, static_cast<NoObserver *>(nullptr));
  }
  if (intel && image->start > image->end) image->start = image->end = 0;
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
  } else if (intel && !crop.set && image->end - image->start > context->guard) {
    printf("input %s spans 0x%llx bytes (0x%llx to 0x%llx): use --crop\n", input->name,
           static_cast<unsigned long long>(image->end - image->start),
           static_cast<unsigned long long>(image->start),
           static_cast<unsigned long long>(image->end));
    outcome.refused = 1;
  }
  bool groupShort = false;
  if (!outcome.refused && group != nullptr) {
    PieceKind kind = intel ? PieceKind::Intel : PieceKind::Ihx;
    GroupAdd added = groupAdd(group, input->name, kind, image, coverage, from, to);
    outcome.refused = added == GroupAdd::Refused;
    groupShort = added == GroupAdd::OutOfMemory;
  } else if (!outcome.refused && to > from && emitImage(image, out, from, to)) {
    outcome.appended = static_cast<int64_t>(to - from);
  }
  if (count && group == nullptr) outcome.stored = coverageCount(coverage, from, to);
  if (image->failed || (covered && coverage->failed) || groupShort) {
    fputs("out of memory\n", stdout);
    outcome.failed = 1;
  }
  // Every store lies within the stretch, or two past its end (see
  // imageRelease).
  if (covered) coverageEnd(coverage, image->start, image->end + 2);
  if (strict != nullptr && !end.error)
    ihxChecksReport(strict, &space->checks, input->name, end.cut && !context->verbose);
  return outcome;
}

RecordsOutcome appendRecords(OutFile *out, const InputSpec *input, const ReadContext *context,
                             ReadSpace *space, StrictRun *strict, bool count, Group *group) {
  Format format = inputFormat(input);
  if (context->verbose && format == Format::Intel) printf("importing hex: %s, ", input->name);
  if (context->verbose && format == Format::Ihx) printf("importing ihx: %s, ", input->name);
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
