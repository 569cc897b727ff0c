// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Unit tests of the Intel HEX reader and the substitution records, fed from
// memory, from files read in chunks of every small size, and from files that
// cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#ifdef _WIN32
#include <io.h>
#endif

#include "convert.h"
#include "definitions.h"
#include "hex.h"
#include "image.h"
#include "pages.h"
#include "readers/ihx_reader.h"
#include "readers/raw.h"
#include "readers/srec_reader.h"
#include "strict.h"

namespace {

#ifndef O_BINARY
#define O_BINARY 0
#endif

// A name for a new file in TMPDIR (or TEMP, or /tmp), from `name` with six
// X's that mkstemp replaces; the file is created and closed.
std::string tempFile(const char *name) {
  const char *dir = getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = getenv("TEMP");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  std::string path = std::string(dir) + "/" + name + ".XXXXXX";
  int fd = mkstemp(path.data());
  EXPECT_GE(fd, 0) << path;
  if (fd >= 0) close(fd);
  return path;
}

// An empty file open for reading and writing, gone once closed: tmpfile(),
// except on Windows, where the C runtime's tmpfile names collide between
// test processes run at once.
FILE *scratchFile() {
#ifdef _WIN32
  std::string path = tempFile("corvalith-scratch");
  int fd = open(path.c_str(), O_RDWR | O_BINARY | _O_TEMPORARY);
  return fd < 0 ? nullptr : fdopen(fd, "w+b");
#else
  return tmpfile();
#endif
}

int makePipe(int ends[2]) {
#ifdef _WIN32
  return _pipe(ends, 65536, O_BINARY);
#else
  return pipe(ends);
#endif
}

// Descriptors that open but whose reads fail, each with what it is: a file
// open only for writing, and on POSIX systems a directory (which cannot be
// opened at all on Windows). Every one is closed by closeAll.
struct Unreadable {
  std::string what;
  int fd;
  std::string path; // removed by closeAll
};

std::vector<Unreadable> unreadables() {
  std::vector<Unreadable> found;
  std::string file = tempFile("corvalith-wronly");
  found.push_back({"write-only file", open(file.c_str(), O_WRONLY | O_BINARY), file});
#ifndef _WIN32
  char dir[] = "/tmp/corvalith-dir.XXXXXX";
  if (mkdtemp(dir) != nullptr) found.push_back({"directory", open(dir, O_RDONLY), dir});
#endif
  return found;
}

void closeAll(const std::vector<Unreadable> &list) {
  for (const Unreadable &u : list) {
    if (u.fd >= 0) close(u.fd);
    if (remove(u.path.c_str()) != 0) rmdir(u.path.c_str());
  }
}

struct Converted {
  std::string bytes;   // what was appended to the output
  std::string printed; // standard output
  int count = 0;       // what the converter returned
  uint32_t start = 0, end = 0;
  uint8_t failed = 0;
};

std::string readAll(int fd) {
  std::string bytes;
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    bytes.append(buf, static_cast<size_t>(n));
  return bytes;
}

// Runs the converter on `in` with the given definitions and captures
// everything it produces.
Converted convertStream(InFile *in, const std::vector<ConvertDefinition> &defs, bool verbose,
                        uint8_t fill = 0) {
  FILE *f = scratchFile();
  EXPECT_NE(f, nullptr);
  OutFile out;
  outAdopt(&out, fileno(f), "out.bin");
  static DefinitionIndex index;
  indexDefinitions(&index, defs.data(), static_cast<uint32_t>(defs.size()));
  InputSpec input = {};
  input.name = "in.ihx";
  input.format = Format::Ihx;
  ReadContext context = {static_cast<uint8_t>(verbose), fill, defs.empty() ? nullptr : &index,
                         STRETCH_GUARD};
  static ReadSpace space;
  Image &image = space.image;
  Converted c;
  fflush(stdout);
  testing::internal::CaptureStdout();
  RecordsOutcome outcome = convertRecords(in, &out, &input, &context, &space, nullptr, false);
  c.count = static_cast<int>(outcome.appended);
  c.failed = outcome.failed;
  fflush(stdout);
  c.printed = testing::internal::GetCapturedStdout();
  c.bytes = readAll(fileno(f));
  fclose(f);
  c.start = static_cast<uint32_t>(image.start);
  c.end = static_cast<uint32_t>(image.end);
  return c;
}

Converted convert(const std::string &text, const std::vector<ConvertDefinition> &defs = {},
                  bool verbose = false) {
  InFile in;
  inMemory(&in, text.data(), text.size());
  return convertStream(&in, defs, verbose);
}

std::string hexBytes(const std::string &bytes) {
  std::string text;
  char two[4];
  for (unsigned char b : bytes) {
    snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}

struct ReaderCase {
  const char *what;
  std::string text;
  std::string bytes; // appended bytes, as hexadecimal text
  uint32_t start, end;
  std::string printed; // not verbose
};

const std::vector<ReaderCase> &readerCases() {
  static const std::vector<ReaderCase> cases = {
      {"three data bytes, then end of file", ":03001000010203E7\n:00000001FF\n", "010203", 0x10,
       0x13, ""},
      {"gap between records is zero", ":0100000011EE\n:0101000022DC\n",
       "11" + std::string(0xFF * 2, '0') + "22", 0, 0x101, ""},
      {"later overlapping record wins", ":0400000011111111BB\n:0200020022220000\n", "11112222", 0,
       4, ""},
      {"records out of order", ":0100050055A5\n:0100000044BB\n", "440000000055", 0, 6, ""},
      {"data after the end-of-file record is kept", ":00000001FF\n:0100030077\n", "77", 3, 4, ""},
      {"type 1 never widens", ":0100100011\n:10800001\n", "11", 0x10, 0x11, ""},
      {"type 5 widens without storing", ":0400000500000000F7\n:0100060066\n",
       "000000000000"
       "66",
       0, 7, ""},
      {"lower-case digits", ":02000000abcdXX\n", "abcd", 0, 2, ""},
      {"text between records, CRLF, no final newline",
       "junk\r\n\r\n; comment x:0100000041\r\nmore:0100010042", "4142", 0, 2, ""},
      {"non-hex digits read as 0", ":02000000G1Z2\n", "0102", 0, 2, ""},
      {"cut after two of three data bytes", ":030000000102", "010200", 0, 3, "eof"},
      {"cut in the count", ":0", "", 0xFFFF, 0, "eof"},
      {"cut after count and address", ":030000", "", 0xFFFF, 0, "eof"},
      {"cut after the type", ":02000000", "0000", 0, 2, "eof"},
      {"last data digit alone reads as high digit", ":0200000041F", "41f0", 0, 2, ""},
      {"cut in the checksum prints nothing", ":010000004", "40", 0, 1, ""},
      {"ends in a checksum", ":0100000041B", "41", 0, 1, ""},
      {"count 0 widens to its address", ":1000000000112233445566778899AABBCCDDEEFF\n:00010000\n",
       "00112233445566778899aabbccddeeff" + std::string(0xF0 * 2, '0'), 0, 0x100, ""},
      {"empty file", "", "", 0xFFFF, 0, ""},
      {"only an end-of-file record", ":00000001FF\n", "", 0xFFFF, 0, ""},
      {"data past 0xFFFF is kept", ":04FFFE00AABBCCDD00\n", "aabbccdd", 0xFFFE, 0x10002, ""},
      {"a 1 MB line without a mark", std::string(1 << 20, 'x') + "\n:0100000099\n", "99", 0, 1, ""},
      {"NUL bytes and junk around a record",
       std::string("\0\xff\x80:", 4) + "01000000AB" + std::string("\0\0", 2), "ab", 0, 1, ""},
  };
  return cases;
}

TEST(Reader, RecordTable) {
  for (const ReaderCase &c : readerCases()) {
    SCOPED_TRACE(c.what);
    Converted r = convert(c.text);
    EXPECT_EQ(hexBytes(r.bytes), c.bytes);
    EXPECT_EQ(r.count, static_cast<int>(r.bytes.size()));
    EXPECT_EQ(r.start, c.start);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(r.printed, c.printed);
    EXPECT_EQ(r.failed, 0);
  }
}

TEST(Reader, VerboseReportsTheStretch) {
  EXPECT_EQ(convert(":03001000010203E7\n", {}, true).printed, "(0010:0013)\n");
  EXPECT_EQ(convert(":00000001FF\n", {}, true).printed, "(ffff:0000)\n");
  EXPECT_EQ(convert(":030000000102", {}, true).printed, "eof(0000:0003)\n");
}

TEST(Reader, FullRecordAtTheTopReachesPastTheImage) {
  // 255 bytes from 0xFFFF: the last one lands at 0x100FD, the stretch ends at 0x100FE.
  std::string text = ":FFFFFF00";
  for (int i = 0; i < 255; ++i) {
    char two[3];
    snprintf(two, sizeof two, "%02X", i);
    text += two;
  }
  Converted r = convert(text + "00\n:0100000001\n", {}, true);
  EXPECT_EQ(r.printed, "(0000:100fe)\n");
  ASSERT_EQ(r.bytes.size(), 0x100FEu);
  EXPECT_EQ(static_cast<unsigned char>(r.bytes[0]), 0x01);
  EXPECT_EQ(static_cast<unsigned char>(r.bytes[0xFFFF]), 0x00);
  EXPECT_EQ(static_cast<unsigned char>(r.bytes[0x100FD]), 0xFE);
}

TEST(Reader, Aton) {
  const std::string digits = "0123456789ABCDEFabcdef";
  const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                        11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < digits.size(); ++i)
    EXPECT_EQ(aton(digits[i]), values[i]) << digits[i];
  for (int c : {int{'G'}, int{'g'}, int{' '}, int{':'}, 0, 0xFF, -1})
    EXPECT_EQ(aton(c), 0) << c;
}

struct SubstitutionCase {
  const char *what;
  std::string text;
  std::vector<ConvertDefinition> defs;
  std::string bytes; // appended bytes, as hexadecimal text
  std::string echo;  // verbose report, up to the stretch
};

const std::vector<SubstitutionCase> &substitutionCases() {
  static const std::vector<SubstitutionCase> cases = {
      {"text padded with zeros",
       ":08000002VER\n",
       {{"VER", "V1.2"}},
       "56312e3200000000",
       "[VER]->[V1.2], "},
      {"text cut at the count, no terminator",
       ":03000002VER\n",
       {{"VER", "ABCDEF"}},
       "414243",
       "[VER]->[ABC], "},
      {"text of count 0", ":00000002VER\n", {{"VER", "x"}}, "", "[VER]->[], "},
      {"text may hold '=' and '%'", ":04000002T\n", {{"T", "a=%s"}}, "613d2573", "[T]->[a=%s], "},
      {"byte 5A", ":01000003B\n", {{"B", "5A"}}, "5a", "[B]->[5a], "},
      {"byte 10", ":01000003B\n", {{"B", "10"}}, "10", "[B]->[10], "},
      {"byte A0", ":01000003B\n", {{"B", "A0"}}, "a0", "[B]->[a0], "},
      {"byte ff", ":01000003B\n", {{"B", "ff"}}, "ff", "[B]->[ff], "},
      {"byte of one digit", ":01000003B\n", {{"B", "5"}}, "50", "[B]->[50], "},
      {"byte of no digit", ":01000003B\n", {{"B", ""}}, "00", "[B]->[00], "},
      {"byte with a non-hex digit", ":01000003B\n", {{"B", "G5"}}, "05", "[B]->[05], "},
      {"word low byte first",
       ":02010004W\n:0100000000\n",
       {{"W", "12AB"}},
       std::string(0x100 * 2, '0') + "ab12",
       "[W]->[12ab], "},
      {"word of three digits", ":02000004W\n", {{"W", "123"}}, "3012", "[W]->[1230], "},
      {"word of one digit", ":02000004W\n", {{"W", "1"}}, "0010", "[W]->[1000], "},
      {"word of no digit", ":02000004W\n", {{"W", ""}}, "0000", "[W]->[0000], "},
      {"first of two equal names", ":01000003B\n", {{"B", "11"}, {"B", "22"}}, "11", "[B]->[11], "},
      {"names are case-sensitive", ":01000003serial\n", {{"SERIAL", "11"}}, "00", ""},
      {"undefined name still widens", ":02000004NOPE\n:0100040044\n", {}, "0000000044", ""},
      {"checksum right after the name is part of it",
       ":01000003SERIAL3C\n",
       {{"SERIAL", "11"}, {"SERIAL3C", "22"}},
       "22",
       "[SERIAL3C]->[22], "},
      {"empty name", ":01000003 SERIAL\n", {{"SERIAL", "11"}, {"", "7F"}}, "7f", "[]->[7f], "},
      {"name ended by the end of the file", ":01000003B", {{"B", "42"}}, "42", "[B]->[42], "},
      {"extended linear address record",
       ":020000040000FA\n:0101000011\n",
       {},
       "0000" + std::string(0xFE * 2, '0') + "11",
       ""},
      {"data then substitution: substitution wins",
       ":0200000011112C\n:01000003B\n",
       {{"B", "99"}},
       "9911",
       "[B]->[99], "},
      {"substitution then data: data wins",
       ":01000003B\n:0100000077\n",
       {{"B", "99"}},
       "77",
       "[B]->[99], "},
      {"text past 0xFFFF", ":04FFFE02T\n", {{"T", "ABCD"}}, "41424344", "[T]->[ABCD], "},
      {"word at 0xFFFF", ":02FFFF04W\n", {{"W", "1234"}}, "3412", "[W]->[1234], "},
  };
  return cases;
}

TEST(Substitution, RecordTable) {
  for (const SubstitutionCase &c : substitutionCases()) {
    SCOPED_TRACE(c.what);
    Converted r = convert(c.text, c.defs, true);
    EXPECT_EQ(hexBytes(r.bytes), c.bytes);
    char stretch[32];
    snprintf(stretch, sizeof stretch, "(%04x:%04x)\n", r.start, r.end);
    EXPECT_EQ(r.printed, c.echo + stretch);
    EXPECT_EQ(convert(c.text, c.defs, false).printed, "");
  }
}

TEST(Substitution, NameIsCutAfter255CharactersWithoutConsumingMore) {
  const std::string name255(255, 'N');
  // The 256th character is not read, so a ":" right after 255 name
  // characters starts the next record...
  Converted r = convert(":01000003" + name255 + ":0100010042", {{name255, "11"}}, true);
  EXPECT_EQ(hexBytes(r.bytes), "1142");
  EXPECT_EQ(r.printed, "[" + name255 + "]->[11], (0000:0002)\n");
  // ...and a longer name is looked up by its first 255 characters.
  r = convert(":01000003" + name255 + "XYZ\n", {{name255, "22"}, {name255 + "XYZ", "33"}});
  EXPECT_EQ(hexBytes(r.bytes), "22");
  // A ":" that ends a shorter name is consumed with it.
  r = convert(":01000003B:0100010042", {{"B", "11"}});
  EXPECT_EQ(hexBytes(r.bytes), "11");
}

// The reader keeps READER_LOOKAHEAD characters past each ":" in its chunk,
// moving the rest of a chunk to its front and reading more behind it. Where a
// record stands against a chunk's end, or the input ends, must not change the
// result.
TEST(Reader, ChunkBoundariesDoNotChangeTheResult) {
  std::string file = tempFile("corvalith-reader");
  const char *path = file.c_str();
  auto check = [&](const std::string &text, const std::vector<ConvertDefinition> &defs) {
    Converted whole = convert(text, defs, true);
    for (size_t cap : {2 * READER_LOOKAHEAD, 2 * READER_LOOKAHEAD + 7}) {
      // Text outside a record moves the records against the chunk's end.
      for (size_t shift : {cap - 1, cap - 5, cap - 9, cap - READER_LOOKAHEAD + 3}) {
        SCOPED_TRACE(std::to_string(cap) + " " + std::to_string(shift));
        FILE *f = fopen(path, "wb");
        ASSERT_NE(f, nullptr);
        std::string moved = std::string(shift, ' ') + text;
        fwrite(moved.data(), 1, moved.size(), f);
        fclose(f);
        std::vector<uint8_t> chunk(cap);
        InFile in;
        ASSERT_EQ(inOpen(&in, path, chunk.data(), cap), 0);
        Converted part = convertStream(&in, defs, true);
        inClose(&in);
        EXPECT_EQ(part.bytes, whole.bytes);
        EXPECT_EQ(part.printed, whole.printed);
      }
    }
  };
  for (const ReaderCase &c : readerCases()) {
    SCOPED_TRACE(c.what);
    if (c.text.size() < 100000) check(c.text, {});
  }
  for (const SubstitutionCase &c : substitutionCases()) {
    SCOPED_TRACE(c.what);
    check(c.text, c.defs);
  }
  unlink(path);
}

TEST(Reader, ReadErrorKeepsWhatWasReadAndFails) {
  auto sources = unreadables();
  for (const Unreadable &u : sources) {
    SCOPED_TRACE(u.what);
    ASSERT_GE(u.fd, 0);
    uint8_t chunk[2 * READER_LOOKAHEAD];
    InFile in;
    inMemory(&in, "", 0);
    in.fd = u.fd;
    in.chunk = chunk;
    in.cap = sizeof chunk;
    Converted r = convertStream(&in, {}, true);
    EXPECT_EQ(r.printed, "cannot read input file: in.ihx\n(ffff:0000)\n");
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.bytes, "");
  }
  closeAll(sources);
}

