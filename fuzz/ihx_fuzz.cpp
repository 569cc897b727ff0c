// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Fuzz target: arbitrary bytes as the text of one input, read as the classic
// dialect, as standard Intel HEX and as S-records, converted by the same
// code the tool runs (convertRecords, on the one image it keeps across
// inputs) into an output on a memfd (a temporary file where the system has
// no memfd).
//
// Checks, for every input:
// - the bytes appended are exactly the image's covered stretch, and the
//   image is what a plain model of each dialect, written for clarity rather
//   than speed, makes of the text: each byte a record stored, and the fill
//   byte where none did, with the fill 0x00 and 0xFF, so that "stored 0x00"
//   and "stored nothing" differ; and an Intel HEX or S-record input is
//   refused exactly when the model finds no record of its format;
// - a second conversion of the same bytes appends the same bytes and prints
//   the same messages (nothing carries over from one input to the next);
// - reading the input through a file descriptor with chunks of several
//   sizes, so that records stand against a chunk's end, gives the same bytes
//   and the same messages as reading it from memory in one piece;
// - strict reading changes nothing the reader does: the same image, bytes
//   and messages, and then only problem lines of the input, at most the cap,
//   none past the text's last line (the refusal of an input with no record
//   comes after them); and the classic reader says the input ended inside a
//   record exactly where it printed "eof".
// A failed check prints what differed on stderr and aborts.
//
// The converter's messages ("eof", the verbose echoes) are caught on a memfd
// that stands in for stdout, both to compare them and to keep them out of the
// fuzzer's log.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#if CORVALITH_HAVE_MEMFD_CREATE
#include <sys/mman.h>
#endif
#ifdef _WIN32
#include <io.h>
#endif

#include <map>

#include "convert.h"
#include "definitions.h"
#include "image.h"
#include "readers/ihx_reader.h"
#include "strict.h"

namespace {

// Definitions for the substitution records the fuzzer makes up: short names
// that it finds easily, the empty name (a record whose name starts with a
// character outside the name set), a duplicate (the first one wins), values
// shorter than their field, and a text value longer than any record's count.
const std::string LONG_VALUE(300, 'L');
const ConvertDefinition DEFS[] = {
    {"SERIAL", "01A2"}, {"VERSION", "V1.2"}, {"", "EMPTY"},      {"B", "5"},
    {"W", "123"},       {"T", LONG_VALUE},   {"SERIAL", "FFFF"}, {"Z", ""},
};

[[noreturn]] void fail(const char *what) {
  fprintf(stderr, "ihx_fuzz: %s\n", what);
  abort();
}

// A file to write and read back, and a name that opens it again.
struct Scratch {
  int fd;
  std::string path;
};

#if CORVALITH_HAVE_MEMFD_CREATE
Scratch makeScratch(const char *name) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) fail("memfd_create failed");
  return {fd, "/proc/self/fd/" + std::to_string(fd)};
}
#else
// Temporary files in TMPDIR (or TEMP, or /tmp), removed when the process
// ends. Windows removes no file that is still open, so every descriptor on
// them goes first, standard output too (which stands in on one of them).
Scratch scratches[3];
int scratchCount = 0;

void removeScratch() {
  fflush(stdout);
  close(STDOUT_FILENO);
  for (int i = 0; i < scratchCount; ++i) {
    close(scratches[i].fd);
    remove(scratches[i].path.c_str());
  }
}

Scratch makeScratch(const char *name) {
  const char *dir = getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = getenv("TEMP");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  std::string path = std::string(dir) + "/" + name + ".XXXXXX";
  // Opened again, since mingw-w64's mkstemp denies every other open, and the
  // input is opened once more by name.
  int fd = mkstemp(path.data());
  if (fd >= 0) close(fd);
#ifdef _WIN32
  fd = open(path.c_str(), O_RDWR | O_BINARY);
#else
  fd = open(path.c_str(), O_RDWR);
#endif
  if (fd < 0 || scratchCount == 3) fail("cannot create a temporary file");
  if (scratchCount == 0) atexit(removeScratch);
  scratches[scratchCount++] = {fd, path};
  return {fd, path};
}
#endif

void rewindEmpty(int fd) {
#ifdef _WIN32
  bool emptied = _chsize(fd, 0) == 0;
#else
  bool emptied = ftruncate(fd, 0) == 0;
#endif
  if (!emptied || lseek(fd, 0, SEEK_SET) != 0) fail("cannot reset a scratch file");
}

