// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The run goes through its phases in order, and the first failure ends it:
// the output name, the existence checks, assembly, exit. Nothing is created
// or changed before assembly starts.
#include "assemble.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "convert.h"
#include "fields.h"
#include "group.h"
#include "outfile.h"
#include "pieces.h"
#include "readers/raw.h"
#include "strict.h"
#include "sys.h"
#include "usage.h"
#include "writers/map.h"
#include "writers/records.h"

namespace {

constexpr char DEFAULT_EXT[] = "bin";

// The derived output name's extension for each output format.
const char *outputExt(OutputFormat format) {
  return format == OutputFormat::Intel  ? "hex"
         : format == OutputFormat::Srec ? "srec"
                                        : DEFAULT_EXT;
}

// Every input of a run may be a member of one group.
static_assert(GROUP_MEMBERS_MAX >= MAX_FILES);

// A copy of `path` with its extension replaced by `ext`, or `ext` appended
// when it has none. Position 0 is never taken for the dot, so ".ihx" gets
// ".ihx.bin".
char *changeExt(const char *path, const char *ext) {
  size_t size = strlen(path);
  size_t keep = size;
  for (size_t i = size; i-- > 1;) {
    if (path[i] == '.') {
      keep = i;
      break;
    }
  }
  size_t extSize = strlen(ext);
  auto result = static_cast<char *>(malloc(keep + 1 + extSize + 1));
  if (result == nullptr) return nullptr;
  memcpy(result, path, keep);
  result[keep] = '.';
  memcpy(result + keep + 1, ext, extSize + 1);
  return result;
}

// Where assembly stands.
enum class Progress : uint8_t {
  Going,   // all well so far
  Failing, // an input could not be read, or a check failed: the run goes on,
           // but cannot succeed
  Stopped, // an input could not be placed, or the output failed: assembly ends
};

// What one run keeps from its start to its end.
struct Run {
  const Options *options;
  const char *output; // the output's name, as given or made from the first input's
  FileId outputId, mapId;
  bool outputExists, mapExists;
  int standardFd;    // standard output's descriptor when the output is it, else -1
  int standardMapFd; // the same for the map
  OutFile out;
  OutFile mapFile;
  bool mapStaged;  // the map goes to a staged file of its own
  int64_t written; // bytes in the output so far
  Progress progress;
  DefinitionIndex definitions;
  StrictRun strict;
  Pieces pieces;
  FieldList fields;      // the options' fields, each --set @NAME with its value
  uint32_t *fieldValues; // each field's value, once computed
  ReadContext context;
  ReadSpace space;
  Group *group;  // the inputs placed by address, made at the first of them
  bool grouping; // the group holds the inputs read since the last other one
  // A record output (--output-format=intel or srec): `out` is then the
  // staged binary image, a temporary, and `text` the output itself.
  bool records;
  int scratch; // the binary image's own file, or -1
  OutFile text;
  // --summary, --map, and records that leave out what was not written: the
  // offsets the inputs stored, those and the fields' bytes, and the
  // addresses the input being read dropped.
  Usage stored, used, dropped;
};

void fail(Run *run) {
  if (run->progress == Progress::Going) run->progress = Progress::Failing;
}

// Whether assembly goes on: nothing stopped it, and the output takes bytes.
bool assembling(const Run *run) {
  return run->progress != Progress::Stopped && !run->out.failed;
}

// Proves that every input can be opened for reading. A directory opens on
// this system but cannot be read as a file, so it is refused here too. A
// FIFO, socket or device is not opened: opening one can take data from a
// writer or wait for one, so it only has to exist and be readable, and is
// opened once, when its turn comes.
// Once every input has passed, refuses an output that is one of them: writing
// the output would destroy that input before it is read. The file's identity
// (device and inode, or volume and file index) catches every name for the
// same file: ./a.bin, hard and symbolic links. Then refuses a map (--map)
// that is the output or an input, judged the same way. When neither exists,
// a map that would create the output's file, by its name or another path or
// link to it, is refused too: committed first, it would lose its name to the
// output.
bool inputsUsable(const Run *run) {
  const Options *options = run->options;
  const FileId *target = run->outputExists ? &run->outputId : nullptr;
  const FileId *mapId = run->mapExists ? &run->mapId : nullptr;
  bool mapClash = options->map != nullptr &&
                  (mapId != nullptr ? target != nullptr && sameFile(*mapId, *target)
                                    : target == nullptr && sameTarget(options->map, run->output));
  bool clash = false;
  for (int32_t i = 0; i < options->count; ++i) {
    const char *name = options->inputs[i].name;
    struct stat st;
    bool usable = fileStatAt(name, &st) && !S_ISDIR(st.st_mode);
    FileId id;
    bool known = false;
    if (usable && S_ISREG(st.st_mode)) {
      int fd = fileOpen(name, O_RDONLY);
      usable = fd >= 0;
      known = usable && fileIdOf(fd, &id);
      if (fd >= 0) close(fd);
    } else if (usable) {
      usable = fileReadable(name);
      known = fileIdOfStat(st, &id);
    }
    if (!usable) {
      printf("cannot open: %s\n", name);
      return false;
    }
    clash = clash || (target != nullptr && known && sameFile(id, *target));
    mapClash = mapClash || (mapId != nullptr && known && sameFile(id, *mapId));
  }
  if (clash) {
    printf("output file is also an input: %s\n", run->output);
    return false;
  }
  if (mapClash) {
    printf("map file is also an input or the output: %s\n", options->map);
    return false;
  }
  return true;
}

// How standard output was looked at.
enum class Takeover : uint8_t { Other, Taken, Failed };

// When `named` (the identity of the output or the map, when it exists) is
// the very file or pipe that standard output is, by any name (/dev/stdout,
// /proc/self/fd/1, its path), the bytes go through standard output's own
// descriptor, at its current position, kept in `*fd`, and from here on the
// messages go to standard error, so that none lands there.
Takeover takeStandardOutput(const FileId *named, int *fd) {
  FileId standard;
  *fd = -1;
  if (named == nullptr || !fileIdOf(STDOUT_FILENO, &standard) || !sameFile(*named, standard))
    return Takeover::Other;
  *fd = fileDuplicate(STDOUT_FILENO);
  if (*fd < 0) return Takeover::Failed;
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    // Standard error is closed: the messages have nowhere else to go.
    int null = fileOpen(NULL_DEVICE, O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
  }
  return Takeover::Taken;
}

// Notes a piece of `length` bytes that begins where the output stood before.
void notePiece(Run *run, PieceKind kind, const char *input, int64_t length) {
  Piece piece = {};
  piece.offset = run->written;
  piece.length = length;
  piece.kind = kind;
  piece.input = input;
  piece.stored = kind == PieceKind::Raw ? length : 0;
  if (!piecesAdd(&run->pieces, piece)) fail(run);
  if (kind == PieceKind::Raw && run->space.usage != nullptr &&
      !usageAdd(run->space.usage, run->written, length))
    fail(run);
}

// The fields read the output back and write it in place; an output that
// cannot be, a pipe, a FIFO, a device or standard output taken over, is
// refused before any input is read.
void refuseForFields(const Run *run) {
  printf("%s needs an output file: %s\n", fieldsOption(&run->options->fields), run->output);
}

// Opens the map's staged file once `output` is open, unless the map goes to
// standard output. Returns false (message printed, `output` discarded) when
// it cannot be opened.
bool openMap(Run *run, OutFile *output) {
  const Options *options = run->options;
  run->mapStaged = options->map != nullptr && run->standardMapFd < 0;
  run->mapFile.fd = -1;
  if (run->mapStaged && outOpen(&run->mapFile, options->map, false, 1) != OpenEnd::Opened) {
    printf("cannot write map file:%s\n", options->map);
    outDiscard(output);
    return false;
  }
  return true;
}

// For a record output: the output as any direct or staged output, the map
// beside it, and the binary image in a temporary of its own, which the
// fields read back whatever the output is.
bool openRecordOutputs(Run *run) {
  if (run->standardFd >= 0) {
    outAdopt(&run->text, run->standardFd, run->output);
  } else if (outOpen(&run->text, run->output) != OpenEnd::Opened) {
    printf("cannot open output file:%s\n", run->output);
    return false;
  }
  if (!openMap(run, &run->text)) return false;
  run->scratch = fileScratch();
  if (run->scratch < 0) {
    printf("cannot open output file:%s\n", run->output);
    outDiscard(&run->text);
    if (run->mapStaged) outDiscard(&run->mapFile);
    return false;
  }
  outAdopt(&run->out, run->scratch, run->output);
  run->out.readable = 1;
  return true;
}

// Opens the output, and the map's staged file right after it, before any
// input is read; a map on standard output is written once the output is
// committed. Returns false (message printed, nothing left behind) when
// either cannot be opened.
bool openOutputs(Run *run) {
  const Options *options = run->options;
  if (run->records) return openRecordOutputs(run);
  bool readBack = fieldsNeedOutputFile(&options->fields);
  struct stat st;
  // A FIFO, device or terminal is refused before it is opened: opening a
  // FIFO would wait for its reader.
  if (readBack &&
      (run->standardFd >= 0 || (fileStatAt(run->output, &st) && !S_ISREG(st.st_mode)))) {
    refuseForFields(run);
    return false;
  }
  if (run->standardFd >= 0) {
    outAdopt(&run->out, run->standardFd, run->output);
  } else {
    switch (outOpen(&run->out, run->output, readBack)) {
    case OpenEnd::Opened:
      break;
    case OpenEnd::Unreadable:
      refuseForFields(run);
      return false;
    case OpenEnd::Failed:
      printf("cannot open output file:%s\n", run->output);
      return false;
    }
  }
  if (!openMap(run, &run->out)) return false;
  if (readBack && !run->out.readable) {
    refuseForFields(run);
    outDiscard(&run->out);
    if (run->mapStaged) outDiscard(&run->mapFile);
    return false;
  }
  return true;
}

// Fills the output up to `address`, where input `name` is to begin; an
// output that already holds more stops assembly.
void placeAt(Run *run, const char *name, uint32_t address) {
  if (run->written > address) {
    printf("input %s does not fit at 0x%x: the output already holds 0x%llx bytes\n", name, address,
           static_cast<unsigned long long>(run->written));
    run->progress = Progress::Stopped;
    return;
  }
  if (run->options->verbose) printf("Placing at 0x%x\n", address);
  if (outFill(&run->out, run->options->fill, address - run->written) == 0) {
    notePiece(run, PieceKind::Gap, nullptr, address - run->written);
    run->written = address;
  }
}

// Appends one record-format input and notes its piece.
void appendRecordInput(Run *run, const InputSpec &input, Format format) {
  StrictRun *strict = run->options->strict ? &run->strict : nullptr;
  bool count = run->options->map != nullptr;
  run->space.usageBase = run->written;
  RecordsOutcome outcome =
      appendRecords(&run->out, &input, &run->context, &run->space, strict, count);
  if (outcome.appended > 0) {
    Piece piece = {};
    piece.offset = run->written;
    piece.length = outcome.appended;
    piece.kind = format == Format::Intel  ? PieceKind::Intel
                 : format == Format::Srec ? PieceKind::Srec
                                          : PieceKind::Ihx;
    piece.input = input.name;
    piece.low = outcome.low;
    piece.high = outcome.high;
    piece.stored = outcome.stored;
    piece.bankSize = input.banks.set ? input.banks.size : 0;
    piece.dropped = outcome.dropped;
    const Coverage &coverage = run->space.coverage;
    piece.subsFirst = run->pieces.subCount;
    piece.subsCount = count ? coverage.orderCount : 0;
    for (uint32_t k = 0; k < piece.subsCount; ++k)
      if (!piecesAddSubstitution(&run->pieces, coverage.order[k])) fail(run);
    if (!piecesAdd(&run->pieces, piece)) fail(run);
  }
  run->written += outcome.appended;
  if (outcome.failed) fail(run);
  if (outcome.refused) run->progress = Progress::Stopped;
}

// Reads one input placed by address into the group, which it opens when it
// is the first since another input.
void groupRecordInput(Run *run, const InputSpec &input) {
  const Options *options = run->options;
  if (run->group == nullptr) {
    // Large and mostly untouched, as the run's record is.
    run->group = static_cast<Group *>(calloc(1, sizeof(Group)));
    if (run->group == nullptr) {
      fputs("out of memory\n", stdout);
      run->progress = Progress::Stopped;
      return;
    }
  }
  Group *group = run->group;
  if (!run->grouping) groupBegin(group, options->origin, options->fill);
  run->grouping = true;
  StrictRun *strict = options->strict ? &run->strict : nullptr;
  bool count = options->map != nullptr;
  uint32_t members = group->count;
  RecordsOutcome outcome =
      appendRecords(&run->out, &input, &run->context, &run->space, strict, count, group);
  if (count && group->count > members) {
    GroupMember &member = group->members[members];
    const Coverage &coverage = run->space.coverage;
    member.subsFirst = run->pieces.subCount;
    member.subsCount = coverage.orderCount;
    for (uint32_t k = 0; k < member.subsCount; ++k)
      if (!piecesAddSubstitution(&run->pieces, coverage.order[k])) fail(run);
  }
  if (group->count > members) {
    group->members[members].dropped = outcome.dropped;
    group->members[members].bankSize = input.banks.set ? input.banks.size : 0;
  }
  if (outcome.failed) fail(run);
  if (outcome.refused) run->progress = Progress::Stopped;
}

// Once the group's last input is read: the group goes into the output at the
// offset of its lowest address, which must be at or past the output's end,
// after a gap of the fill byte. A group without a stretch or window adds
// nothing and says nothing.
void closeGroup(Run *run) {
  const Options *options = run->options;
  const Group *group = run->group;
  run->grouping = false;
  if (!groupHolds(group)) return;
  uint64_t offset = groupOffset(group);
  if (offset < static_cast<uint64_t>(run->written)) {
    printf("input %s stores 0x%x, before the end of the output (0x%llx bytes)\n",
           group->members[group->lowest].name, static_cast<unsigned>(group->low),
           static_cast<unsigned long long>(run->written));
    run->progress = Progress::Stopped;
    return;
  }
  if (options->verbose)
    printf("placed by address: (%x:%llx) at 0x%llx\n", static_cast<unsigned>(group->low),
           static_cast<unsigned long long>(group->high), static_cast<unsigned long long>(offset));
  auto gap = static_cast<int64_t>(offset) - run->written;
  if (gap > 0 && outFill(&run->out, options->fill, gap) == 0) {
    notePiece(run, PieceKind::Gap, nullptr, gap);
    run->written += gap;
  }
  if (!assembling(run)) return;
  if (!groupEmit(group, &run->out)) {
    fail(run);
    return;
  }
  uint32_t before = run->pieces.count;
  if (!groupPieces(group, run->written, &run->pieces, run->space.usage)) fail(run);
  // A member's dropped bytes go with its first piece.
  for (uint32_t m = 0; m < group->count; ++m) {
    for (uint32_t i = before; i < run->pieces.count && group->members[m].dropped != 0; ++i) {
      if (run->pieces.items[i].input != group->members[m].name) continue;
      run->pieces.items[i].dropped = group->members[m].dropped;
      break;
    }
  }
  run->written += static_cast<int64_t>(group->high - group->low);
}

// Every input in order, each after the gap its --at asks for; those placed
// by address gathered into groups.
void appendInputs(Run *run) {
  const Options *options = run->options;
  for (int32_t i = 0; i < options->count && assembling(run); ++i) {
    const InputSpec &input = options->inputs[i];
    Format format = inputFormat(&input);
    bool byAddress = input.place == Placement::Address && format != Format::Raw;
    if (run->grouping && !byAddress) {
      closeGroup(run);
      if (!assembling(run)) break;
    }
    if (byAddress) {
      groupRecordInput(run, input);
      continue;
    }
    if (input.placed) {
      placeAt(run, input.name, input.at);
      if (!assembling(run)) break;
    }
    if (format != Format::Raw) {
      appendRecordInput(run, input, format);
      continue;
    }
    // A name that does not say how to read it is checked for Intel HEX.
    StrictRun *checks = options->strict && input.format == Format::Auto ? &run->strict : nullptr;
    RawOutcome outcome = appendRaw(&run->out, &input, &run->context, checks);
    uint32_t before = run->pieces.count;
    notePiece(run, PieceKind::Raw, input.name, outcome.appended);
    if (run->pieces.count > before) run->pieces.items[before].dropped = outcome.dropped;
    run->written += outcome.appended;
    if (outcome.failed) fail(run);
  }
  if (run->grouping && assembling(run)) closeGroup(run);
}

// After the last input: the unused definitions, the padding, the fields.
void finishImage(Run *run) {
  const Options *options = run->options;
  StrictRun *strict = options->strict ? &run->strict : nullptr;
  if (!assembling(run)) return;
  if (strict != nullptr) strictCheckUnused(strict, options->defs);
  if (options->size != 0) {
    if (options->verbose) fputs("Writing trailing bytes\n", stdout);
    if (strict != nullptr) strictCheckLength(strict, run->written, options->size);
    if (run->written < options->size &&
        outFill(&run->out, options->fill, options->size - run->written) == 0) {
      notePiece(run, PieceKind::Padding, nullptr, options->size - run->written);
      run->written = options->size;
    }
  }
  if (!assembling(run) || run->fields.count == 0) return;
  if (!fieldsFit(&run->fields, static_cast<uint64_t>(run->written)) ||
      !fieldsApply(&run->fields, &run->out, options->verbose, run->fieldValues))
    fail(run);
}

// Says why writing the records or the lane ended, when it failed.
bool writtenWhole(Run *run, RecordsEnd end) {
  if (end == RecordsEnd::Written) return true;
  if (end == RecordsEnd::TooHigh) printf("output reaches past 0xFFFFFFFF: %s\n", run->output);
  if (end == RecordsEnd::OutOfMemory) fputs("out of memory\n", stdout);
  if (end == RecordsEnd::Unreadable) printf("cannot read output file:%s\n", run->output);
  fail(run);
  return false;
}

// Writes the finished image, staged in its temporary, to the output as
// records.
void writeRecords(Run *run) {
  const Options *options = run->options;
  RecordsWritten counts = {};
  RecordsEnd end =
      recordsWrite(options->outputFormat, run->out.fd, static_cast<uint64_t>(run->written),
                   options->fillGiven ? nullptr : &run->used, options->origin, options->recordBytes,
                   &run->text, &counts);
  if (writtenWhole(run, end) && options->verbose)
    printf("writing %s records: %llu records, %llu data bytes\n",
           options->outputFormat == OutputFormat::Intel ? "intel" : "srec",
           static_cast<unsigned long long>(counts.records),
           static_cast<unsigned long long>(counts.bytes));
}

bool writeMap(const Run *run, OutFile *file) {
  const Options *options = run->options;
  static const char *const NAMES[] = {"binary", "intel", "srec"};
  MapDocument doc = {run->output,
                     run->written,
                     options->fill,
                     &run->pieces,
                     &run->stored,
                     &run->used,
                     options->defs,
                     &run->fields,
                     run->fieldValues,
                     NAMES[static_cast<int>(options->outputFormat)],
                     options->origin,
                     options->interleaveWidth,
                     options->interleaveLane};
  return mapWrite(&doc, file);
}

// Writes the one lane of the finished image that --interleave asks for.
void writeLane(Run *run) {
  const Options *options = run->options;
  uint64_t count = 0;
  RecordsEnd end = laneWrite(run->out.fd, static_cast<uint64_t>(run->written),
                             options->interleaveWidth, options->interleaveLane, &run->text, &count);
  if (writtenWhole(run, end) && options->verbose)
    printf("lane %u of %u: 0x%llx bytes\n", options->interleaveLane, options->interleaveWidth,
           static_cast<unsigned long long>(count));
}

// For a record output, once the image is finished: the records, the map,
// and the commit of both, or the discard of both.
bool commitRecords(Run *run) {
  if (run->progress == Progress::Going && !run->out.failed) {
    if (run->options->interleaveWidth != 0)
      writeLane(run);
    else
      writeRecords(run);
  }
  bool whole = run->progress == Progress::Going && !run->out.failed && !run->text.failed;
  if (run->mapStaged && whole && !writeMap(run, &run->mapFile)) fail(run);
  if (run->progress != Progress::Going || run->out.failed || run->text.failed ||
      fflush(stdout) != 0 || ferror(stdout)) {
    outDiscard(&run->text);
    if (run->mapStaged) outDiscard(&run->mapFile);
    return false;
  }
  if (run->mapStaged) return outCommit(&run->text, &run->mapFile) == 0;
  return outClose(&run->text) == 0;
}

// Writes every input, the padding and the fields, then commits the output
// and the map, or discards both and leaves the output as it was before.
// Returns whether the output was committed.
bool buildOutput(Run *run) {
  if (!openOutputs(run)) return false;
  appendInputs(run);
  finishImage(run);
  if (run->options->strict && run->strict.failed) fail(run);
  bool whole = run->progress == Progress::Going && !run->out.failed;
  Usage *stored = run->space.usage;
  if (whole && stored != nullptr) {
    usageFinish(stored);
    if (stored->failed || !usageWithFields(stored, &run->fields, &run->used)) {
      fail(run);
      whole = false;
    } else if (run->options->summary) {
      summaryPrint(&run->pieces, &run->used, run->written);
    }
  }
  if (run->records) return commitRecords(run);
  if (run->mapStaged && whole && !writeMap(run, &run->mapFile)) fail(run);
  // The new image takes the output's place only when the whole run went
  // through, its messages included.
  if (run->progress != Progress::Going || run->out.failed || fflush(stdout) != 0 ||
      ferror(stdout)) {
    outDiscard(&run->out);
    if (run->mapStaged) outDiscard(&run->mapFile);
    return false;
  }
  if (run->mapStaged) return outCommit(&run->out, &run->mapFile) == 0;
  return outClose(&run->out) == 0;
}

// The checks before any file is touched. Returns false (message printed)
// when the run cannot go on.
bool prepare(Run *run) {
  const Options *options = run->options;
  run->outputExists = fileIdAt(run->output, &run->outputId);
  // Both names are looked up before either takes standard output over, as
  // /dev/stdout names another file after that.
  run->mapExists = options->map != nullptr && fileIdAt(options->map, &run->mapId);
  if (takeStandardOutput(run->outputExists ? &run->outputId : nullptr, &run->standardFd) ==
      Takeover::Failed) {
    printf("cannot open output file:%s\n", run->output);
    return false;
  }
  // A map on standard output takes it over as the output would; one that is
  // also the output is refused below.
  if (run->standardFd < 0 && takeStandardOutput(run->mapExists ? &run->mapId : nullptr,
                                                &run->standardMapFd) == Takeover::Failed) {
    printf("cannot write map file:%s\n", options->map);
    return false;
  }
  if (options->defsize != 0 || options->strict)
    indexDefinitions(&run->definitions, options->defs, options->defsize);
  // With --strict, a bad -b or -d value ends the run before any file is
  // touched; the existence checks still say what they find.
  bool refused = false;
  if (options->strict) {
    strictBegin(&run->strict, &run->definitions, options->defsize);
    refused = strictCheckOptions(options, &run->definitions);
  }
  // The --set names, once the definitions are known; a definition that only
  // a --set uses is used all the same.
  if (!fieldsResolve(&options->fields, options->defsize != 0 ? &run->definitions : nullptr,
                     options->strict ? run->strict.used.data() : nullptr, &run->fields))
    return false;
  return inputsUsable(run) && !refused;
}

// The map on standard output, once the output is committed. A reader that
// has gone makes the write fail rather than end the run. Returns false
// (message printed) when the map could not be written.
bool writeStandardMap(Run *run) {
  brokenPipeIgnored();
  OutFile file;
  outAdopt(&file, run->standardMapFd, run->options->map);
  file.map = 1;
  if (writeMap(run, &file) && outClose(&file) == 0) return true;
  outDiscard(&file);
  return false;
}

RunEnd runOutput(Run *run) {
  const Options *options = run->options;
  if (!prepare(run)) return RunEnd::Failed;
  if (options->verbose) printf("Generating file: %s\n", run->output);
  run->context = {options->verbose, options->fill,
                  options->defsize != 0 ? &run->definitions : nullptr, STRETCH_GUARD};
  if (options->summary || options->map != nullptr) run->context.dropped = &run->dropped;
  if (!buildOutput(run)) return RunEnd::Failed;
  // The output is in place. A map on standard output comes after it, and a
  // map that cannot be written there fails the run all the same; "Done." is
  // the one message after that, and whether it reaches anyone changes
  // nothing.
  if (run->standardMapFd >= 0 && !writeStandardMap(run)) return RunEnd::Failed;
  if (options->verbose) {
    brokenPipeIgnored();
    fputs("Done.\n", stdout);
  }
  return RunEnd::Committed;
}

} // namespace

