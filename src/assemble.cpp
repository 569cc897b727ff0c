// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The run goes through its phases in order, and the first failure ends it:
// the output name, the existence checks, assembly, exit. Nothing is created
// or changed before assembly starts.
#include "assemble.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "convert.h"
#include "crc.h"
#include "map.h"
#include "outfile.h"
#include "strict.h"
#include "sys.h"

namespace {

constexpr char DEFAULT_EXT[] = "bin";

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

// Proves that every input can be opened for reading. A directory opens on
// this system but cannot be read as a file, so it is refused here too. A
// FIFO, socket or device is not opened: opening one can take data from a
// writer or wait for one, so it only has to exist and be readable, and is
// opened once, when its turn comes.
// Once every input has passed, refuses an output that is one of them: writing
// the output would destroy that input before it is read. The file's identity
// (device and inode, or volume and file index) catches every name for the
// same file: ./a.bin, hard and symbolic links. `target` is the output's
// identity, or nullptr when it does not exist yet. Then refuses a map
// (--map) that is the output or an input, judged the same way; `mapId` is
// its identity, or nullptr when it does not exist yet, and then a map of the
// output's very name is refused too.
int checkExistence(const Options *options, const FileId *target, const FileId *mapId) {
  bool mapClash =
      options->map != nullptr &&
      (mapId != nullptr ? target != nullptr && sameFile(*mapId, *target)
                        : target == nullptr && strcmp(options->map, options->output) == 0);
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
      return 1;
    }
    clash = clash || (target != nullptr && known && sameFile(id, *target));
    mapClash = mapClash || (mapId != nullptr && known && sameFile(id, *mapId));
  }
  if (clash) {
    printf("output file is also an input: %s\n", options->output);
    return 1;
  }
  if (mapClash) {
    printf("map file is also an input or the output: %s\n", options->map);
    return 1;
  }
  return 0;
}

// When the output is the very file or pipe that standard output is, by any
// name (/dev/stdout, /proc/self/fd/1, its path), the image goes through
// standard output's own descriptor, at its current position, and from here
// on the messages go to standard error, so that none lands in the image.
// `named` is the output's identity, or nullptr when it does not exist yet.
// Returns that descriptor, -1 when the output is something else, or -2 when
// the descriptor cannot be kept.
int takeStandardOutput(const FileId *named) {
  FileId standard;
  if (named == nullptr || !fileIdOf(STDOUT_FILENO, &standard) || !sameFile(*named, standard))
    return -1;
  int fd = fileDuplicate(STDOUT_FILENO);
  if (fd < 0) return -2;
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    // Standard error is closed: the messages have nowhere else to go.
    int null = fileOpen(NULL_DEVICE, O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
  }
  return fd;
}

// Copies the bytes of `fd` from offset `low` up to `high` to `out`, and the
// fill byte where the input ends first; the rest of the input is read and
// dropped, so that a FIFO's writer is not cut off; its first bytes go
// through `sniff`. `*copied` receives the bytes of the input appended. Returns 0, 1 when the output
// failed, 2 when reading the input failed (as outCopyFrom).
int copyWindow(OutFile *out, int fd, uint32_t low, uint32_t high, int64_t *copied,
               RawSniff *sniff) {
  static uint8_t block[64 * 1024];
  *copied = 0;
  uint64_t at = 0;
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 2;
    if (n == 0) return 0;
    strictSniffRaw(sniff, block, static_cast<size_t>(n));
    uint64_t end = at + static_cast<uint64_t>(n);
    uint64_t from = at > low ? at : low, to = end < high ? end : high;
    if (from < to) {
      if (outWrite(out, block + (from - at), static_cast<size_t>(to - from)) != 0) return 1;
      *copied += static_cast<int64_t>(to - from);
    }
    at = end;
  }
}