std::string readAll(int fd) {
  std::string bytes;
  char buf[65536];
  if (lseek(fd, 0, SEEK_SET) != 0) fail("cannot rewind a scratch file");
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) fail("read failed");
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<size_t>(n));
  }
}

struct Outcome {
  std::string bytes;    // appended to the output
  std::string messages; // printed on stdout
  uint64_t start;
  uint64_t end;
  uint8_t refused; // the stretch is too wide to be placed
};

const DefinitionIndex &index() {
  static DefinitionIndex built = [] {
    DefinitionIndex i{};
    indexDefinitions(&i, DEFS, sizeof DEFS / sizeof DEFS[0]);
    return i;
  }();
  return built;
}

struct Rig {
  int stdoutFd; // stands in for fd 1
  int outFd;    // the output
  Scratch in;   // the input's bytes, for the chunked reads
};

Rig &rig() {
  static Rig r = [] {
    Rig made{makeScratch("ihx-fuzz-stdout").fd, makeScratch("ihx-fuzz-out").fd,
             makeScratch("ihx-fuzz-in")};
    fflush(stdout);
    if (dup2(made.stdoutFd, STDOUT_FILENO) < 0) fail("cannot catch stdout");
    return made;
  }();
  return r;
}

// What the tool reads in, kept across inputs as the tool keeps it.
ReadSpace space;
Image &image = space.image;

// The guard against wide stretches, lower than the tool's so that inputs
// that reach it are cheap to check.
constexpr uint64_t FUZZ_GUARD = 0x100000;

// Converts `in` and checks the stretch against the output.
Outcome convert(InFile *in, Format format = Format::Ihx, uint8_t fill = 0,
                StrictRun *strict = nullptr) {
  Rig &r = rig();
  rewindEmpty(r.outFd);
  fflush(stdout);
  rewindEmpty(r.stdoutFd);
  OutFile out;
  outAdopt(&out, r.outFd, "fuzz.bin");
  InputSpec input = {};
  input.name = "fuzz.ihx";
  input.format = format;
  ReadContext context = {1, fill, format == Format::Ihx ? &index() : nullptr, FUZZ_GUARD};
  RecordsOutcome outcome = convertRecords(in, &out, &input, &context, &space, strict, false);
  fflush(stdout);

  Outcome got{readAll(r.outFd), readAll(r.stdoutFd), image.start, image.end, outcome.refused};
  if (out.failed || outcome.failed) fail("the conversion reported a failure");
  if (format == Format::Ihx && got.start > 0xFFFF) fail("stretch starts past the last address");
  uint64_t size = got.end > got.start && !got.refused ? got.end - got.start : 0;
  if (outcome.appended < 0 || static_cast<uint64_t>(outcome.appended) != size)
    fail("result is not the stretch size");
  if (got.bytes.size() != size) fail("output size is not the stretch size");
  // Byte for byte on a small stretch; a wide one (up to 64 MiB) at every
  // page boundary and at a spread of bytes between.
  uint64_t step = size <= 0x100000 ? 1 : 4093;
  for (uint64_t a = 0; a < size; a += step)
    if (static_cast<uint8_t>(got.bytes[a]) != imageByte(&image, got.start + a))
      fail("output differs from the image's stretch");
  for (uint64_t a = PAGE_ADDRESSES - got.start % PAGE_ADDRESSES; a < size; a += PAGE_ADDRESSES)
    if (static_cast<uint8_t>(got.bytes[a]) != imageByte(&image, got.start + a) ||
        static_cast<uint8_t>(got.bytes[a - 1]) != imageByte(&image, got.start + a - 1))
      fail("output differs from the image's stretch at a page boundary");
  // Memory grows with the data: a page above the flat block only where a
  // byte was stored.
  const PageTable &pages = image.pages;
  for (uint32_t i = 0; i < pages.count; ++i) {
    uint64_t page = uint64_t{pages.slots[pages.used[i]].number} << PAGE_BITS;
    if (page + PAGE_ADDRESSES <= got.start || page >= got.end) fail("a page outside the stretch");
  }
  if (pages.count > (got.end - got.start) / PAGE_ADDRESSES + 2 && !got.refused)
    fail("more pages than the stretch holds");
  return got;
}

