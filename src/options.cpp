// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The options are read in command-line order, and the first wrong one ends
// the reading. Input names may stand anywhere among them; a lone "--" ends
// the options, and every argument after it is a name.
#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hex.h"
#include "sys.h"

namespace {

constexpr char VERSION_LINE[] =
    "Corvalith: Convert Intel HEX file (ihx) to binary file, ver. 2.1.0\n";
constexpr char HELP_REST[] = "Usage: corvalith [options] <ihx|bin> [<ihx|bin>...]\n"
                             "Options:\n"
                             " -v verbose output\n"
                             " -o <output file name>\n"
                             " -d <name>=<value> define property\n"
                             " -b <output file size in hexadecimal bytes>\n"
                             " -h show this help\n";

// What reading an option gives besides going on.
using Result = OptionsEnd;
constexpr Result GO_ON = OptionsEnd::Run;

// The settings that wait for the next input name, and the first option that
// gave one of them, for its message should no input follow.
struct Pending {
  uint8_t placed;
  uint32_t at;
  Window crop;
  BankLayout banks;
  const char *option;
};

struct Reading {
  Options *options;
  Pending next;
  Format format;            // for every input from here on
  Placement place;          // likewise
  const char *formatOption; // the first --format or --place that no input followed yet
  int argc;
};

void waitFor(Reading *r, const char *option) {
  if (r->next.option == nullptr) r->next.option = option;
}

Result printHelp() {
  fputs(VERSION_LINE, stdout);
  fputs(HELP_REST, stdout);
  return OptionsEnd::Failed;
}

Result noteSize(Reading *r, const char *text) {
  Options *o = r->options;
  if (o->sizes == nullptr) {
    o->sizes = static_cast<SizeOption *>(malloc(sizeof(SizeOption) * static_cast<size_t>(r->argc)));
    if (o->sizes == nullptr) {
      fputs("out of memory\n", stdout);
      return OptionsEnd::Failed;
    }
  }
  uint32_t size;
  bool strict = scanStrictHex(text, 8, &size) && size <= STRICT_SIZE_MAX;
  o->sizes[o->sizeCount++] = {text, o->defsize, static_cast<uint8_t>(strict)};
  return GO_ON;
}

Result addDefinition(Options *o, const char *text) {
  if (o->defsize == DEFINITIONS_MAX) {
    fputs("excess number of definitions\n", stdout);
    return OptionsEnd::Failed;
  }
  const char *equals = strchr(text, '=');
  if (equals == nullptr) {
    printf("definition value required:%s\n", text);
    return OptionsEnd::Failed;
  }
  o->defs[o->defsize++] = {std::string_view(text, static_cast<size_t>(equals - text)),
                           std::string_view(equals + 1)};
  return GO_ON;
}

// --- The long options --------------------------------------------------------
// Each takes the value it was given: null for one that takes none, and for
// --at when it stands last. Any other option that takes a value and stands
// last is refused as unknown, as a letter is.

Result setStrict(Reading *r, const char *) {
  r->options->strict = 1;
  return GO_ON;
}

Result setSummary(Reading *r, const char *) {
  r->options->summary = 1;
  return GO_ON;
}

Result showLongHelp(Reading *, const char *);

Result showVersion(Reading *, const char *) {
  fputs(VERSION_LINE, stdout);
  return OptionsEnd::Finished;
}

// One or two hexadecimal digits.
Result setFill(Reading *r, const char *value) {
  uint32_t byte = 0;
  if (!scanStrictHex(value, 2, &byte)) {
    printf("invalid fill byte: %s\n", value);
    return OptionsEnd::Failed;
  }
  r->options->fill = static_cast<uint8_t>(byte);
  r->options->fillGiven = 1;
  return GO_ON;
}

// Up to eight hexadecimal digits, at most 7FFFFFFF, for the next input.
Result setAt(Reading *r, const char *value) {
  uint32_t address = 0;
  if (value == nullptr) {
    fputs("--at without an input\n", stdout);
    return OptionsEnd::Failed;
  }
  if (!scanStrictHex(value, 8, &address) || address > STRICT_SIZE_MAX) {
    printf("invalid address: %s\n", value);
    return OptionsEnd::Failed;
  }
  r->next.placed = 1;
  r->next.at = address;
  waitFor(r, "--at");
  return GO_ON;
}

// A hexadecimal number of one to eight digits, with an optional 0x, that
// ends where `end` is; null `end` for the end of the text.
bool scanNumber(const char *text, const char *end, uint32_t *value) {
  char digits[16];
  size_t size = end != nullptr ? static_cast<size_t>(end - text) : strlen(text);
  if (size >= sizeof digits) return false;
  memcpy(digits, text, size);
  digits[size] = '\0';
  return scanStrictHex(digits, 8, value);
}

// Two such numbers with `separator` between them.
bool scanTwo(const char *text, char separator, uint32_t *first, uint32_t *second) {
  const char *between = strchr(text, separator);
  return between != nullptr && scanNumber(text, between, first) &&
         scanNumber(between + 1, nullptr, second);
}

Result setFormat(Reading *r, const char *value) {
  static constexpr struct {
    const char *name;
    Format format;
  } FORMATS[] = {{"auto", Format::Auto},
                 {"ihx", Format::Ihx},
                 {"intel", Format::Intel},
                 {"srec", Format::Srec},
                 {"raw", Format::Raw}};
  for (const auto &known : FORMATS) {
    if (strcmp(value, known.name) != 0) continue;
    r->format = known.format;
    if (r->formatOption == nullptr) r->formatOption = "--format";
    return GO_ON;
  }
  printf("unknown format: %s\n", value);
  return OptionsEnd::Failed;
}

Result setPlace(Reading *r, const char *value) {
  static constexpr struct {
    const char *name;
    Placement place;
  } PLACEMENTS[] = {{"append", Placement::Append}, {"address", Placement::Address}};
  for (const auto &known : PLACEMENTS) {
    if (strcmp(value, known.name) != 0) continue;
    r->place = known.place;
    if (r->formatOption == nullptr) r->formatOption = "--place";
    return GO_ON;
  }
  printf("unknown placement: %s\n", value);
  return OptionsEnd::Failed;
}

// One to eight hexadecimal digits, the whole 32 bits: a ROM may sit at the
// top of the address space. Given again, the last one counts.
Result setOrigin(Reading *r, const char *value) {
  uint32_t address = 0;
  if (!scanStrictHex(value, 8, &address)) {
    printf("invalid origin: %s\n", value);
    return OptionsEnd::Failed;
  }
  r->options->origin = address;
  return GO_ON;
}

// LOW-HIGH, LOW < HIGH.
Result setCrop(Reading *r, const char *value) {
  uint32_t low = 0, high = 0;
  if (!scanTwo(value, '-', &low, &high) || low >= high) {
    printf("invalid range: %s\n", value);
    return OptionsEnd::Failed;
  }
  r->next.crop = {1, low, high};
  waitFor(r, "--crop");
  return GO_ON;
}

// SIZE@WINDOW, within the 64 KiB of a bank.
Result setBanks(Reading *r, const char *value) {
  uint32_t size = 0, window = 0;
  if (!scanTwo(value, '@', &size, &window) || size == 0 || uint64_t{window} + size > 0x10000) {
    printf("invalid bank layout: %s\n", value);
    return OptionsEnd::Failed;
  }
  r->next.banks = {1, size, window};
  waitFor(r, "--banks");
  return GO_ON;
}

// The next entry of the field list, not yet counted, or null (message
// printed) when memory ran out. No more fields than arguments.
Field *nextField(Reading *r) {
  FieldList *fields = &r->options->fields;
  if (fields->items == nullptr) {
    fields->items = static_cast<Field *>(malloc(sizeof(Field) * static_cast<size_t>(r->argc)));
    if (fields->items == nullptr) {
      fputs("out of memory\n", stdout);
      return nullptr;
    }
  }
  Field *field = &fields->items[fields->count];
  *field = Field{};
  return field;
}

// ALGO@ADDR[:LOW-HIGH]; may be given again.
Result addCrc(Reading *r, const char *value) {
  Field *field = nextField(r);
  if (field == nullptr) return OptionsEnd::Failed;
  field->kind = FieldKind::Crc;
  if (!crcParseField(value, &field->crc)) {
    printf("invalid --crc: %s\n", value);
    return OptionsEnd::Failed;
  }
  ++r->options->fields.count;
  return GO_ON;
}

// KIND@ADDR=VALUE; may be given again, in order with the --crc fields.
Result addSet(Reading *r, const char *value) {
  Field *field = nextField(r);
  if (field == nullptr) return OptionsEnd::Failed;
  field->kind = FieldKind::Set;
  SetProblem problem = setParseField(value, &field->set);
  if (problem != SetProblem::NONE) {
    setProblemPrint(problem, &field->set);
    return OptionsEnd::Failed;
  }
  ++r->options->fields.count;
  return GO_ON;
}

// A file name; given again, the last one counts.
Result setMap(Reading *r, const char *value) {
  r->options->map = value;
  return GO_ON;
}

// binary, intel or srec; given again, the last one counts.
Result setOutputFormat(Reading *r, const char *value) {
  static constexpr struct {
    const char *name;
    OutputFormat format;
  } FORMATS[] = {{"binary", OutputFormat::Binary},
                 {"intel", OutputFormat::Intel},
                 {"srec", OutputFormat::Srec}};
  for (const auto &known : FORMATS) {
    if (strcmp(value, known.name) != 0) continue;
    r->options->outputFormat = known.format;
    return GO_ON;
  }
  printf("unknown output format: %s\n", value);
  return OptionsEnd::Failed;
}

// Judged once every option is read, against the last --output-format.
Result setRecordSize(Reading *r, const char *value) {
  r->options->recordSize = value;
  return GO_ON;
}

// WIDTH:LANE, WIDTH 2 to 8 and LANE below it; given again, the last counts.
Result setInterleave(Reading *r, const char *value) {
  uint32_t width = 0, lane = 0;
  if (!scanTwo(value, ':', &width, &lane) || width < 2 || width > 8 || lane >= width) {
    printf("invalid interleave: %s\n", value);
    return OptionsEnd::Failed;
  }
  r->options->interleaveWidth = width;
  r->options->interleaveLane = lane;
  return GO_ON;
}

// The record size against the output format, once every option is read.
Result checkRecordSize(Options *o) {
  o->recordBytes = 0x10;
  if (o->interleaveWidth != 0 && o->outputFormat != OutputFormat::Binary) {
    fputs("--interleave needs binary output\n", stdout);
    return OptionsEnd::Failed;
  }
  if (o->recordSize == nullptr) return GO_ON;
  if (o->outputFormat == OutputFormat::Binary) {
    fputs("--record-size needs --output-format=intel or srec\n", stdout);
    return OptionsEnd::Failed;
  }
  uint32_t size = 0;
  uint32_t most = o->outputFormat == OutputFormat::Intel ? 0xFF : 0xFA;
  if (!scanStrictHex(o->recordSize, 2, &size) || size == 0 || size > most) {
    printf("invalid record size: %s\n", o->recordSize);
    return OptionsEnd::Failed;
  }
  o->recordBytes = size;
  return GO_ON;
}

struct LongOption {
  const char *name;
  bool takesValue; // as --name=VALUE, or --name and the next argument
  Result (*apply)(Reading *, const char *);
  const char *help; // its line in --help
};

// Every long option, in the order the help and the man page give them.
constexpr LongOption LONG_OPTIONS[] = {
    {"--strict", false, setStrict,
     " --strict report every guess of the tolerant reader, and fail\n"},
    {"--fill", true, setFill, " --fill=HH fill byte for gaps and padding (default 00)\n"},
    {"--at", true, setAt, " --at=ADDR place the next input at output offset ADDR\n"},
    {"--format", true, setFormat,
     " --format=NAME read the inputs that follow as auto, ihx, intel, srec or raw\n"},
    {"--place", true, setPlace,
     " --place=NAME append the HEX inputs that follow, or place them by address\n"},
    {"--origin", true, setOrigin,
     " --origin=ADDR the address that output offset 0 stands for (default 0)\n"},
    {"--crop", true, setCrop,
     " --crop=LOW-HIGH take the next input's addresses LOW to HIGH only\n"},
    {"--banks", true, setBanks,
     " --banks=SIZE@WINDOW map the next input's banks of SIZE bytes at WINDOW\n"},
    {"--crc", true, addCrc,
     " --crc=ALGO@ADDR[:LOW-HIGH] store a checksum or CRC of the output at ADDR\n"},
    {"--set", true, addSet, " --set=KIND@ADDR=VALUE store VALUE as KIND at output offset ADDR\n"},
    {"--map", true, setMap, " --map=FILE write a JSON map of the output's pieces to FILE\n"},
    {"--output-format", true, setOutputFormat,
     " --output-format=NAME write the output as binary, intel or srec\n"},
    {"--record-size", true, setRecordSize,
     " --record-size=N data bytes per intel or srec record (default 10)\n"},
    {"--interleave", true, setInterleave,
     " --interleave=WIDTH:LANE output only the bytes of lane LANE of WIDTH\n"},
    {"--summary", false, setSummary,
     " --summary print how much of each piece of the output is used\n"},
    {"--help", false, showLongHelp, " --help show this help and exit\n"},
    {"--version", false, showVersion, " --version show the version and exit\n"},
};

// The classic help, a line for each long option, and where the rest is.
Result showLongHelp(Reading *, const char *) {
  fputs(VERSION_LINE, stdout);
  fputs(HELP_REST, stdout);
  for (const LongOption &option : LONG_OPTIONS)
    fputs(option.help, stdout);
  fputs(" -- end the options: every argument after it is an input\n", stdout);
  fputs("See corvalith(1) for the whole manual.\n", stdout);
  return OptionsEnd::Finished;
}

// What follows `name` in `arg` when `arg` begins with it, or null.
// Compared by hand: one more C library function would cost every run its
// symbol lookup at start-up, which is more than the comparison.
const char *afterName(const char *arg, const char *name) {
  for (; *name != '\0'; ++name, ++arg)
    if (*arg != *name) return nullptr;
  return arg;
}

// Handles the long option argv[*index], and the next argument when that is
// its value (*index then steps past it).
Result handleLong(Reading *r, char **argv, int *index) {
  const char *arg = argv[*index];
  for (const LongOption &option : LONG_OPTIONS) {
    // Every name starts with "--": one whose first letter differs is passed
    // over at once, as options that may be given many times (--set, --crc)
    // would otherwise compare their "--" with every name before theirs.
    if (arg[2] != option.name[2]) continue;
    const char *rest = afterName(arg, option.name);
    if (rest == nullptr) continue;
    if (!option.takesValue) {
      if (*rest != '\0') continue;
      return option.apply(r, nullptr);
    }
    if (*rest == '=') return option.apply(r, rest + 1);
    if (*rest != '\0') continue;
    const char *value = *index + 1 < r->argc ? argv[++*index] : nullptr;
    // Only --at says more than that its value is missing: no input follows.
    if (value == nullptr && option.apply != setAt) {
      printf("unknown option:%s\n", option.name);
      return OptionsEnd::Failed;
    }
    return option.apply(r, value);
  }
  printf("unknown option:%s\n", arg);
  return OptionsEnd::Failed;
}

// Handles the option group argv[*index], and the next argument when that is
// an option's value.
Result handleGroup(Reading *r, char **argv, int *index) {
  Options *o = r->options;
  for (const char *p = argv[*index] + 1; *p != '\0'; ++p) {
    char letter = *p;
    switch (letter) {
    case 'h':
      return printHelp();
    case 'v':
      o->verbose = 1;
      continue;
    case 'o':
    case 'd':
    case 'b':
      break;
    default:
      printf("unknown option:%c\n", letter);
      return OptionsEnd::Failed;
    }
    const char *value = p + 1;
    if (*value == '\0') {
      if (*index + 1 >= r->argc) {
        printf("unknown option:%c\n", letter);
        return OptionsEnd::Failed;
      }
      value = argv[++*index];
    }
    if (letter == 'o') {
      o->output = value;
      return GO_ON;
    }
    if (letter == 'b') {
      scanSize(value, &o->size);
      return noteSize(r, value);
    }
    return addDefinition(o, value);
  }
  return GO_ON;
}

} // namespace

