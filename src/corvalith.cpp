// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// corvalith: builds one flat binary image from Intel HEX and raw inputs.
//
//   corvalith [-v] [-o output] [-d name=value]... [-b size] input...
//
// The run goes through its phases in order, and the first failure ends it:
// options and input names, the output name, the existence checks, assembly,
// exit. Nothing is created or changed before assembly starts.
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#endif

#include "ihx2bin.h"
#include "instream.h"
#include "outfile.h"
#include "strict.h"
#include "sys.h"

namespace {

constexpr int32_t MAX_FILES = 256;
constexpr uint32_t MAX_DEFS = 1024;
constexpr char IHXEXT[] = ".ihx";
constexpr char DEFAULT_EXT[] = "bin";

constexpr char VERSION_LINE[] =
    "Corvalith: Convert Intel HEX file (ihx) to binary file, ver. 2.1.0\n";
constexpr char HELP_REST[] = "Usage: corvalith [options] <ihx|bin> [<ihx|bin>...]\n"
                             "Options:\n"
                             " -v verbose output\n"
                             " -o <output file name>\n"
                             " -d <name>=<value> define property\n"
                             " -b <output file size in hexadecimal bytes>\n"
                             " -h show this help\n";

struct Configuration {
  const char *output;
  std::array<const char *, MAX_FILES> files;
  uint32_t defsize;
  std::array<ConvertDefinition, MAX_DEFS> defs;
  uint8_t verbose;
  int32_t length;
  int32_t size;
  int64_t written;
  // --strict, and every -b value for its checks (room for argc of them).
  uint8_t strict;
  uint32_t sizeCount;
  SizeOption *sizes;
  uint8_t fill; // the byte of padding, gaps and blank image bytes
  // 1 + the address of an --at that waits for its input name, 0 for none;
  // and for each input, 1 + the address it is placed at, 0 for none.
  uint32_t nextAt;
  std::array<uint32_t, MAX_FILES> at;
};

// Where the option passes stand. After the first complete pass the arguments
// from `optind` on are exactly the input names it passed over, in
// command-line order, so a later pass would only pass over them again;
// `scanned` lets it return at once, which keeps a long list of names linear.
struct OptionScan {
  int optind;
  uint8_t scanned;
};

// Results of a pass besides 0: end the run with status 1, or with status 0.
constexpr uint8_t PASS_FAILED = 1;
constexpr uint8_t PASS_FINISHED = 2;

OptionScan scan = {1, 0};

void printHelp() {
  fputs(VERSION_LINE, stdout);
  fputs(HELP_REST, stdout);
}

bool isHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

unsigned hexDigit(unsigned char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20u) - 'a' + 10;
}

// Reads a size the way "%x" scans it: leading white space, an optional sign,
// an optional 0x, then hexadecimal digits. Returns false, leaving `*size`
// alone, when no digit can be read. A value too long for 32 bits keeps its
// low 32 bits (its last eight digits), and the result is read as signed, so
// 80000000 and above are negative.
bool scanSize(const char *text, int32_t *size) {
  auto p = reinterpret_cast<const unsigned char *>(text);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isHexDigit(p[2])) p += 2;
  if (!isHexDigit(*p)) return false;
  uint32_t value = 0;
  for (; isHexDigit(*p); ++p)
    value = value << 4 | hexDigit(*p);
  if (negative) value = 0u - value;
  *size = static_cast<int32_t>(value);
  return true;
}

// Keeps a -b value in command-line order among the -d values.
uint8_t noteSize(Configuration *config, int argc, const char *text) {
  if (config->sizes == nullptr) {
    config->sizes =
        static_cast<SizeOption *>(malloc(sizeof(SizeOption) * static_cast<size_t>(argc)));
    if (config->sizes == nullptr) {
      fputs("out of memory\n", stdout);
      return PASS_FAILED;
    }
  }
  config->sizes[config->sizeCount++] = {text, config->defsize};
  return 0;
}