void expectSame(const Outcome &a, const Outcome &b, const char *what) {
  if (a.start != b.start || a.end != b.end || a.refused != b.refused) fail(what);
  if (a.bytes != b.bytes) fail(what);
  if (a.messages != b.messages) fail(what);
}

Outcome convertChunked(const uint8_t *data, size_t size, size_t chunkSize,
                       Format format = Format::Ihx) {
  Rig &r = rig();
  rewindEmpty(r.in.fd);
  for (size_t done = 0; done < size;) {
    ssize_t n = write(r.in.fd, data + done, size - done);
    if (n <= 0) fail("cannot fill the input file");
    done += static_cast<size_t>(n);
  }
  static uint8_t chunk[4 * READER_LOOKAHEAD];
  InFile in;
  if (inOpen(&in, r.in.path.c_str(), chunk, chunkSize) != 0) fail("cannot open the input file");
  Outcome got = convert(&in, format);
  inClose(&in);
  return got;
}

// The classic reader as plainly as it can be put: one character at a time,
// every byte stored into a map.
struct Model {
  std::map<uint64_t, uint8_t> stored;
  uint64_t start = 0xFFFF;
  uint64_t end = 0;
  bool cut = false;
  bool recorded = true; // a record of the format came: the input is not refused
};

// The text as both models walk it.
struct Walk {
  const uint8_t *text;
  size_t size;
  size_t pos;
};

// A byte from two digits: -1 when not even the first is there; a missing
// second one counts as 0.
int get(Walk *w) {
  if (w->pos >= w->size) return -1;
  int high = aton(w->text[w->pos++]);
  int low = w->pos < w->size ? aton(w->text[w->pos++]) : 0;
  return high * 16 + low;
}

// Passes over the text to just after the next ":". False at its end.
bool nextMark(Walk *w) {
  while (w->pos < w->size && w->text[w->pos] != ':')
    ++w->pos;
  if (w->pos >= w->size) return false;
  ++w->pos;
  return true;
}

// Count, address high and low, type. False when the text ends first.
bool readHeader(Walk *w, int header[4]) {
  for (int k = 0; k < 4; ++k) {
    header[k] = get(w);
    if (header[k] < 0) return false;
  }
  return true;
}

Model model(const uint8_t *text, size_t size) {
  Model m;
  Walk walk = {text, size, 0};
  Walk *w = &walk;
  while (nextMark(w)) {
    int header[4];
    if (!readHeader(w, header)) {
      m.cut = true;
      break;
    }
    uint64_t count = static_cast<uint64_t>(header[0]);
    uint64_t address = static_cast<uint64_t>(header[1] * 256 + header[2]);
    int type = header[3];
    if (type != 1) {
      m.start = std::min(m.start, address);
      m.end = std::max(m.end, address + count);
    }
    if (type == 0) {
      for (uint64_t i = 0; i < count && !m.cut; ++i) {
        int byte = get(w);
        if (byte < 0)
          m.cut = true;
        else
          m.stored[address + i] = static_cast<uint8_t>(byte);
      }
      if (m.cut) break;
    } else if (type >= 2 && type <= 4) {
      std::string name;
      while (name.size() < NAME_MAX_CHARS && w->pos < size) {
        char c = static_cast<char>(text[w->pos++]);
        if (!IS_NAME_CHAR[static_cast<uint8_t>(c)]) break;
        name += c;
      }
      for (const ConvertDefinition &def : DEFS) {
        if (def.name != name) continue;
        uint8_t field[256];
        uint32_t n = fillField(field, type, static_cast<uint32_t>(count), def.value);
        for (uint32_t i = 0; i < n; ++i)
          m.stored[address + i] = field[i];
        break;
      }
    }
  }
  return m;
}

