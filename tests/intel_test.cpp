// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// End-to-end tests of standard Intel HEX reading and the options that come
// with it: --format, --crop and --banks. Each case runs the tool on small
// files and checks its exact messages, its status and the output's bytes, or
// that a failed run leaves the directory as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tool_run.h"

namespace {

using tool::readFile;
using tool::run;
using tool::snapshot;
using tool::TempDir;
using tool::writeFile;

using Files = std::vector<std::pair<std::string, std::string>>;

// A record with its checksum: count, address, type and data bytes.
std::string record(int address, int type, const std::vector<int> &data) {
  // The checksum covers every byte written after the colon, so the address counts as its two
  // halves. The type and the count are added here, and the data bytes join in the loop below.
  int sum = static_cast<int>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  char text[16];
  std::string line = ":";
  // The fixed widths hold while the count and type fit in two hex digits and the address in four.
  // An address above FFFF would print a fifth digit and shift every later field, so callers reach
  // higher addresses through linear() or segment().
  snprintf(text, sizeof text, "%02X%04X%02X", static_cast<int>(data.size()), address, type);
  line += text;
  for (int byte : data) {
    snprintf(text, sizeof text, "%02X", byte);
    line += text;
    sum += byte;
  }
  // The last byte brings the sum of the whole record to 0 modulo 256. For one data byte 02 at
  // address 0001 the sum is 1+0+1+0+2 = 4, which gives FC. The outer mask matters when the low
  // byte of the sum is 0: 0x100 would otherwise print as three digits.
  snprintf(text, sizeof text, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + text;
}

// An extended linear address record (type 04) whose value becomes the upper 16 bits of the
// addresses that follow: linear(1) is :020000040001F9 and sets the base 0x10000. The high byte is
// not masked, so the value must not exceed 0xFFFF.
std::string linear(int upper) {
  return record(0, 4, {upper >> 8, upper & 0xFF});
}

// An extended segment address record (type 02), whose value is multiplied by 16: segment(0x1000)
// is :020000021000EC and sets the base 0x10000, the same as linear(1). The same 0xFFFF limit
// applies.
std::string segment(int paragraph) {
  return record(0, 2, {paragraph >> 8, paragraph & 0xFF});
}

// What record(0, 1, {}) would build: the sum is 1, so the checksum is FF. The cases leave it out,
// or put records after it, where the end of the file is what they test.
const std::string END = ":00000001FF\n";

// One run of the tool and what it must produce. The tables fill it by position, so a new field or
// another order means changing every row.
struct Case {
  const char *what;
  // Name and contents of each input, created in the directory before the run. Line numbers in
  // expected messages count the newlines in these contents, and each record() adds one.
  Files files;
  std::vector<std::string> args; // after -o o.bin
  // Compared whole, so an empty string demands that the tool prints nothing.
  std::string out;
  int status;
  std::string bytes; // the output's bytes when the run succeeds
};

// Runs one case in a directory of its own. Success is judged by the bytes of o.bin, failure by the
// directory being as it was, so a refused case leaves its bytes empty and they are not looked at.
void check(const Case &c) {
  // The cases share the expectations below, so the description in the trace is what tells which
  // row failed.
  SCOPED_TRACE(c.what);
  TempDir dir;
  for (const auto &[name, bytes] : c.files)
    writeFile(dir / name, bytes);
  // Taken once the inputs exist and before the tool starts. A failing run must therefore neither
  // change an input nor leave an o.bin behind, not even a partial one.
  auto before = snapshot(dir.path());
  std::vector<std::string> args = {"-o", "o.bin"};
  // The order within a case's arguments is kept, because options act on the inputs that come after
  // them.
  args.insert(args.end(), c.args.begin(), c.args.end());
  auto r = run(dir.path(), args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
  if (c.status == 0)
    EXPECT_EQ(readFile(dir / "o.bin"), c.bytes);
  else
    EXPECT_EQ(snapshot(dir.path()), before); // nothing touched
}

// Builds a string from byte values 0 to 255. Zero bytes are kept, whereas a string made from a
// plain literal would end at the first one.
std::string bytes(std::initializer_list<int> list) {
  std::string b;
  for (int v : list)
    b += static_cast<char>(v);
  return b;
}

// Where records land when nothing is cropped. Output starts at the lowest stored address, and the
// -v report gives the stretch in lower-case hex with its end excluded. In the first case 0x10000 +
// 0xFFFE = 0x1FFFE, and four bytes end at 0x20002. In the second, AA at 0x10010 comes before 55 at
// 0x10000 in the file, yet the output is 55, fifteen fill bytes, AA: addresses decide the order,
// not the records.
TEST(Intel, Reading) {
  // The refused stretch has a byte at 0 and one at 0x400 << 16 = 0x4000000, so it ends at
  // 0x4000001, one byte more than 64 MiB. The gap in the fill case runs from 1 to 0xFFFF, which is
  // 0xFFFF bytes.
  const std::vector<Case> cases = {
      {"a linear base continues past 64 KiB without wrapping",
       {{"a.hex", linear(1) + record(0xFFFE, 0, {1, 2, 3, 4}) + END}},
       {"-v", "--format=intel", "a.hex"},
       "Generating file: o.bin\nimporting hex: a.hex, (1fffe:20002)\nDone.\n",
       0,
       bytes({1, 2, 3, 4})},
      {"a segment base is 16 times its value",
       {{"a.hex", segment(0x1000) + record(0x0010, 0, {0xAA}) + record(0, 0, {0x55}) + END}},
       {"-v", "--format", "intel", "a.hex"},
       "Generating file: o.bin\nimporting hex: a.hex, (10000:10011)\nDone.\n",
       0,
       bytes({0x55}) + std::string(15, '\0') + bytes({0xAA})},
      {"the last address record of either type wins",
       {{"a.hex", linear(5) + segment(0x0010) + record(0, 0, {7}) + END}},
       {"-v", "--format=intel", "a.hex"},
       "Generating file: o.bin\nimporting hex: a.hex, (0100:0101)\nDone.\n",
       0,
       bytes({7})},
      {"start addresses store nothing and do not widen the stretch",
       {{"a.hex",
         record(0, 3, {0, 0, 1, 0}) + record(0, 5, {0, 0, 2, 0}) + record(0x0200, 0, {9}) + END}},
       {"-v", "--format=intel", "a.hex"},
       "Generating file: o.bin\nimporting hex: a.hex, (0200:0201)\nDone.\n",
       0,
       bytes({9})},
      {"nothing after the end-of-file record is stored",
       {{"a.hex", record(0, 0, {1}) + END + record(1, 0, {2})}},
       {"--format=intel", "a.hex"},
       "",
       0,
       bytes({1})},
      {"an address record of another count and unknown types are passed over",
       {{"a.hex", record(0, 4, {0, 0, 1}) + record(0, 0x0A, {1, 2}) + record(4, 0, {4}) + END}},
       {"-v", "--format=intel", "a.hex"},
       "Generating file: o.bin\nimporting hex: a.hex, (0004:0005)\nDone.\n",
       0,
       bytes({4})},
      {"--format applies to every input after it, raw copies a .ihx as it is",
       {{"a.hex", record(0, 0, {0x41}) + END}, {"b.ihx", "B"}, {"c.bin", "C"}},
       {"--format=intel", "a.hex", "--format=raw", "b.ihx", "--format=auto", "c.bin"},
       "",
       0,
       "ABC"},
      {"ihx reads the classic dialect whatever the name",
       {{"a.hex", ":02000004W\n" + END}},
       {"-d", "W=1234", "--format=ihx", "a.hex"},
       "",
       0,
       bytes({0x34, 0x12})},
      {"-d does not apply to standard Intel HEX: a type 04 is an address",
       {{"a.hex", linear(1) + record(0, 0, {1}) + END}},
       {"-d", "W=1234", "--format=intel", "a.hex"},
       "",
       0,
       bytes({1})},
      {"the fill byte stands in the gaps",
       {{"a.hex", record(0, 0, {1}) + linear(1) + record(0, 0, {2}) + END}},
       {"--fill=FF", "--format=intel", "a.hex"},
       "",
       0,
       bytes({1}) + std::string(0xFFFF, '\xff') + bytes({2})},
      {"a stretch over 64 MiB is refused after the report line",
       {{"a.hex", record(0, 0, {1}) + linear(0x400) + record(0, 0, {2}) + END}, {"t.bin", "T"}},
       {"-v", "--format=intel", "a.hex", "t.bin"},
       "Generating file: o.bin\nimporting hex: a.hex, (0000:4000001)\n"
       "input a.hex spans 0x4000001 bytes (0x0 to 0x4000001): use --crop\n",
       1,
       ""},
      {"a stretch of exactly 64 MiB is not",
       {{"a.hex", record(0, 0, {1}) + linear(0x3FF) + record(0xFFFF, 0, {2}) + END}},
       {"--format=intel", "--crop=3FFFFFF-4000000", "a.hex"},
       "",
       0,
       bytes({2})},
  };
  for (const Case &c : cases)
    check(c);
}

// Both options change which addresses reach the output and where. Unlike --format, which stays in
// force, --crop is used up by one input: the second t.bin on the same command line is copied
// whole.
TEST(Intel, CropAndBanks) {
  // Four bytes at 0 and two at 0x300001. Uncropped, they would span 0x300003 bytes, nearly all of
  // it fill.
  const std::string pic = linear(0) + record(0, 0, {0xEF, 0x00, 0xF0, 0x00}) + linear(0x30) +
                          record(1, 0, {0x22, 0x0F}) + END;
  // One byte each at 0x0100, 0x14000 and 0x24000. The upper 16 bits of the address act as the bank
  // number, and the first byte needs no address record because the base starts at 0.
  const std::string banked = record(0x0100, 0, {0xB0}) + linear(1) + record(0x4000, 0, {0xB1}) +
                             linear(2) + record(0x4000, 0, {0xB2}) + END;
  // A window's end is excluded: --crop=3-7 over bytes at 4 and 5 yields offsets 3, 4, 5 and 6, so
  // 0, 1, 2, 0. With --banks=4000@4000, an address in bank n moves to n * 0x4000 plus its distance
  // from 0x4000, so 0x14000 goes to 0x4000. The byte at 0x0100 stays, which leaves 0x3EFF fill
  // bytes before B1 and 0x3FFF before B2. Address 0x12000 is refused because its low half, 0x2000,
  // is below the window.
  const std::vector<Case> cases = {
      {"a window keeps what lies in it and fills the rest",
       {{"p.hex", pic}},
       {"-v", "--format=intel", "--crop=0-8", "p.hex"},
       "Generating file: o.bin\nimporting hex: p.hex, (0000:0008)\nDone.\n",
       0,
       bytes({0xEF, 0x00, 0xF0, 0x00, 0, 0, 0, 0})},
      {"a window applies to the next input only, with --at",
       {{"p.hex", pic}, {"t.bin", "0123456789"}},
       {"--format=intel", "--crop", "0x300001-0x300003", "--at=2", "p.hex", "--format=raw",
        "--crop=3-5", "t.bin", "t.bin"},
       "",
       0,
       std::string(2, '\0') + bytes({0x22, 0x0F}) + "34" + "0123456789"},
      {"a raw input's window is its file offsets, filled past its end",
       {{"t.bin", "0123"}},
       {"--fill=EE", "--crop=2-6", "t.bin"},
       "",
       0,
       "23\xee\xee"},
      {"a classic input's window",
       {{"a.ihx", record(4, 0, {1, 2})}},
       {"--crop=3-7", "a.ihx"},
       "",
       0,
       bytes({0, 1, 2, 0})},
      {"banks of 0x4000 at 0x4000: bank 2's 0x24000 lands at 0x8000",
       {{"g.hex", banked}},
       {"-v", "--banks=4000@4000", "--format=intel", "g.hex"},
       "Generating file: o.bin\nimporting hex: g.hex, (0100:8001)\n"
       "banks of 0x4000 at 0x4000: 3 banks\nDone.\n",
       0,
       bytes({0xB0}) + std::string(0x3EFF, '\0') + bytes({0xB1}) + std::string(0x3FFF, '\0') +
           bytes({0xB2})},
      {"an address outside the bank window stops assembly",
       {{"g.hex", linear(1) + record(0x2000, 0, {1}) + END}, {"t.bin", "T"}},
       {"-v", "--banks=4000@4000", "--format=intel", "g.hex", "t.bin"},
       "Generating file: o.bin\nimporting hex: g.hex, (0000:0000)\n"
       "banks of 0x4000 at 0x4000: 1 banks\n"
       "input g.hex: address 0x12000 lies outside the bank window\n",
       1,
       ""},
  };
  for (const Case &c : cases)
    check(c);
}

// Options that are well formed but have no input after them, or the wrong kind, and then spellings
// that must be accepted. An a.hex earlier on the line does not count as the input of a later
// option.
TEST(Intel, OptionValues) {
  struct Line {
    std::vector<std::string> args;
    std::string out;
  };
  // Values that are refused as they are read are rows of cli_test's long
  // options' table; these are refused for what follows them.
  const std::vector<Line> refused = {
      {{"a.hex", "--format=intel"}, "--format without an input\n"},
      {{"a.hex", "--crop=0-4"}, "--crop without an input\n"},
      {{"--format=intel", "a.hex", "--banks=4000@4000"}, "--banks without an input\n"},
      {{"--banks=4000@4000", "a.hex"}, "--banks needs an intel or srec input: a.hex\n"},
      {{"--banks=4000@4000", "--format=ihx", "a.hex"},
       "--banks needs an intel or srec input: a.hex\n"},
  };
  for (const Line &c : refused) {
    SCOPED_TRACE(c.out);
    TempDir dir;
    writeFile(dir / "a.hex", record(0, 0, {1}) + END);
    auto r = tool::runRefused(dir.path(), c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
    // This stands in for the directory comparison that check() makes, since these runs do not go
    // through it.
    EXPECT_TRUE(r.unchanged);
  }
  // Accepted spellings.
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"--crop=0x0-0X1", "--format=intel", "a.hex"},
           {"--crop", "00000000-00000001", "--format=intel", "a.hex"},
           {"--banks=C000@0", "--format=intel", "a.hex"},
           {"--format", "auto", "--format=intel", "a.hex"}}) {
    // Every spelling must give the same single byte: hex prefixes in either case, leading zeros, a
    // bank window starting at 0, and a second --format that replaces the first before any input is
    // read.
    TempDir dir;
    writeFile(dir / "a.hex", record(0, 0, {1}) + END);
    std::vector<std::string> all = {"-o", "o.bin"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = run(dir.path(), all);
    // No trace is set in this loop, so the first argument is added to the message to identify the
    // spelling.
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(readFile(dir / "o.bin"), bytes({1})) << args[0];
  }
}

// `n` records of `size` bytes, one after another from `address`, each byte
// the low seven bits of its address.
std::string records(int address, int n, int size) {
  // No address record is written, so the whole run must stay below 0x10000. Keeping the bytes to
  // 0x7F or less means that the 0xEE used by the overwriting records differs from whatever was
  // stored before.
  std::string text;
  for (int k = 0; k < n; ++k, address += size) {
    std::vector<int> data;
    for (int i = 0; i < size; ++i)
      data.push_back((address + i) & 0x7F);
    text += record(address, 0, data);
  }
  return text;
}

// What --strict reports, each problem with its input and, where there is one, its line. Any
// problem makes the run fail with nothing written, including records that a plain run passes over,
// such as unknown types.
TEST(Intel, StrictProblems) {
  // Long runs of usual records, whose lines the checks keep as one until an
  // overwrite looks at them: lines 1-40 at 0000, 41 at 0280 (8 bytes),
  // 42-81 from 0288.
  const std::string usual = records(0, 40, 16) + records(0x280, 1, 8) + records(0x288, 40, 16);
  const std::vector<Case> cases = {
      {"overwrites among long runs of usual records name the line of each store",
       {{"a.hex", usual + record(0x105, 0, {0xEE}) + record(0x2A0, 0, {0xEE}) +
                      record(0x284, 0, {0xEE}) + record(0x106, 0, {0xEE}) + END},
        {"b.hex", records(0, 20, 16) + record(0x45, 0, {0xEE}) + END}},
       {"--strict", "--format=intel", "a.hex", "b.hex"},
       "a.hex:82: overwrites 0105, stored at line 17\n"
       "a.hex:83: overwrites 02A0, stored at line 43\n"
       "a.hex:84: overwrites 0284, stored at line 41\n"
       "a.hex:85: overwrites 0106, stored at line 17\n"
       "b.hex:21: overwrites 0045, stored at line 5\n",
       1,
       ""},
      {"a type that is not Intel HEX",
       {{"a.hex", record(0, 6, {}) + END}},
       {"--strict", "--format=intel", "a.hex"},
       "a.hex:1: record type 06 is not Intel HEX\n",
       1,
       ""},
      {"an address record with another count",
       {{"a.hex", record(0, 4, {0, 1, 2}) + END}},
       {"--strict", "--format=intel", "a.hex"},
       "a.hex:1: address record with count 03\n",
       1,
       ""},
      // Where both types came, the reader takes the last one's base and
      // objcopy adds the two: a problem only where they part.
      {"both bases added would move the data: said at that record, once",
       {{"a.hex", segment(0x1000) + record(0, 0, {0x11}) + linear(0x0081) + record(0, 0, {0x22}) +
                      record(1, 0, {0x33}) + END}},
       {"--strict", "--format=intel", "a.hex"},
       "a.hex:4: mixes segment (02) and linear (04) address records\n",
       1,
       ""},
      {"a segment base of 0 after a linear one still leaves objcopy at 0x810000",
       {{"a.hex", linear(0x0081) + record(0, 0, {1}) + segment(0) + record(0, 0, {2}) + END}},
       {"--strict", "--format=intel", "a.hex"},
       "a.hex:4: mixes segment (02) and linear (04) address records\n",
       1,
       ""},
      {"objcopy's own pattern: a segment base of 0 before each linear one",
       {{"a.hex",
         segment(0x1000) + record(0, 0, {1}) + segment(0) + linear(2) + record(0, 0, {2}) + END}},
       {"--strict", "--format=intel", "a.hex"},
       "",
       0,
       bytes({1}) + std::string(0xFFFF, '\0') + bytes({2})},
      {"a segment base of 0, then a linear base of 0",
       {{"a.hex", segment(0) + linear(0) + record(0, 0, {1}) + END}},
       {"--strict", "--format=intel", "a.hex"},
       "",
       0,
       bytes({1})},
      {"a linear base of 0, then a segment base of 0",
       {{"a.hex", linear(0) + segment(0) + record(0, 0, {1}) + END}},
       {"--strict", "--format=intel", "a.hex"},
       "",
       0,
       bytes({1})},
      {"no byte to place: an empty data record, and data after the end-of-file record",
       {{"a.hex", segment(0x1000) + linear(1) + record(0, 0, {}) + END + record(0, 0, {1})}},
       {"--strict", "--format=intel", "a.hex"},
       "a.hex:5: record after the end-of-file record\n",
       1,
       ""},
      {"data that crosses a 64 KiB boundary",
       {{"a.hex", record(0xFFFF, 0, {1, 2}) + END}},
       {"--strict", "--format=intel", "a.hex"},
       "a.hex:1: data crosses a 64 KiB boundary\n",
       1,
       ""},
      {"data past 0xFFFFFFFF",
       {{"a.hex", linear(0xFFFF) + record(0xFFFF, 0, {1, 2}) + END}},
       {"--strict", "--format=intel", "a.hex"},
       "a.hex:2: data crosses a 64 KiB boundary\na.hex:2: data past 0xFFFFFFFF\n",
       1,
       ""},
      {"the problems of any Intel HEX input",
       {{"a.hex", "x\n" + record(0, 0, {1}) + ":0100010002FF\n" + record(0, 0, {3}) +
                      ":0100020004\n" + END + record(5, 0, {5})}},
       {"--strict", "--format=intel", "a.hex"},
       "a.hex:1: text outside a record\n"
       "a.hex:3: checksum is FF, should be FC\n"
       "a.hex:4: overwrites 0000, stored at line 2\n"
       "a.hex:5: record ends early\n"
       "a.hex:7: record after the end-of-file record\n",
       1,
       ""},
      {"no end-of-file record",
       {{"a.hex", record(0, 0, {1})}},
       {"--strict", "--format=intel", "a.hex"},
       "a.hex: no end-of-file record\n",
       1,
       ""},
      {"a clean file passes",
       {{"a.hex", linear(1) + record(0, 0, {1}) + record(0, 5, {0, 0, 0, 0}) + END}},
       {"--strict", "--format=intel", "a.hex"},
       "",
       0,
       bytes({1})},
      {"a raw input by name is checked with a window too",
       {{"a.hex", record(0, 0, {1}) + END}},
       {"--strict", "--crop=0-2", "a.hex"},
       "a.hex: reads as Intel HEX but is copied raw (read it with --format=intel or "
       "--format=ihx)\n",
       1,
       ""},
      {"no raw check under an explicit --format=raw",
       {{"a.hex", record(0, 0, {1}) + END}},
       {"--strict", "--format=raw", "a.hex"},
       "",
       0,
       record(0, 0, {1}) + END},
  };
  for (const Case &c : cases)
    check(c);
}

} // namespace

namespace {

// One byte at 0x1234 of each of `count` consecutive 64 KiB banks, each after
// its own extended linear address record.
std::string sparseBytes(int count) {
  // Each pair of records stores one byte, the low eight bits of the bank number, so bank 255 holds
  // FF and bank 256 holds 00 again. The count may go up to 0x10000, the limit of linear().
  std::string text;
  for (int i = 0; i < count; ++i)
    text += linear(i) + record(0x1234, 0, {i & 0xFF});
  return text + END;
}

// Memory and disk follow the bytes stored, not the addresses spanned: 4,096
// bytes 64 KiB apart make a 256 MiB output whose gaps are a sparse extension
// when the fill is 0x00, as padding is.
TEST(Intel, SparseBytesStaySparse) {
  TempDir dir;
  writeFile(dir / "s.hex", sparseBytes(4096));
  // The window is needed because the addresses span far more than the 64 MiB allowed without one.
  // It also starts the output at address 0, so a file offset equals an address, and it sets the
  // size to exactly 4096 * 64 KiB = 0x10000000.
  auto r = run(dir.path(), {"-o", "o.bin", "--format=intel", "--crop=0-10000000", "s.hex"});
  // The checks that follow read o.bin, so a failed run ends the test here and shows the tool's
  // messages.
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  std::string path = dir / "o.bin";
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  ASSERT_EQ(st.st_size, 0x10000000);
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  for (int i : {0, 1, 255, 256, 4095}) {
    // Starts as ones, so the zero expected from the gap has to come from the file.
    char two[2] = {1, 1};
    // Reads the last gap byte before the stored one together with it: for bank 1, offsets 0x11233
    // and 0x11234. A byte placed one position off would show up in either half.
    ASSERT_EQ(pread(fd, two, 2, off_t{i} * 0x10000 + 0x1233), 2);
    EXPECT_EQ(two[0], 0) << i;
    EXPECT_EQ(static_cast<uint8_t>(two[1]), i & 0xFF) << i;
  }
  close(fd);
  // Under a wrapper (wine, valgrind) the file system's view may differ.
  if (tool::wrapper().empty()) {
    // st_blocks counts units of 512 bytes, whatever the file system's block size. With 4 KiB
    // blocks, 4,096 scattered bytes take about 16 MiB, so 32 MiB leaves room for other layouts yet
    // stays far below the 256 MiB of a fully written file.
    EXPECT_LE(int64_t{st.st_blocks} * 512, int64_t{32} << 20) << "blocks allocated";
  }
}

} // namespace