TEST(Converter, InputThatCannotBeOpened) {
  FILE *f = scratchFile();
  OutFile out;
  outAdopt(&out, fileno(f), "out.bin");
  InputSpec input = {};
  input.name = "/nonexistent/x.ihx";
  input.format = Format::Ihx;
  ReadContext context = {1, 0, nullptr, STRETCH_GUARD};
  static ReadSpace space;
  testing::internal::CaptureStdout();
  RecordsOutcome outcome = appendRecords(&out, &input, &context, &space, nullptr, false);
  int64_t count = outcome.appended;
  uint8_t failed = outcome.failed;
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "importing ihx: /nonexistent/x.ihx, cannot open input file\n"
            "cannot open input file: /nonexistent/x.ihx\n");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(readAll(fileno(f)), "");
  fclose(f);
}

TEST(Output, WriteErrorIsReportedOnce) {
  // A full device, where the system has one, and a file open only for
  // reading, whose writes fail everywhere.
  std::string file = tempFile("corvalith-rdonly");
  std::vector<std::pair<std::string, int>> sinks = {
      {file, open(file.c_str(), O_RDONLY | O_BINARY)}};
#ifndef _WIN32
  sinks.push_back({"/dev/full", open("/dev/full", O_WRONLY)});
#endif
  for (const auto &[name, fd] : sinks) {
    SCOPED_TRACE(name);
    ASSERT_GE(fd, 0);
    OutFile out;
    outAdopt(&out, fd, name.c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(outWrite(&out, "ab", 2), 1);
    EXPECT_EQ(outZeros(&out, 10), 1);
    EXPECT_EQ(outClose(&out), 1);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cannot write output file:" + name + "\n");
  }
  remove(file.c_str());
}

TEST(Output, ZerosExtendARegularFileAndFillAPipe) {
  FILE *f = scratchFile();
  OutFile out;
  outAdopt(&out, fileno(f), "out.bin");
  ASSERT_EQ(outWrite(&out, "ab", 2), 0);
  ASSERT_EQ(outZeros(&out, 5), 0);
  ASSERT_EQ(outWrite(&out, "c", 1), 0);
  EXPECT_EQ(readAll(fileno(f)), std::string("ab\0\0\0\0\0c", 8));
  fclose(f);

  int p[2];
  ASSERT_EQ(makePipe(p), 0);
  OutFile pipeOut;
  outAdopt(&pipeOut, p[1], "pipe");
  ASSERT_EQ(outZeros(&pipeOut, 1000), 0);
  close(p[1]);
  EXPECT_EQ(readAll(p[0]), std::string(1000, '\0'));
  close(p[0]);
}

TEST(Output, CopyFromRegularFilePipeAndUnreadable) {
  const std::string data("raw\0bytes\xff", 10);
  FILE *src = scratchFile();
  fwrite(data.data(), 1, data.size(), src);
  fflush(src);
  lseek(fileno(src), 0, SEEK_SET);
  FILE *dst = scratchFile();
  OutFile out;
  outAdopt(&out, fileno(dst), "out.bin");
  int64_t copied = -1;
  EXPECT_EQ(rawCopy(&out, fileno(src), nullptr, nullptr, &copied), CopyEnd::Copied);
  EXPECT_EQ(copied, static_cast<int64_t>(data.size()));

  int p[2];
  ASSERT_EQ(makePipe(p), 0);
  ASSERT_EQ(write(p[1], "pipe", 4), 4);
  close(p[1]);
  EXPECT_EQ(rawCopy(&out, p[0], nullptr, nullptr, &copied), CopyEnd::Copied);
  EXPECT_EQ(copied, 4);
  close(p[0]);
  EXPECT_EQ(readAll(fileno(dst)), data + "pipe");

  auto sources = unreadables();
  for (const Unreadable &u : sources) {
    SCOPED_TRACE(u.what);
    EXPECT_EQ(rawCopy(&out, u.fd, nullptr, nullptr, &copied), CopyEnd::InputFailed);
    EXPECT_EQ(copied, 0);
  }
  closeAll(sources);
  fclose(src);
  fclose(dst);
}

// A fill byte stands in the image wherever no record stored one: gaps, the
// bytes after a short text value stay 0x00, an undefined field keeps the
// fill or what an earlier record stored. The image the tool keeps across
// inputs is blank again afterwards, also when the next input has another
// fill byte.
TEST(Reader, FillByteStandsWhereNoRecordStored) {
  const std::string text = ":01000000AA\n:01000300BB\n:04000402VER\n:02000804NONE\n"
                           ":02000A0011220\n:02000A04NONE\n";
  const std::vector<ConvertDefinition> defs = {{"VER", "V"}};
  for (uint8_t fill : {0xFF, 0x5A, 0x00}) {
    SCOPED_TRACE(static_cast<int>(fill));
    InFile in;
    inMemory(&in, text.data(), text.size());
    Converted r = convertStream(&in, defs, false, fill);
    EXPECT_EQ(r.count, 12);
    const char f8 = static_cast<char>(fill);
    EXPECT_EQ(r.bytes, std::string({'\xaa', f8, f8, '\xbb', 'V', 0, 0, 0, f8, f8, '\x11', '\x22'}));
  }
  // The next input finds the image blank again, with its own fill byte.
  InFile in;
  inMemory(&in, ":01000F0011\n", 12);
  Converted r = convertStream(&in, {}, false, 0x00);
  EXPECT_EQ(r.bytes, std::string(1, '\x11'));
  const std::string gap = ":0100000011\n:01100000EE\n";
  inMemory(&in, gap.data(), gap.size());
  r = convertStream(&in, {}, false, 0x33);
  std::string want(1, '\x11');
  want.append(0xFFF, '\x33');
  want += '\xee';
  EXPECT_EQ(r.bytes, want);
}

TEST(Output, FillWritesItsByteOverOldBytesAndIntoAPipe) {
  FILE *f = scratchFile();
  ASSERT_EQ(fwrite("0123456789", 1, 10, f), 10u);
  fflush(f);
  lseek(fileno(f), 0, SEEK_SET);
  OutFile out;
  outAdopt(&out, fileno(f), "out.bin");
  ASSERT_EQ(outWrite(&out, "a", 1), 0);
  ASSERT_EQ(outFill(&out, 0xFF, 3), 0);
  // Longer than one block of the fill, and a byte change in between.
  const int64_t longer = 1100 * 1024;
  ASSERT_EQ(outFill(&out, 0x55, longer), 0);
  ASSERT_EQ(outFill(&out, 0xFF, 2), 0);
  ASSERT_EQ(outFill(&out, 0x00, 2), 0);
  std::string got = readAll(fileno(f));
  fclose(f);
  ASSERT_EQ(got.size(), static_cast<size_t>(1 + 3 + longer + 2 + 2));
  EXPECT_TRUE(got ==
              "a\xff\xff\xff" + std::string(longer, '\x55') + "\xff\xff" + std::string(2, '\0'));

  int p[2];
  ASSERT_EQ(makePipe(p), 0);
  OutFile pipeOut;
  outAdopt(&pipeOut, p[1], "pipe");
  ASSERT_EQ(outFill(&pipeOut, 0xA5, 1000), 0);
  close(p[1]);
  EXPECT_EQ(readAll(p[0]), std::string(1000, '\xa5'));
  close(p[0]);
}

// An allocator whose allocations fail from a given one on.
int allocationsLeft;
void *failingAllocate(size_t size) {
  if (allocationsLeft <= 0) return nullptr;
  --allocationsLeft;
  return malloc(size);
}

// Once memory runs out, whether for a page or for the slots that find the
// pages, the table says so and stays whole: every page it made is found
// again with its bytes, and nothing is written through a null pointer.
TEST(Pages, AFailedAllocationLeavesTheTableWhole) {
  for (int n = 0; n < 12; ++n) {
    SCOPED_TRACE(n);
    PageTable table = pagesOf(64);
    table.allocate = failingAllocate;
    allocationsLeft = n;
    std::vector<uint32_t> made;
    for (uint32_t page = 0; page < 100; ++page) {
      bool fresh;
      auto bytes = static_cast<uint8_t *>(pageMake(&table, page * 7919, &fresh));
      if (bytes == nullptr) continue;
      if (fresh) memset(bytes, static_cast<int>(page), 64);
      made.push_back(page);
    }
    EXPECT_TRUE(table.failed);
    EXPECT_EQ(table.count, made.size());
    for (uint32_t page : made) {
      auto bytes = static_cast<const uint8_t *>(pageFind(&table, page * 7919));
      ASSERT_NE(bytes, nullptr) << page;
      EXPECT_EQ(bytes[63], static_cast<uint8_t>(page));
    }
    pagesFree(&table);
  }
}

// Records stored straight into a page stop where the stretch would grow
// wider than the guard, as placement's do: each record widens the stretch,
// and is stored while it is no wider. Records climbing from a page's start
// and falling from its end, in both directions past the guard, as standard
// Intel HEX and as S-records; and within a window (--crop), which keeps what
// lies in it whatever the guard.
TEST(Reading, StoresInAPageKeepTheGuard) {
  constexpr uint64_t GUARD = 0x1000;
  auto run = [](uint32_t first, int32_t step, int records) {
    std::vector<uint32_t> at;
    for (int i = 0; i < records; ++i)
      at.push_back(first + static_cast<uint32_t>(step * i));
    return at;
  };
  struct Case {
    const char *what;
    std::vector<uint32_t> at; // each record's address
    Window crop = {};
  };
  const Case cases[] = {
      {"climbing", run(0x30000, 0x10, 0x101)},
      {"climbing off the grid", run(0x30007, 0x10, 0x102)},
      {"falling", run(0x30FF0, -0x10, 0x102)},
      {"climbing from the flat block", run(0x1F800, 0x10, 0x100)},
      // The guard's end inside a page that a record made, reached by the
      // next: the stretch from 0x30100 may reach 0x31100.
      {"past the guard's end in a page", {0x30100, 0x31000, 0x31010, 0x310F0, 0x310F8, 0x31000}},
      // The same below: from 0x30F10 down to 0x2FF10.
      {"past the guard's start in a page", {0x30F00, 0x2FF10, 0x2FF20, 0x2FF08, 0x2FE00, 0x2FF30}},
      {"a window from inside a record to inside a page",
       run(0x30000, 0x10, 0x30),
       {1, 0x30008, 0x30208}},
      {"a window wider than the guard", run(0x30000, 0x10, 0x200), {1, 0x2F000, 0x40000}},
  };
  static Image image; // zeroed, as imageBegin needs
  for (const Case &c : cases) {
    for (Format format : {Format::Intel, Format::Srec}) {
      SCOPED_TRACE(std::string(c.what) + (format == Format::Srec ? " as S-records" : ""));
      std::string text;
      char line[80];
      uint32_t block = UINT32_MAX;
      for (size_t i = 0; i < c.at.size(); ++i) {
        uint32_t at = c.at[i];
        std::string data;
        for (size_t k = 0; k < 16; ++k) {
          snprintf(line, sizeof line, "%02X", static_cast<unsigned>((i + k) & 0xFF));
          data += line;
        }
        if (format == Format::Srec) {
          snprintf(line, sizeof line, "S214%06X%s00\n", at, data.c_str());
        } else {
          if (at >> 16 != block) {
            block = at >> 16;
            snprintf(line, sizeof line, ":02000004%04X00\n", block);
            text += line;
          }
          snprintf(line, sizeof line, ":10%04X00%s00\n", at & 0xFFFF, data.c_str());
        }
        text += line;
      }
      InputSpec input = {};
      input.name = "g.hex";
      input.format = format;
      input.crop = c.crop;
      ReadContext context = {0, 0, nullptr, GUARD};
      imageRelease(&image);
      imageBegin(&image, 0xEE, UINT64_MAX, 0);
      InFile in;
      inMemory(&in, text.data(), text.size());
      auto none = static_cast<NoObserver *>(nullptr);
      if (format == Format::Srec)
        readSrec(&in, &input, &context, &image, none);
      else
        readIhx(&in, &input, &context, &image, none);
      // Every byte from `base`, somewhat below the lowest record, to past the
      // highest, as the plain model has it: a record widens the stretch, and
      // is stored while the stretch is no wider than the guard; in a window,
      // what lies in it widens the stretch and is stored.
      uint32_t base = *std::min_element(c.at.begin(), c.at.end()) - 0x200;
      std::vector<int> want(0x2600, -1);
      uint64_t low = UINT64_MAX, high = 0;
      for (size_t i = 0; i < c.at.size(); ++i) {
        uint64_t from = c.at[i], to = c.at[i] + 16;
        if (c.crop.set) {
          from = std::max<uint64_t>(from, c.crop.low);
          to = std::min<uint64_t>(to, c.crop.high);
          if (from >= to) continue;
        }
        low = std::min(low, from);
        high = std::max(high, to);
        if (!c.crop.set && high - low > GUARD) continue;
        for (uint64_t a = from; a < to; ++a)
          want[a - base] = static_cast<int>((i + a - c.at[i]) & 0xFF);
      }
      EXPECT_EQ(image.start, low);
      EXPECT_EQ(image.end, high);
      for (uint32_t a = 0; a < want.size(); ++a) {
        int got = imageByte(&image, a + base);
        ASSERT_EQ(got, want[a] < 0 ? 0xEE : want[a]) << std::hex << a + base;
      }
    }
  }
  imageRelease(&image);
  imageFree(&image);
}

// Strict reading of stores above the flat block, with the coverage's
// allocations failing from the n-th on: the run says "out of memory" and
// fails, and the image is still the one a plain reading gives.
TEST(Strict, RunningOutOfMemoryFailsTheInput) {
  std::string text = ":020000040002F8\n";
  for (int i = 0; i < 8; ++i) {
    char line[64];
    int address = i * 0x1000;
    snprintf(line, sizeof line, ":01%04X00%02X%02X\n", address, i,
             (0x100 - ((1 + (address >> 8) + (address & 0xFF) + i) & 0xFF)) & 0xFF);
    text += line;
  }
  text += ":00000001FF\n";
  InputSpec input = {};
  input.name = "p.hex";
  input.format = Format::Intel;
  ReadContext context = {0, 0, nullptr, STRETCH_GUARD};
  for (int n = 0; n < 10; ++n) {
    SCOPED_TRACE(n);
    auto space = static_cast<ReadSpace *>(calloc(1, sizeof(ReadSpace)));
    ASSERT_NE(space, nullptr);
    space->coverage.pages = pagesOf(sizeof(StoredPage));
    space->coverage.linePages = pagesOf(sizeof(LinePage));
    space->coverage.pages.allocate = failingAllocate;
    space->coverage.linePages.allocate = failingAllocate;
    allocationsLeft = n;
    StrictRun strict;
    strictBegin(&strict, nullptr, 0);
    FILE *f = scratchFile();
    OutFile out;
    outAdopt(&out, fileno(f), "out.bin");
    InFile in;
    inMemory(&in, text.data(), text.size());
    fflush(stdout);
    testing::internal::CaptureStdout();
    RecordsOutcome outcome = convertRecords(&in, &out, &input, &context, space, &strict, false);
    fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    bool ranOut = space->coverage.failed != 0;
    EXPECT_EQ(outcome.failed, ranOut);
    EXPECT_EQ(printed.find("out of memory\n") != std::string::npos, ranOut) << printed;
    std::string bytes = readAll(fileno(f));
    ASSERT_EQ(bytes.size(), 0x7001u);
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(bytes[static_cast<size_t>(i) * 0x1000], static_cast<char>(i));
    fclose(f);
    readSpaceFree(space);
    free(space);
  }
}

} // namespace