RunEnd assemble(const Options *options) {
  if (options->count > MAX_FILES) {
    fputs("too much files specified\n", stdout);
    return RunEnd::Failed;
  }
  if (options->count == 0) {
    fputs("no input specified\n", stdout);
    return RunEnd::Failed;
  }
  // What a run keeps is large (an image of 128 KiB among it) and mostly
  // untouched: zeroed pages from the system cost nothing until used.
  auto run = static_cast<Run *>(calloc(1, sizeof(Run)));
  uint32_t fields = options->fields.count;
  auto values = static_cast<uint32_t *>(calloc(fields != 0 ? fields : 1, sizeof(uint32_t)));
  const char *output = options->output != nullptr
                           ? options->output
                           : changeExt(options->inputs[0].name, outputExt(options->outputFormat));
  if (run == nullptr || values == nullptr || output == nullptr) {
    fputs("out of memory\n", stdout);
    free(run);
    free(values);
    return RunEnd::Failed;
  }
  run->options = options;
  run->output = output;
  run->standardFd = run->standardMapFd = run->scratch = -1;
  run->fieldValues = values;
  run->records = options->outputFormat != OutputFormat::Binary || options->interleaveWidth != 0;
  // Records leave out what was not written, unless --fill asks for every
  // byte.
  bool leaveOut = run->records && options->interleaveWidth == 0 && !options->fillGiven;
  if (options->summary || options->map != nullptr || leaveOut) run->space.usage = &run->stored;
  RunEnd end = runOutput(run);
  if (run->scratch >= 0) close(run->scratch);
  if (output != options->output) free(const_cast<char *>(output));
  piecesFree(&run->pieces);
  usageFree(&run->stored);
  usageFree(&run->used);
  usageFree(&run->dropped);
  readSpaceFree(&run->space);
  if (run->group != nullptr) groupFree(run->group);
  free(run->group);
  free(run->fieldValues);
  free(run->fields.items);
  free(run);
  return end;
}
