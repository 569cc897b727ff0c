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
// - the same bytes, taken as a recipe rather than as text, make a group of
//   two to four Intel HEX inputs placed by address, in an order the bytes
//   choose, with records in the flat block, across its end and in pages
//   above it, some copied from an earlier input as they are (equal bytes)
//   or with a byte changed (different ones), some inputs cropped, and an
//   origin; the group's refusal and its message, its bytes, its pieces and
//   the pages it holds are what a plain model says, and when it is taken
//   the other way round it gives the same bytes.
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

#include <algorithm>
#include <map>
#include <vector>

#include "convert.h"
#include "definitions.h"
#include "group.h"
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

// Empties the output and the captured messages for the next conversion,
// and opens the output on its scratch file.
void freshRun(Rig &r, OutFile *out) {
  rewindEmpty(r.outFd);
  fflush(stdout);
  rewindEmpty(r.stdoutFd);
  outAdopt(out, r.outFd, "fuzz.bin");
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
  OutFile out;
  freshRun(r, &out);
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
                       Format format = Format::Ihx, StrictRun *strict = nullptr) {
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
  Outcome got = convert(&in, format, 0, strict);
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
  // The text's lines as the problems number them: where each begins.
  std::vector<size_t> lineStarts = {0};
  for (size_t i = 0; i < size; ++i)
    if (data[i] == '\n') lineStarts.push_back(i + 1);
  uint64_t textLines = lineStarts.size();
  // Whether line `n` holds the mark of a record of the format.
  char mark = format == Format::Srec ? 'S' : ':';
  auto marked = [&](uint64_t n) {
    size_t from = lineStarts[n - 1], to = n < textLines ? lineStarts[n] : size;
    return memchr(data + from, mark, to - from) != nullptr;
  };
  size_t lines = 0;
  for (size_t at = 0; at < problems.size(); ++lines) {
    if (problems.compare(at, 9, "fuzz.ihx:") != 0) fail("a line that is not a problem line");
    size_t end = problems.find('\n', at);
    if (end == std::string::npos) fail("an unended problem line");
    // "fuzz.ihx:LINE: ...", or "fuzz.ihx: ..." for the input as a whole.
    bool numbered = at + 9 < end && problems[at + 9] >= '0' && problems[at + 9] <= '9';
    if (numbered) {
      char *rest;
      uint64_t n = strtoull(problems.c_str() + at + 9, &rest, 10);
      if (n == 0 || n > textLines) fail("a problem line past the text's last line");
      std::string text(static_cast<const char *>(rest), problems.c_str() + end);
      // A record's problem is on the line of its mark, and an overwrite
      // names the line of an earlier record.
      if (text != ": text outside a record" && !marked(n))
        fail("a record's problem on a line with no record");
      size_t stored = text.find(", stored at line ");
      if (stored != std::string::npos) {
        uint64_t earlier = strtoull(text.c_str() + stored + 17, nullptr, 10);
        if (earlier == 0 || earlier > n || !marked(earlier))
          fail("an overwrite names a line with no earlier record");
      }
    }
    at = end + 1;
  }
  if (lines > STRICT_LINES_MAX + 1) fail("more problem lines than the cap");
  // Read in chunks, so that records and the text between them stand against
  // a chunk's end, strict reading counts the same lines.
  for (size_t chunkSize : {2 * READER_LOOKAHEAD, 2 * READER_LOOKAHEAD + 5 + size % 983}) {
    static StrictRun chunked;
    strictBegin(&chunked, &index(), sizeof DEFS / sizeof DEFS[0]);
    Outcome again = convertChunked(data, size, chunkSize, format, &chunked);
    if (again.messages != strict.messages || chunked.failed != run.failed)
      fail("strict reading in chunks differs");
  }
}

// --- Groups placed by address ----------------------------------------------

// The fuzzer's bytes read one at a time, 0 once they run out.
struct Recipe {
  const uint8_t *data;
  size_t size;
  size_t at;
};

uint8_t take(Recipe *r) {
  return r->at < r->size ? r->data[r->at++] : 0;
}