// --fill: one or two hexadecimal digits. `value` is nullptr when the option
// is the last argument.
uint8_t setFill(Configuration *config, const char *value) {
  uint32_t byte = 0;
  if (value == nullptr) {
    fputs("unknown option:--fill\n", stdout);
    return PASS_FAILED;
  }
  if (!scanStrictHex(value, 2, &byte)) {
    printf("invalid fill byte: %s\n", value);
    return PASS_FAILED;
  }
  config->fill = static_cast<uint8_t>(byte);
  return 0;
}

// --at: up to eight hexadecimal digits, at most 7FFFFFFF, for the next input
// name. `value` is nullptr when the option is the last argument.
uint8_t setAt(Configuration *config, const char *value) {
  uint32_t address = 0;
  if (value == nullptr) {
    fputs("--at without an input\n", stdout);
    return PASS_FAILED;
  }
  if (!scanStrictHex(value, 8, &address) || address > STRICT_SIZE_MAX) {
    printf("invalid address: %s\n", value);
    return PASS_FAILED;
  }
  config->nextAt = address + 1;
  return 0;
}

uint8_t addDefinition(Configuration *config, const char *text) {
  if (config->defsize == MAX_DEFS) {
    fputs("excess number of definitions\n", stdout);
    return PASS_FAILED;
  }
  const char *equals = strchr(text, '=');
  if (equals == nullptr) {
    printf("definition value required:%s\n", text);
    return PASS_FAILED;
  }
  config->defs[config->defsize++] = {std::string_view(text, static_cast<size_t>(equals - text)),
                                     std::string_view(equals + 1)};
  return 0;
}

// Handles the option group argv[*index], and the next argument when that is
// an option's value. Returns 0 or a pass result.
uint8_t handleGroup(int argc, char **argv, int *index, Configuration *config) {
  for (const char *p = argv[*index] + 1; *p != '\0'; ++p) {
    char letter = *p;
    switch (letter) {
    case 'h':
      printHelp();
      return PASS_FAILED;
    case 'v':
      config->verbose = 1;
      continue;
    case 'o':
    case 'd':
    case 'b':
      break;
    default:
      printf("unknown option:%c\n", letter);
      return PASS_FAILED;
    }
    const char *value = p + 1;
    if (*value == '\0') {
      if (*index + 1 >= argc) {
        printf("unknown option:%c\n", letter);
        return PASS_FAILED;
      }
      value = argv[++*index];
    }
    if (letter == 'o') {
      config->output = value;
    } else if (letter == 'b') {
      scanSize(value, &config->size);
      if (noteSize(config, argc, value) != 0) return PASS_FAILED;
    } else if (addDefinition(config, value) != 0) {
      return PASS_FAILED;
    }
    return 0;
  }
  return 0;
}

// Whether argv[*index] is the long option `name` ("--fill"), which takes a
// value: "--fill=FF", or "--fill" and the next argument whatever its form
// (then *index steps past it). `*value` is nullptr when "--fill" is the last
// argument.
bool longOption(int argc, char **argv, int *index, const char *name, const char **value) {
  // Compared by hand: one more C library function would cost every run its
  // symbol lookup at start-up, which is more than the comparison.
  const char *arg = argv[*index];
  for (; *name != '\0'; ++name, ++arg)
    if (*arg != *name) return false;
  if (*arg == '=') {
    *value = arg + 1;
    return true;
  }
  if (*arg != '\0') return false;
  *value = *index + 1 < argc ? argv[++*index] : nullptr;
  return true;
}

// Handles an argument that begins with "--" other than "--" itself.
uint8_t handleLong(const char *arg, Configuration *config) {
  if (strcmp(arg, "--strict") == 0) {
    config->strict = 1;
    return 0;
  }
  if (strcmp(arg, "--help") == 0) {
    printHelp();
    return PASS_FAILED;
  }
  if (strcmp(arg, "--version") == 0) {
    fputs(VERSION_LINE, stdout);
    return PASS_FINISHED;
  }
  printf("unknown option:%s\n", arg);
  return PASS_FAILED;
}