// Standard Intel HEX, as plainly: the same reading of the text, data at the
// base plus its address, nothing stored after an end-of-file record.
Model intelModel(const uint8_t *text, size_t size) {
  Model m;
  m.start = UINT64_MAX;
  m.recorded = false;
  Walk walk = {text, size, 0};
  Walk *w = &walk;
  uint64_t base = 0;
  bool ended = false;
  while (nextMark(w)) {
    // A record, for whether the input holds one: ":" and eight digits.
    bool whole = w->pos + 8 <= size;
    for (size_t i = 0; whole && i < 8; ++i)
      whole = IS_HEX[text[w->pos + i]];
    m.recorded = m.recorded || whole;
    int header[4];
    if (!readHeader(w, header)) {
      m.cut = true;
      break;
    }
    int count = header[0];
    uint64_t offset = static_cast<uint64_t>(header[1] * 256 + header[2]);
    int type = header[3];
    if (type == 0) {
      for (int i = 0; i < count && !m.cut; ++i) {
        int byte = get(w);
        uint64_t a = base + offset + static_cast<uint64_t>(i);
        if (byte < 0) {
          m.cut = true;
        } else if (!ended && a < IMAGE_LIMIT) {
          m.stored[a] = static_cast<uint8_t>(byte);
          m.start = std::min(m.start, a);
          m.end = std::max(m.end, a + 1);
        }
      }
      if (m.cut) break;
    } else if (type == 1) {
      ended = true;
    } else if ((type == 2 || type == 4) && count == 2) {
      int high = get(w);
      int low = high < 0 ? -1 : get(w);
      if (low < 0) {
        m.cut = true;
        break;
      }
      uint64_t value = static_cast<uint64_t>(high * 256 + low);
      base = type == 2 ? value << 4 : value << 16;
    }
  }
  if (m.start > m.end) m.start = m.end = 0;
  return m;
}