// One data record of a group's input.
struct GroupRecord {
  uint64_t address;
  std::vector<uint8_t> bytes;
};

struct GroupInput {
  std::string name;
  std::vector<GroupRecord> records;
  Window crop;
  std::string text; // as standard Intel HEX
};

void putByte(std::string *text, uint32_t *sum, uint32_t byte) {
  char pair[3];
  snprintf(pair, sizeof pair, "%02X", byte & 0xFF);
  *text += pair;
  *sum += byte & 0xFF;
}

void putRecord(std::string *text, uint32_t address, uint32_t type, const uint8_t *bytes,
               size_t count) {
  uint32_t sum = 0;
  *text += ':';
  putByte(text, &sum, static_cast<uint32_t>(count));
  putByte(text, &sum, address >> 8);
  putByte(text, &sum, address);
  putByte(text, &sum, type);
  for (size_t i = 0; i < count; ++i)
    putByte(text, &sum, bytes[i]);
  putByte(text, &sum, 0x100 - (sum & 0xFF));
  *text += '\n';
}

// Each record after the linear address record of its upper 16 bits; one
// that runs past 64 KiB goes on past it, as standard Intel HEX reads it.
std::string groupText(const GroupInput &input) {
  std::string text;
  for (const GroupRecord &record : input.records) {
    uint8_t upper[2] = {static_cast<uint8_t>(record.address >> 24),
                        static_cast<uint8_t>(record.address >> 16)};
    putRecord(&text, 0, 4, upper, 2);
    putRecord(&text, static_cast<uint32_t>(record.address & 0xFFFF), 0, record.bytes.data(),
              record.bytes.size());
  }
  return text + ":00000001FF\n";
}

// A group's inputs as the recipe says: the flat block's start, the stretch
// across its end and a page above it, each record new, or an earlier
// input's again, as it was or with one byte changed.
std::vector<GroupInput> groupRecipe(Recipe *r, uint32_t *origin, uint8_t *fill) {
  static constexpr uint64_t REGIONS[] = {0x0, 0x1F800, 0x30000};
  size_t count = 2 + take(r) % 3;
  *fill = (take(r) & 1) != 0 ? 0xFF : 0x00;
  *origin = take(r) % 4 == 0 ? 0x800 : 0;
  std::vector<GroupInput> inputs;
  std::vector<GroupRecord> earlier;
  for (size_t i = 0; i < count; ++i) {
    GroupInput input;
    char name[32];
    snprintf(name, sizeof name, "g%zu.hex", i);
    input.name = name;
    input.crop = {};
    size_t records = 1 + take(r) % 4;
    for (size_t k = 0; k < records; ++k) {
      uint8_t how = take(r) % 4;
      GroupRecord record;
      if (!earlier.empty() && how < 2) {
        record = earlier[take(r) % earlier.size()];
        if (how == 1) record.bytes[take(r) % record.bytes.size()] ^= 1 + take(r) % 255;
      } else {
        uint64_t region = REGIONS[take(r) % 3];
        record.address = region + ((uint64_t{take(r)} << 5 | take(r) % 32) & 0x1FFF);
        size_t n = 1 + take(r) % 24;
        for (size_t b = 0; b < n; ++b)
          record.bytes.push_back(take(r));
      }
      input.records.push_back(record);
    }
    for (const GroupRecord &record : input.records)
      earlier.push_back(record);
    if (take(r) % 4 == 0) {
      // A window around the first record.
      uint64_t low =
          input.records[0].address - std::min<uint64_t>(input.records[0].address, take(r) % 40);
      input.crop = {1, static_cast<uint32_t>(low), static_cast<uint32_t>(low + 1 + take(r) % 64)};
    }
    input.text = groupText(input);
    inputs.push_back(input);
  }
  // The order on the command line.
  for (size_t i = inputs.size(); i > 1; --i)
    std::swap(inputs[i - 1], inputs[take(r) % i]);
  return inputs;
}

// What the plain model says of a group: each address's byte and first
// storer, the members' stretches or windows, and the refusal, if any.
struct GroupModel {
  std::map<uint64_t, std::pair<uint8_t, size_t>> stored;
  std::vector<std::pair<uint64_t, uint64_t>> spans; // each member's, from < to when held
  std::string refusal;
  uint64_t low = UINT64_MAX, high = 0;
};