// One option pass from scan.optind on. Options are handled in command-line
// order; input names are passed over and, when the arguments end, moved
// behind the handled options (keeping their order), where scan.optind then
// points. A lone "--" ends the options: every argument after it is a name.
// An --at belongs to the next name, whose place among the names it keeps.
uint8_t analyzeOption(int argc, char **argv, Configuration *config) {
  if (scan.scanned) return 0;
  int start = scan.optind;
  std::unique_ptr<char *[], decltype(&free)> names(
      static_cast<char **>(malloc(sizeof(char *) * static_cast<size_t>(argc - start + 1))), &free);
  if (names == nullptr) {
    fputs("out of memory\n", stdout);
    return PASS_FAILED;
  }
  int named = 0;
  int kept = start; // handled arguments are packed into argv[start, kept)
  bool optionsEnded = false;
  for (int i = start; i < argc; ++i) {
    char *arg = argv[i];
    if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
      // Only a placed name is written down: the table stays untouched (and
      // unpaged) in a run without --at.
      if (config->nextAt != 0 && named < MAX_FILES)
        config->at[static_cast<size_t>(named)] = config->nextAt;
      config->nextAt = 0;
      names[named++] = arg;
      continue;
    }
    if (arg[1] == '-' && arg[2] == '\0') {
      optionsEnded = true;
      argv[kept++] = arg;
      continue;
    }
    uint8_t result;
    int first = i;
    const char *value;
    if (arg[1] != '-')
      result = handleGroup(argc, argv, &i, config);
    else if (longOption(argc, argv, &i, "--fill", &value))
      result = setFill(config, value);
    else if (longOption(argc, argv, &i, "--at", &value))
      result = setAt(config, value);
    else
      result = handleLong(arg, config);
    if (result != 0) return result;
    for (int k = first; k <= i; ++k)
      argv[kept++] = argv[k];
  }
  if (config->nextAt != 0) {
    fputs("--at without an input\n", stdout);
    return PASS_FAILED;
  }
  for (int k = 0; k < named; ++k)
    argv[kept + k] = names[k];
  scan.optind = kept;
  scan.scanned = 1;
  return 0;
}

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
// identity, or nullptr when it does not exist yet.
int checkExistence(const Configuration *config, const FileId *target) {
  bool clash = false;
  for (int32_t i = 0; i < config->length; ++i) {
    const char *name = config->files[i];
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
  }
  if (clash) {
    printf("output file is also an input: %s\n", config->output);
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

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the first ".ihx" in the name, in any letter case, ends it. Only
// ASCII letters fold, whatever the locale.
bool isIhx(const char *filename) {
  for (const char *p = filename; *p != '\0'; ++p) {
    size_t k = 0;
    while (k < sizeof IHXEXT - 1 && asciiLower(p[k]) == IHXEXT[k])
      ++k;
    if (k == sizeof IHXEXT - 1) return p[k] == '\0';
  }
  return false;
}

// Windows' C runtime buffers a line-buffered stream fully, so there the
// messages printed so far are written out before each step that can wait
// (opening the output, each input, the fill), as line buffering has them
// written elsewhere. Elsewhere this does nothing.
void messagesOut() {
#ifdef _WIN32
  fflush(stdout);
#endif
}

// Appends a raw input unchanged. Returns the number of bytes appended; sets
// `*failed` when the input could not be opened or read. With `strict`, the
// input's first bytes are looked at on the way.
int64_t copy(OutFile *out, const char *filename, uint8_t verbose, uint8_t *failed,
             StrictRun *strict) {
  int fd = fileOpen(filename, O_RDONLY);
  if (fd < 0) {
    printf("cannot open input file: %s\n", filename);
    *failed = 1;
    return 0;
  }
  int64_t count = 0;
  bool readsAsIhx = false;
  int status = strict != nullptr ? strictRawStart(out, fd, &count, &readsAsIhx) : 0;
  if (status == 0) {
    int64_t rest = 0;
    status = outCopyFrom(out, fd, &rest);
    count += rest;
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

constinit DefinitionIndex definitions{};
constinit StrictRun strictRun{};

// Converts an Intel HEX input; with --strict, then checks what it read.
int64_t convert(OutFile *out, const Configuration *config, const char *filename, uint8_t *failed,
                InCopy *copy) {
  ConvertInfo info = {out, filename,    config->verbose, config->defsize, config->defs.data(),
                      0,   config->fill};
  info.index = config->defsize != 0 ? &definitions : nullptr;
  info.copy = copy;
  int64_t size = ihx2bin(&info);
  *failed |= info.failed;
  if (copy == nullptr || info.failed) return size;
  if (copy->failed || strictCheckIhx(&strictRun, filename, copy->data, copy->size,
                                     info.cut && !config->verbose) != 0) {
    fputs("out of memory\n", stdout);
    *failed = 1;
  }
  copy->size = 0;
  return size;
}

// Fills the output up to `address`, where input `name` is to begin. Returns
// 0, or 1 when the output already holds more than that.
int place(OutFile *out, Configuration *config, const char *name, uint32_t address) {
  if (config->written > address) {
    printf("input %s does not fit at 0x%x: the output already holds 0x%llx bytes\n", name, address,
           static_cast<unsigned long long>(config->written));
    return 1;
  }
  if (config->verbose) printf("Placing at 0x%x\n", address);
  if (outFill(out, config->fill, address - config->written) == 0) config->written = address;
  return 0;
}

// Writes every input in order, then the padding, to standard output's
// descriptor `standardFd` or, when that is -1, to the output opened by name.
// Returns 0, or 1 when the output could not be created or written, an input
// could not be opened or read, an input did not fit where --at placed it,
// which ends assembly, or strict reading found a problem; the output is then
// left as it was before.
int output(Configuration *config, int standardFd) {
  OutFile out;
  messagesOut();
  if (standardFd >= 0) {
    outAdopt(&out, standardFd, config->output);
  } else if (outOpen(&out, config->output) != 0) {
    printf("cannot open output file:%s\n", config->output);
    return 1;
  }
  uint8_t failed = 0;
  uint8_t stopped = 0;
  InCopy text{};
  StrictRun *strict = config->strict ? &strictRun : nullptr;
  for (int32_t i = 0; i < config->length && !out.failed; ++i) {
    messagesOut();
    uint32_t at = config->at[static_cast<size_t>(i)];
    if (at != 0) {
      stopped = static_cast<uint8_t>(place(&out, config, config->files[i], at - 1));
      if (stopped || out.failed) break;
    }
    if (isIhx(config->files[i]))
      config->written +=
          convert(&out, config, config->files[i], &failed, strict != nullptr ? &text : nullptr);
    else
      config->written += copy(&out, config->files[i], config->verbose, &failed, strict);
  }
  inCopyFree(&text);
  if (strict != nullptr && !out.failed && !stopped) strictCheckUnused(strict, config->defs.data());
  if (config->size != 0 && !out.failed && !stopped) {
    if (config->verbose) fputs("Writing trailing bytes\n", stdout);
    if (strict != nullptr) strictCheckLength(strict, config->written, config->size);
    messagesOut();
    if (config->written < config->size &&
        outFill(&out, config->fill, config->size - config->written) == 0)
      config->written = config->size;
  }
  if (strict != nullptr) failed |= strict->failed;
  // The new image takes the output's place only when the whole run went
  // through, its messages included.
  if (failed || stopped || fflush(stdout) != 0 || ferror(stdout)) {
    outDiscard(&out);
    return 1;
  }
  return outClose(&out);
}

// Zeroed at start, as static storage is. constinit keeps it in .bss: without
// it the compiler zeroes the 32 KiB of definitions again at start-up, which
// costs instructions and memory the run may never use.
constinit Configuration config{};

// Set once the output is committed: the run has succeeded, and "Done.", the
// one message written after that, cannot change the outcome.
bool committed;

int run(int argc, char **argv) {
  while (scan.optind < argc) {
    uint8_t result = analyzeOption(argc, argv, &config);
    if (result != 0) return result == PASS_FINISHED ? 0 : 1;
    if (scan.optind == argc) break;
    if (config.length == MAX_FILES) {
      fputs("too much files specified\n", stdout);
      return 1;
    }
    config.files[config.length++] = argv[scan.optind++];
  }
  if (config.length == 0) {
    fputs("no input specified\n", stdout);
    return 1;
  }
  if (config.output == nullptr) {
    config.output = changeExt(config.files[0], DEFAULT_EXT);
    if (config.output == nullptr) {
      fputs("out of memory\n", stdout);
      return 1;
    }
  }
  FileId outputId;
  const FileId *existing = fileIdAt(config.output, &outputId) ? &outputId : nullptr;
  int standardFd = takeStandardOutput(existing);
  if (standardFd == -2) {
    printf("cannot open output file:%s\n", config.output);
    return 1;
  }
  if (config.defsize != 0 || config.strict)
    indexDefinitions(&definitions, config.defs.data(), config.defsize);
  // With --strict, a bad -b or -d value ends the run before any file is
  // touched; the existence checks still say what they find.
  int refused = 0;
  if (config.strict) {
    strictBegin(&strictRun, &definitions, config.defsize);
    refused = strictCheckOptions(config.sizes, config.sizeCount, &definitions, config.defsize);
  }
  if (checkExistence(&config, existing) != 0 || refused) return 1;
  if (config.verbose) printf("Generating file: %s\n", config.output);
  if (output(&config, standardFd) != 0) return 1;
  committed = true;
  if (config.verbose) {
    brokenPipeIgnored();
    fputs("Done.\n", stdout);
  }
  return 0;
}

// Each message line is written as soon as it is complete, so that a log
// holds the progress of a run that hangs or is killed (on Windows, see
// messagesOut).
void startMessages() {
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

int finish(int status) {
  // Messages are the run's only report; if they cannot be written the run
  // cannot be trusted to have said what happened. Those of a committed run
  // were written before the commit.
  if ((fflush(stdout) != 0 || ferror(stdout)) && !committed) status = 1;
  return status;
}

} // namespace

#ifdef _WIN32
// Windows hands the command line over in UTF-16. The run works on it as
// UTF-8, the bytes a Linux shell passes for the same text, so that names and
// messages come out alike; sys.h turns names back into UTF-16 to open them.
// Standard output and standard error (where the messages go when the image
// takes standard output) are switched to binary mode, so that a message's
// "\n" is not written as "\r\n".
int wmain(int argc, wchar_t **wargv) {
  if (!standardStreamsOpen()) return 1;
  _setmode(STDOUT_FILENO, _O_BINARY);
  _setmode(STDERR_FILENO, _O_BINARY);
  startMessages();
  auto argv = static_cast<char **>(malloc(sizeof(char *) * static_cast<size_t>(argc + 1)));
  if (argv == nullptr) {
    fputs("out of memory\n", stdout);
    return finish(1);
  }
  for (int i = 0; i < argc; ++i) {
    argv[i] = utf8FromWide(wargv[i]);
    if (argv[i] == nullptr) {
      fputs("out of memory\n", stdout);
      return finish(1);
    }
  }
  argv[argc] = nullptr;
  return finish(run(argc, argv));
}
#else
int main(int argc, char **argv) {
  if (!standardStreamsOpen()) return 1;
  startMessages();
  return finish(run(argc, argv));
}
#endif
