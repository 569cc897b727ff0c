// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Fuzz target: arbitrary bytes as the text of one Intel HEX input, converted
// by the same code the tool runs (ihxConvertInPlace, and ihxConvert on a
// fresh image to compare) into an output on a memfd (a temporary file where
// the system has no memfd).
//
// Checks, for every input:
// - the covered stretch lies inside the image, and the call's result is its
//   size;
// - the bytes appended are exactly memory.buffer[start, end);
// - a second conversion of the same bytes appends the same bytes and prints
//   the same messages (nothing carries over from one input to the next);
// - with the fill byte 0xFF, the same bytes, except that those no record
//   stored are 0xFF, and the in-place image is all 0xFF afterwards;
// - reading the input through a file descriptor in small chunks, so that
//   headers, data pairs and names straddle chunk ends, gives the same bytes
//   and the same messages as reading it from memory in one piece;
// - strict reading: reading through the definitions' table and into a copy,
//   as the tool does with --strict, gives the same bytes and messages, and
//   the copy holds exactly the input; the checker then prints only problem
//   lines of the input, and the bytes it follows the reader in storing are
//   the image's, byte for byte; and the reader says the input ended inside a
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

#include "ihxreader.h"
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
  uint32_t start;
  uint32_t end;
  uint8_t cut; // the reader said the input ended inside a record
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

// Converts `in` and checks the stretch against the output. `inPlace` takes
// the tool's own path: one image kept across every input the fuzzer makes,
// which must be all zeros again afterwards.
Outcome convert(InFile *in, bool inPlace = false, uint8_t fill = 0, InCopy *copy = nullptr) {
  Rig &r = rig();
  rewindEmpty(r.outFd);
  fflush(stdout);
  rewindEmpty(r.stdoutFd);
  OutFile out;
  outAdopt(&out, r.outFd, "fuzz.bin");
  ConvertInfo info = {&out, "fuzz.ihx", 1, sizeof DEFS / sizeof DEFS[0], DEFS, 0, fill};
  if (copy != nullptr) info.index = &index();
  static Memory fresh;
  static Memory kept;
  Memory &memory = inPlace ? kept : fresh;
  int result = inPlace ? ihxConvertInPlace(in, &info, &memory) : ihxConvert(in, &info, &memory);
  fflush(stdout);

  Outcome got{readAll(r.outFd), readAll(r.stdoutFd), memory.start, memory.end, info.cut};
  if (out.failed || info.failed) fail("the conversion reported a failure");
  if (got.start > IMAGE_SIZE || got.end > IMAGE_SIZE) fail("stretch outside the image");
  if (got.start > 0xFFFF) fail("stretch starts past the last address");
  uint32_t size = got.end > got.start ? got.end - got.start : 0;
  if (result < 0 || static_cast<uint32_t>(result) != size) fail("result is not the stretch size");
  if (got.bytes.size() != size) fail("output size is not the stretch size");
  if (inPlace) {
    for (uint8_t byte : memory.buffer)
      if (byte != fill) fail("the image kept bytes of the input");
  } else if (size != 0 && memcmp(got.bytes.data(), memory.buffer.data() + got.start, size) != 0) {
    fail("output differs from the image's stretch");
  }
  return got;
}

void expectSame(const Outcome &a, const Outcome &b, const char *what) {
  if (a.start != b.start || a.end != b.end || a.cut != b.cut) fail(what);
  if (a.bytes != b.bytes) fail(what);
  if (a.messages != b.messages) fail(what);
}

Outcome convertChunked(const uint8_t *data, size_t size, size_t chunkSize, InCopy *copy = nullptr) {
  Rig &r = rig();
  rewindEmpty(r.in.fd);
  for (size_t done = 0; done < size;) {
    ssize_t n = write(r.in.fd, data + done, size - done);
    if (n <= 0) fail("cannot fill the input file");
    done += static_cast<size_t>(n);
  }
  static uint8_t chunk[32];
  InFile in;
  if (inOpen(&in, r.in.path.c_str(), chunk, chunkSize) != 0) fail("cannot open the input file");
  in.copy = copy;
  Outcome got = convert(&in, false, 0, copy);
  inClose(&in);
  return got;
}