GroupModel groupModel(const std::vector<GroupInput> &inputs, uint32_t origin) {
  GroupModel g;
  char line[256];
  for (size_t i = 0; i < inputs.size(); ++i) {
    const GroupInput &input = inputs[i];
    Model m = intelModel(reinterpret_cast<const uint8_t *>(input.text.data()), input.text.size());
    uint64_t from = input.crop.set ? input.crop.low : m.start;
    uint64_t to = input.crop.set ? input.crop.high : m.end;
    if (from < to && from < origin) {
      snprintf(line, sizeof line, "input %s stores 0x%x, below --origin 0x%x\n", input.name.c_str(),
               static_cast<unsigned>(from), origin);
      g.refusal = line;
      return g;
    }
    // In address order, so that the first difference is the lowest.
    for (const auto &[address, byte] : m.stored) {
      if (address < from || address >= to) continue;
      auto known = g.stored.find(address);
      if (known == g.stored.end()) continue;
      if (known->second.first == byte) continue;
      snprintf(line, sizeof line, "input %s stores 0x%02x at 0x%x, where %s stored 0x%02x\n",
               input.name.c_str(), byte, static_cast<unsigned>(address),
               inputs[known->second.second].name.c_str(), known->second.first);
      g.refusal = line;
      return g;
    }
    for (const auto &[address, byte] : m.stored)
      if (address >= from && address < to) g.stored.insert({address, {byte, i}});
    g.spans.push_back({from, to});
    if (from < to) {
      g.low = std::min(g.low, from);
      g.high = std::max(g.high, to);
    }
  }
  return g;
}

// The model's pieces: between two points where a stretch or window begins
// or ends, or an address was stored, the owner stays the same.
std::vector<Piece> modelPieces(const GroupModel &g, const std::vector<GroupInput> &inputs) {
  std::vector<uint64_t> points = {g.low, g.high};
  for (const auto &[from, to] : g.spans)
    if (from < to) points.insert(points.end(), {from, to});
  for (const auto &[address, stored] : g.stored)
    points.insert(points.end(), {address, address + 1});
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  std::vector<Piece> pieces;
  int64_t lastOwner = -2;
  for (size_t k = 0; k + 1 < points.size(); ++k) {
    uint64_t from = points[k], to = points[k + 1];
    if (from < g.low || to > g.high) continue;
    auto stored = g.stored.find(from);
    int64_t owner = -1;
    if (stored != g.stored.end()) {
      owner = static_cast<int64_t>(stored->second.second);
    } else {
      for (size_t i = 0; i < g.spans.size() && owner < 0; ++i)
        if (g.spans[i].first <= from && from < g.spans[i].second) owner = static_cast<int64_t>(i);
    }
    if (owner != lastOwner) {
      Piece p = {};
      p.offset = static_cast<int64_t>(from - g.low);
      p.kind = owner < 0 ? PieceKind::Gap : PieceKind::Intel;
      p.input = owner < 0 ? nullptr : inputs[static_cast<size_t>(owner)].name.c_str();
      p.byAddress = owner >= 0;
      p.address = p.low = owner < 0 ? 0 : from;
      pieces.push_back(p);
      lastOwner = owner;
    }
    Piece &p = pieces.back();
    p.length += static_cast<int64_t>(to - from);
    if (owner >= 0) p.high = to;
    if (stored != g.stored.end()) p.stored += static_cast<int64_t>(to - from);
  }
  return pieces;
}

// The group's run: each input converted into the group, then its bytes and
// pieces. Returns the messages, and the bytes when no input was refused.
struct GroupRun {
  std::string messages;
  std::string bytes;
  bool refused;
};