// Appends a raw input unchanged, or its crop window. Returns the number of
// bytes appended; sets `*failed` when the input could not be opened or read.
// With `strict`, the input's first bytes are looked at on the way.
int64_t copyRaw(OutFile *out, const InputSpec &input, uint8_t verbose, uint8_t fill,
                uint8_t *failed, StrictRun *strict) {
  const char *filename = input.name;
  int fd = fileOpen(filename, O_RDONLY);
  if (fd < 0) {
    printf("cannot open input file: %s\n", filename);
    *failed = 1;
    return 0;
  }
  int64_t count = 0;
  bool readsAsIhx = false;
  int status = 0;
  if (input.crop.set) {
    RawSniff sniff = {-1, 0, 0};
    status = copyWindow(out, fd, input.crop.low, input.crop.high, &count, &sniff);
    readsAsIhx = sniff.readsAsIhx;
    int64_t window = int64_t{input.crop.high} - input.crop.low;
    if (status != 1 && count < window && outFill(out, fill, window - count) == 0) count = window;
  } else {
    if (strict != nullptr) status = strictRawStart(out, fd, &count, &readsAsIhx);
    if (status == 0) {
      int64_t rest = 0;
      status = outCopyFrom(out, fd, &rest);
      count += rest;
    }
  }
  close(fd);
  if (status == 1) return count;
  if (status == 2) {
    printf("cannot read input file: %s\n", filename);
    *failed = 1;
  }
  if (verbose) printf("imported file: %s, size=%" PRId64 "\n", filename, count);
  if (strict != nullptr && status == 0) strictReportRaw(strict, filename, readsAsIhx);
  return count;
}

// What assembly keeps while it runs.
struct Assembly {
  const Options *options;
  OutFile out;
  int64_t written; // bytes in the output so far
  uint8_t failed;  // an input could not be read, or strict reading found a problem
  uint8_t stopped; // an input did not fit where --at placed it
  RunMap *map;     // --map: the pieces so far, or null
};

// Notes a piece of `length` bytes that begins where the output stood before.
void notePiece(Assembly *a, PieceKind kind, const char *input, int64_t length) {
  if (a->map == nullptr) return;
  MapPiece piece = {};
  piece.offset = a->written;
  piece.length = length;
  piece.kind = kind;
  piece.input = input;
  piece.stored = kind == PieceKind::Raw ? length : 0;
  if (!mapAddPiece(a->map, piece)) a->failed = 1;
}

// Fills the output up to `address`, where input `name` is to begin. Returns
// 0, or 1 when the output already holds more than that.
int place(Assembly *a, const char *name, uint32_t address) {
  if (a->written > address) {
    printf("input %s does not fit at 0x%x: the output already holds 0x%llx bytes\n", name, address,
           static_cast<unsigned long long>(a->written));
    return 1;
  }
  if (a->options->verbose) printf("Placing at 0x%x\n", address);
  if (outFill(&a->out, a->options->fill, address - a->written) == 0) {
    notePiece(a, PieceKind::Gap, nullptr, address - a->written);
    a->written = address;
  }
  return 0;
}

// Computes each --crc field over the output as the earlier ones left it, and
// stores it. Returns 0, or 1 when a field or its range lies past the end of
// the output or the output cannot be read back or written.
int storeCrcs(Assembly *a) {
  const Options *options = a->options;
  auto size = static_cast<unsigned long long>(a->written);
  for (uint32_t i = 0; i < options->crcCount; ++i) {
    const CrcField &field = options->crcs[i];
    switch (crcCheckField(&field, static_cast<uint64_t>(a->written))) {
    case CrcProblem::FIELD_PAST_END:
      printf("--crc field at 0x%x lies past the end of the output (0x%llx bytes)\n", field.addr,
             size);
      return 1;
    case CrcProblem::RANGE_PAST_END:
      printf("--crc range 0x%x-0x%x ends past the output (0x%llx bytes)\n", field.low, field.high,
             size);
      return 1;
    case CrcProblem::NONE:
      break;
    }
  }
  static uint8_t block[1024 * 1024];
  for (uint32_t i = 0; i < options->crcCount; ++i) {
    const CrcField &field = options->crcs[i];
    CrcResult result;
    if (!crcComputeField(&field, a->out.fd, outReadAt, block, sizeof block, &result)) {
      printf("cannot read output file:%s\n", options->output);
      return 1;
    }
    if (outWriteAt(&a->out, result.bytes.data(), crcFieldSize(&field), field.addr) != 0) return 1;
    if (options->verbose) crcPrintVerbose(&field, &result);
    if (a->map != nullptr && !mapAddCrc(a->map, result.value)) return 1;
  }
  return 0;
}

DefinitionIndex definitions;
StrictRun strictRun;
RunMap runMap;
StoredCount storedCount;