// Strict reading of the bytes, after the plain conversion `first`.
void checkStrict(const uint8_t *data, size_t size, const Outcome &first) {
  static InCopy copy;
  expectSame(first, convertChunked(data, size, 5 + size % 23, &copy),
             "reading into a copy through the table differs");
  if (copy.failed || copy.size != size || (size != 0 && memcmp(copy.data, data, size) != 0))
    fail("the copy is not the input");
  copy.size = 0;
  size_t stretch = first.messages.rfind('(');
  bool eofPrinted = stretch != std::string::npos && stretch >= 3 &&
                    first.messages.compare(stretch - 3, 3, "eof") == 0;
  if (eofPrinted != (first.cut != 0)) fail("the reader's cut flag is not where it printed eof");

  // The image as the reader leaves it, and the checker beside it.
  static Memory image;
  InFile in;
  inMemory(&in, data, size);
  Rig &r = rig();
  rewindEmpty(r.outFd);
  OutFile out;
  outAdopt(&out, r.outFd, "fuzz.bin");
  ConvertInfo info = {&out, "fuzz.ihx", 0, sizeof DEFS / sizeof DEFS[0], DEFS, 0, 0};
  ihxConvert(&in, &info, &image);
  fflush(stdout);
  rewindEmpty(r.stdoutFd);
  static StrictRun run;
  strictBegin(&run, &index(), sizeof DEFS / sizeof DEFS[0]);
  strictCheckIhx(&run, "fuzz.ihx", data, size, false);
  fflush(stdout);
  std::string problems = readAll(r.stdoutFd);
  if (problems.empty() != (run.failed == 0)) fail("problems printed and the run's state differ");
  size_t lines = 0;
  for (size_t at = 0; at < problems.size(); ++lines) {
    if (problems.compare(at, 9, "fuzz.ihx:") != 0) fail("a line that is not a problem line");
    size_t end = problems.find('\n', at);
    if (end == std::string::npos) fail("an unended problem line");
    at = end + 1;
  }
  if (lines > STRICT_LINES_MAX + 1) fail("more problem lines than the cap");
  // Every store lies within the stretch, or two past it for a word field.
  uint32_t end = image.end + 2 < IMAGE_SIZE ? image.end + 2 : IMAGE_SIZE;
  for (uint32_t a = image.start; a < end; ++a) {
    int stored = strictStoredByte(&run, a);
    if (image.buffer[a] != (stored < 0 ? 0 : stored))
      fail("the checker's stores are not the image");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  InFile in;
  inMemory(&in, data, size);
  Outcome first = convert(&in);
  inMemory(&in, data, size);
  expectSame(first, convert(&in), "a second run differs from the first");
  inMemory(&in, data, size);
  expectSame(first, convert(&in, true), "the tool's in-place image differs");
  expectSame(first, convertChunked(data, size, 1), "reading byte by byte differs");
  expectSame(first, convertChunked(data, size, 3 + size % 29), "reading in chunks differs");
  // With a fill byte, only bytes that no record stored change: from 0x00 to
  // the fill byte. The tool's image, blank with 0xFF afterwards, goes back
  // to zeros for the next input.
  inMemory(&in, data, size);
  Outcome filled = convert(&in, false, 0xFF);
  inMemory(&in, data, size);
  expectSame(filled, convert(&in, true, 0xFF), "the in-place image differs with a fill byte");
  if (filled.start != first.start || filled.end != first.end || filled.messages != first.messages ||
      filled.bytes.size() != first.bytes.size())
    fail("a fill byte changes more than the bytes");
  for (size_t i = 0; i < first.bytes.size(); ++i)
    if (filled.bytes[i] != first.bytes[i] && (first.bytes[i] != 0 || filled.bytes[i] != '\xff'))
      fail("a fill byte shows where a record stored a byte");
  checkStrict(data, size, first);
  return 0;
}