OptionsEnd readOptions(int argc, char **argv, Options *options) {
  Reading r = {options, {}, Format::Auto, Placement::Append, nullptr, argc};
  if (argc == 2 && isHelpArgument(argv[1])) return showLongHelp(&r, nullptr);
  // No more inputs or definitions than arguments.
  options->inputs = static_cast<InputSpec *>(malloc(sizeof(InputSpec) * static_cast<size_t>(argc)));
  options->defs = static_cast<ConvertDefinition *>(
      malloc(sizeof(ConvertDefinition) * static_cast<size_t>(argc)));
  if (options->inputs == nullptr || options->defs == nullptr) {
    fputs("out of memory\n", stdout);
    return OptionsEnd::Failed;
  }
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    char *arg = argv[i];
    if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
      InputSpec &input = options->inputs[options->count++];
      input = {arg, r.format, r.next.placed, r.next.at, r.next.crop, r.next.banks, r.place};
      r.next = Pending{};
      r.formatOption = nullptr;
      // Banks map the addresses of standard Intel HEX and S-records only.
      Format format = inputFormat(&input);
      if (input.banks.set && format != Format::Intel && format != Format::Srec) {
        printf("--banks needs an intel or srec input: %s\n", arg);
        return OptionsEnd::Failed;
      }
      // An input placed by address begins where its addresses say; a raw
      // input has none, and keeps its --at.
      if (input.placed && input.place == Placement::Address && inputFormat(&input) != Format::Raw) {
        printf("--at with --place=address: %s\n", arg);
        return OptionsEnd::Failed;
      }
      continue;
    }
    if (arg[1] == '-' && arg[2] == '\0') {
      optionsEnded = true;
      continue;
    }
    Result result = arg[1] == '-' ? handleLong(&r, argv, &i) : handleGroup(&r, argv, &i);
    if (result != GO_ON) return result;
  }
  const char *waiting = r.next.option != nullptr ? r.next.option : r.formatOption;
  if (waiting != nullptr) {
    printf("%s without an input\n", waiting);
    return OptionsEnd::Failed;
  }
  if (checkRecordSize(options) != GO_ON) return OptionsEnd::Failed;
  return OptionsEnd::Run;
}

void optionsFree(Options *options) {
  free(options->inputs);
  free(options->defs);
  free(options->sizes);
  free(options->fields.items);
  free(options);
}