// A map on standard output: its descriptor, or -1.
int standardMapFd = -1;

// Writes the map to `file`. Returns 0 or 1 (message printed).
int writeMap(const Options *options, int64_t size, OutFile *file) {
  return mapWrite(&runMap, options->output, size, options->fill, options->defs.data(),
                  options->crcs, options->crcCount, file);
}

// Writes every input in order, then the padding, to standard output's
// descriptor `standardFd` or, when that is -1, to the output opened by name.
// Returns 0, or 1 when the output could not be created or written, an input
// could not be opened or read, an input did not fit where --at placed it,
// which ends assembly, or strict reading found a problem; the output is then
// left as it was before.
int output(const Options *options, int standardFd) {
  Assembly a = {};
  a.options = options;
  a.map = options->map != nullptr ? &runMap : nullptr;
  if (standardFd >= 0) {
    outAdopt(&a.out, standardFd, options->output);
  } else {
    // --crc reads the output back: a FIFO, device or terminal is refused
    // before it is opened (opening a FIFO would wait for its reader), and a
    // file that cannot be read back before it is truncated.
    struct stat st;
    bool readBack = options->crcCount != 0;
    if (readBack && fileStatAt(options->output, &st) && !S_ISREG(st.st_mode)) {
      printf("--crc needs an output file: %s\n", options->output);
      return 1;
    }
    int opened = outOpen(&a.out, options->output, readBack);
    if (opened == 2) {
      printf("--crc needs an output file: %s\n", options->output);
      return 1;
    }
    if (opened != 0) {
      printf("cannot open output file:%s\n", options->output);
      return 1;
    }
  }
  // The map's temporary comes right after the output's, before any input is
  // read; a map on standard output is written once the output is committed.
  OutFile mapFile = {};
  mapFile.fd = -1;
  bool mapStaged = a.map != nullptr && standardMapFd < 0;
  if (mapStaged && outOpen(&mapFile, options->map, false, 1) != 0) {
    printf("cannot write map file:%s\n", options->map);
    outDiscard(&a.out);
    return 1;
  }
  if (options->crcCount != 0 && (standardFd >= 0 || !a.out.readable)) {
    printf("--crc needs an output file: %s\n", options->output);
    outDiscard(&a.out);
    if (mapStaged) outDiscard(&mapFile);
    return 1;
  }
  StrictRun *strict = options->strict ? &strictRun : nullptr;
  for (int32_t i = 0; i < options->count && !a.out.failed; ++i) {
    const InputSpec &input = options->inputs[i];
    if (input.placed) {
      a.stopped = static_cast<uint8_t>(place(&a, input.name, input.at));
      if (a.stopped || a.out.failed) break;
    }
    Format format = inputFormat(&input);
    if (format == Format::Raw) {
      // A name that does not say how to read it is checked for Intel HEX.
      StrictRun *checks = input.format == Format::Auto ? strict : nullptr;
      int64_t copied = copyRaw(&a.out, input, options->verbose, options->fill, &a.failed, checks);
      notePiece(&a, PieceKind::Raw, input.name, copied);
      a.written += copied;
      continue;
    }
    HexInput hex = {};
    hex.name = input.name;
    hex.dialect = format == Format::Intel ? Dialect::Intel : Dialect::Classic;
    hex.verbose = options->verbose;
    hex.fill = options->fill;
    hex.index = options->defsize != 0 && format == Format::Ihx ? &definitions : nullptr;
    hex.strict = strict;
    hex.cropped = input.crop.set;
    hex.low = input.crop.low;
    hex.high = input.crop.high;
    hex.bankSize = input.banks.set ? input.banks.size : 0;
    hex.bankWindow = input.banks.window;
    hex.count = a.map != nullptr ? &storedCount : nullptr;
    HexOutcome outcome = appendHex(&a.out, &hex);
    if (a.map != nullptr && outcome.appended > 0) {
      MapPiece piece = {};
      piece.offset = a.written;
      piece.length = outcome.appended;
      piece.kind = format == Format::Intel ? PieceKind::Intel : PieceKind::Ihx;
      piece.input = input.name;
      piece.low = outcome.low;
      piece.high = outcome.high;
      piece.stored = outcome.stored;
      piece.subsFirst = runMap.subCount;
      piece.subsCount = storedCount.orderCount;
      for (uint32_t k = 0; k < storedCount.orderCount; ++k)
        if (!mapAddSubstitution(a.map, storedCount.order[k])) a.failed = 1;
      if (!mapAddPiece(a.map, piece)) a.failed = 1;
    }
    a.written += outcome.appended;
    a.failed |= outcome.failed;
    if (outcome.refused) {
      a.stopped = 1;
      break;
    }
  }
  if (strict != nullptr && !a.out.failed && !a.stopped)
    strictCheckUnused(strict, options->defs.data());
  if (options->size != 0 && !a.out.failed && !a.stopped) {
    if (options->verbose) fputs("Writing trailing bytes\n", stdout);
    if (strict != nullptr) strictCheckLength(strict, a.written, options->size);
    if (a.written < options->size &&
        outFill(&a.out, options->fill, options->size - a.written) == 0) {
      notePiece(&a, PieceKind::Padding, nullptr, options->size - a.written);
      a.written = options->size;
    }
  }
  if (options->crcCount != 0 && !a.out.failed && !a.stopped) a.failed |= storeCrcs(&a);
  if (strict != nullptr) a.failed |= strict->failed;
  if (mapStaged && !a.failed && !a.stopped && !a.out.failed)
    a.failed |= writeMap(options, a.written, &mapFile);
  // The new image takes the output's place only when the whole run went
  // through, its messages included.
  if (a.failed || a.stopped || fflush(stdout) != 0 || ferror(stdout)) {
    outDiscard(&a.out);
    if (mapStaged) outDiscard(&mapFile);
    return 1;
  }
  if (mapStaged) return outCommit(&a.out, &mapFile);
  runMap.size = a.written;
  return outClose(&a.out);
}

} // namespace