GroupRun runGroup(const std::vector<GroupInput> &inputs, uint32_t origin, uint8_t fill,
                  const GroupModel *model) {
  static Group group;
  Rig &r = rig();
  OutFile out;
  freshRun(r, &out);
  groupBegin(&group, origin, fill);
  ReadContext context = {0, fill, nullptr, FUZZ_GUARD};
  GroupRun run = {};
  for (const GroupInput &input : inputs) {
    InputSpec given = {};
    given.name = input.name.c_str();
    given.format = Format::Intel;
    given.crop = input.crop;
    given.place = Placement::Address;
    InFile in;
    inMemory(&in, reinterpret_cast<const uint8_t *>(input.text.data()), input.text.size());
    RecordsOutcome outcome =
        convertRecords(&in, &out, &given, &context, &space, nullptr, false, &group);
    if (outcome.failed || outcome.appended != 0) fail("a group's input failed or was appended");
    if (outcome.refused) {
      run.refused = true;
      break;
    }
  }
  if (!run.refused && groupHolds(&group)) {
    if (!groupEmit(&group, &out)) fail("the group could not be written");
    Pieces pieces = {};
    if (!groupPieces(&group, 0, &pieces, nullptr)) fail("the group's pieces could not be made");
    std::vector<Piece> want = modelPieces(*model, inputs);
    if (pieces.count != want.size()) fail("the group's pieces differ from the model's in number");
    for (uint32_t i = 0; i < pieces.count; ++i) {
      const Piece &a = pieces.items[i], &b = want[i];
      bool same = a.offset == b.offset && a.length == b.length && a.kind == b.kind &&
                  a.byAddress == b.byAddress && a.stored == b.stored &&
                  (a.input == nullptr) == (b.input == nullptr) &&
                  (a.input == nullptr || strcmp(a.input, b.input) == 0) &&
                  (a.kind == PieceKind::Gap ||
                   (a.address == b.address && a.low == b.low && a.high == b.high));
      if (!same) fail("a piece of the group differs from the model's");
    }
    piecesFree(&pieces);
    // Memory follows the data: a page of bytes or of owners only where some
    // input stored.
    for (const PageTable *table : {&group.image.pages, &group.owners}) {
      for (uint32_t i = 0; i < table->count; ++i) {
        uint64_t page = uint64_t{table->slots[table->used[i]].number} << PAGE_BITS;
        auto stored = model->stored.lower_bound(page);
        if (stored == model->stored.end() || stored->first >= page + PAGE_ADDRESSES)
          fail("the group holds a page where no input stored");
      }
    }
  }
  fflush(stdout);
  run.messages = readAll(r.stdoutFd);
  run.bytes = readAll(r.outFd);
  if (out.failed) fail("the group's output failed");
  return run;
}

void checkGroup(const uint8_t *data, size_t size) {
  Recipe recipe = {data, size, 0};
  uint32_t origin;
  uint8_t fill;
  std::vector<GroupInput> inputs = groupRecipe(&recipe, &origin, &fill);
  GroupModel model = groupModel(inputs, origin);
  GroupRun got = runGroup(inputs, origin, fill, &model);
  if (got.messages != model.refusal) fail("the group's messages differ from the model's");
  if (got.refused != !model.refusal.empty()) fail("the group's refusal differs from the model's");
  if (got.refused) return;
  uint64_t span = model.high > model.low ? model.high - model.low : 0;
  if (got.bytes.size() != span) fail("the group's size is not its span");
  size_t others = 0;
  for (char c : got.bytes)
    others += static_cast<uint8_t>(c) != fill;
  size_t stored = 0;
  for (const auto &[address, byte] : model.stored) {
    if (static_cast<uint8_t>(got.bytes[address - model.low]) != byte.first)
      fail("a byte of the group differs from the model's");
    stored += byte.first != fill;
  }
  if (others != stored) fail("a byte of the group that no input stored is not the fill byte");
  // The other way round: the same bytes, whatever the owners.
  std::vector<GroupInput> reversed(inputs.rbegin(), inputs.rend());
  GroupModel reversedModel = groupModel(reversed, origin);
  if (!reversedModel.refusal.empty()) fail("the model refuses a group the other way round");
  if (runGroup(reversed, origin, fill, &reversedModel).bytes != got.bytes)
    fail("the group taken the other way round gives other bytes");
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

  checkGroup(data, size);
  return 0;
}