// S-records, as plainly: line by line, a line a record when it begins, after
// white space, with an S and a digit; the record's characters up to its line
// end, less a CR before it; pairs read as the Intel HEX models read them; the
// data the pairs between the address and the count's last, or the line's
// last; nothing stored after S7, S8 or S9.
Model srecModel(const uint8_t *text, size_t size) {
  Model m;
  m.start = UINT64_MAX;
  m.recorded = false;
  static constexpr int WIDTH[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
  auto blank = [](uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
  };
  bool ended = false;
  for (size_t at = 0; at < size;) {
    size_t end = at;
    while (end < size && text[end] != '\n')
      ++end;
    size_t s = at;
    while (s < end && blank(text[s]))
      ++s;
    if (end - s >= 2 && text[s] == 'S' && text[s + 1] >= '0' && text[s + 1] <= '9') {
      const uint8_t *f = text + s + 1;
      size_t chars = end - (s + 1);
      if (chars > 1 && f[chars - 1] == '\r') --chars;
      int type = f[0] - '0';
      // A record, for whether the input holds one: S, a digit, two digits.
      if (chars >= 3 && IS_HEX[f[1]] && IS_HEX[f[2]]) m.recorded = true;
      auto pair = [&](size_t k) { return aton(f[3 + 2 * k]) * 16 + aton(f[4 + 2 * k]); };
      if (type >= 1 && type <= 3 && chars >= 3 && !ended) {
        size_t count = static_cast<size_t>(aton(f[1]) * 16 + aton(f[2]));
        size_t width = static_cast<size_t>(WIDTH[type]);
        size_t pairs = (chars - 3) / 2;
        uint64_t address = 0;
        for (size_t k = 0; k < width && k < pairs; ++k)
          address = address << 8 | static_cast<uint64_t>(pair(k));
        for (size_t k = width; k < pairs && k + 1 < count; ++k) {
          uint64_t a = address + (k - width);
          if (a >= IMAGE_LIMIT) continue;
          m.stored[a] = static_cast<uint8_t>(pair(k));
          m.start = std::min(m.start, a);
          m.end = std::max(m.end, a + 1);
        }
      }
      if (type >= 7) ended = true;
    }
    at = end + 1;
  }
  if (m.start > m.end) m.start = m.end = 0;
  return m;
}

// The image against the model, with the fill byte `fill`.
void checkModel(const Model &m, const Outcome &got, uint8_t fill) {
  if (got.start != m.start || got.end != m.end) fail("the stretch differs from the model's");
  if (got.refused != ((m.end > m.start && m.end - m.start > FUZZ_GUARD) || !m.recorded))
    fail("the guard or the refusal of an input with no record is not where it belongs");
  if (got.refused) return; // stores stop past the guard
  // Every byte the model stored within the stretch is there, and every
  // other byte is the fill (a field may reach two bytes past the stretch).
  size_t stored = 0;
  for (const auto &[address, byte] : m.stored) {
    if (address < got.start || address >= got.end) continue;
    if (static_cast<uint8_t>(got.bytes[address - got.start]) != byte)
      fail("a byte differs from the model's");
    stored += byte != fill;
  }
  size_t others = 0;
  for (char c : got.bytes)
    others += static_cast<uint8_t>(c) != fill;
  if (others != stored) fail("a byte no record stored is not the fill byte");
}

// Strict reading of the bytes as `format`, after the plain conversion
// `first`.
void checkStrict(const uint8_t *data, size_t size, const Outcome &first, Format format) {
  static StrictRun run;
  strictBegin(&run, &index(), sizeof DEFS / sizeof DEFS[0]);
  InFile in;
  inMemory(&in, data, size);
  Outcome strict = convert(&in, format, 0, &run);
  // The tool keeps the coverage on every input of a strict run, and clears
  // it where the input before stored; the runs here without it would leave
  // this one's behind for the next strict run.
  coverageBegin(&space.coverage, image.start, image.end + 2);
  if (strict.bytes != first.bytes || strict.start != first.start || strict.end != first.end)
    fail("strict reading changes the image");
  // The same messages, then problem lines only; an input with no record is
  // refused after its problems.
  std::string plain = first.messages, messages = strict.messages;
  const std::string refusal = "input fuzz.ihx holds no ";
  size_t last = plain.rfind(refusal);
  if (last != std::string::npos) {
    std::string line = plain.substr(last);
    if (messages.size() < line.size() ||
        messages.compare(messages.size() - line.size(), line.size(), line) != 0)
      fail("strict reading does not end in the refusal of an input with no record");
    plain.resize(last);
    messages.resize(messages.size() - line.size());
  }
  if (messages.compare(0, plain.size(), plain) != 0)
    fail("strict reading changes the reader's messages");
  std::string problems = messages.substr(plain.size());
  if (problems.empty() != (run.failed == 0)) fail("problems printed and the run's state differ");
  uint64_t textLines = 1;
  for (size_t i = 0; i < size; ++i)
    textLines += data[i] == '\n';
  size_t lines = 0;
  for (size_t at = 0; at < problems.size(); ++lines) {
    if (problems.compare(at, 9, "fuzz.ihx:") != 0) fail("a line that is not a problem line");
    size_t end = problems.find('\n', at);
    if (end == std::string::npos) fail("an unended problem line");
    // "fuzz.ihx:LINE: ...", or "fuzz.ihx: ..." for the input as a whole.
    bool numbered = at + 9 < end && problems[at + 9] >= '0' && problems[at + 9] <= '9';
    if (numbered && strtoull(problems.c_str() + at + 9, nullptr, 10) > textLines)
      fail("a problem line past the text's last line");
    at = end + 1;
  }
  if (lines > STRICT_LINES_MAX + 1) fail("more problem lines than the cap");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  InFile in;
  inMemory(&in, data, size);
  Outcome first = convert(&in);
  inMemory(&in, data, size);
  expectSame(first, convert(&in), "a second run differs from the first");
  expectSame(first, convertChunked(data, size, 2 * READER_LOOKAHEAD),
             "reading in the smallest chunks differs");
  expectSame(first, convertChunked(data, size, 2 * READER_LOOKAHEAD + 1 + size % 997),
             "reading in chunks differs");
  Model m = model(data, size);
  checkModel(m, first, 0x00);
  inMemory(&in, data, size);
  Outcome filled = convert(&in, Format::Ihx, 0xFF);
  if (filled.messages != first.messages) fail("a fill byte changes the messages");
  checkModel(m, filled, 0xFF);
  size_t stretch = first.messages.rfind('(');
  bool eofPrinted = stretch != std::string::npos && stretch >= 3 &&
                    first.messages.compare(stretch - 3, 3, "eof") == 0;
  if (eofPrinted != m.cut)
    fail("the reader printed eof where the model did not end inside a record");
  checkStrict(data, size, first, Format::Ihx);

  // The same text read as standard Intel HEX, and as S-records.
  for (Format format : {Format::Intel, Format::Srec}) {
    inMemory(&in, data, size);
    Outcome got = convert(&in, format);
    expectSame(got, convertChunked(data, size, 2 * READER_LOOKAHEAD, format),
               "reading another dialect in the smallest chunks differs");
    expectSame(got, convertChunked(data, size, 2 * READER_LOOKAHEAD + 3 + size % 991, format),
               "reading another dialect in chunks differs");
    Model dm = format == Format::Intel ? intelModel(data, size) : srecModel(data, size);
    checkModel(dm, got, 0x00);
    inMemory(&in, data, size);
    checkModel(dm, convert(&in, format, 0xFF), 0xFF);
    checkStrict(data, size, got, format);
  }
  return 0;
}