int assemble(Options *options) {
  if (options->count > MAX_FILES) {
    fputs("too much files specified\n", stdout);
    return 1;
  }
  if (options->count == 0) {
    fputs("no input specified\n", stdout);
    return 1;
  }
  if (options->output == nullptr) {
    options->output = changeExt(options->inputs[0].name, DEFAULT_EXT);
    if (options->output == nullptr) {
      fputs("out of memory\n", stdout);
      return 1;
    }
  }
  FileId outputId;
  const FileId *existing = fileIdAt(options->output, &outputId) ? &outputId : nullptr;
  // Both names are looked up before either takes standard output over, as
  // /dev/stdout names another file after that.
  FileId mapId;
  const FileId *mapExisting =
      options->map != nullptr && fileIdAt(options->map, &mapId) ? &mapId : nullptr;
  int standardFd = takeStandardOutput(existing);
  if (standardFd == -2) {
    printf("cannot open output file:%s\n", options->output);
    return 1;
  }
  // A map on standard output takes it over as the output would; one that is
  // also the output is refused below.
  if (standardFd < 0 && mapExisting != nullptr) {
    standardMapFd = takeStandardOutput(mapExisting);
    if (standardMapFd == -2) {
      printf("cannot write map file:%s\n", options->map);
      return 1;
    }
  }
  if (options->defsize != 0 || options->strict)
    indexDefinitions(&definitions, options->defs.data(), options->defsize);
  // With --strict, a bad -b or -d value ends the run before any file is
  // touched; the existence checks still say what they find.
  int refused = 0;
  if (options->strict) {
    strictBegin(&strictRun, &definitions, options->defsize);
    refused =
        strictCheckOptions(options->sizes, options->sizeCount, &definitions, options->defsize);
  }
  if (checkExistence(options, existing, mapExisting) != 0 || refused) return 1;
  if (options->verbose) printf("Generating file: %s\n", options->output);
  if (output(options, standardFd) != 0) return 1;
  // The run has succeeded; "Done." is the one message written after the
  // commit, and whether it reaches anyone cannot change that.
  options->committed = 1;
  if (standardMapFd >= 0) {
    // A reader that has gone makes the write fail rather than end the run.
    brokenPipeIgnored();
    OutFile file;
    outAdopt(&file, standardMapFd, options->map);
    file.map = 1;
    if (writeMap(options, runMap.size, &file) != 0 || outClose(&file) != 0) {
      outDiscard(&file);
      return 1;
    }
  }
  if (options->verbose) {
    brokenPipeIgnored();
    fputs("Done.\n", stdout);
  }
  return 0;
}
