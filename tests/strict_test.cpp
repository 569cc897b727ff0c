// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// End-to-end tests of strict reading: each problem on a small input, with
// the exact output; what strict reading promises (the same bytes, and the
// same messages plus problem lines); several problems at once, the cap on
// problem lines, and the command-line checks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "tool_run.h"

namespace {

using tool::lines;
using tool::readFile;
using tool::run;
using tool::snapshot;
using tool::TempDir;
using tool::writeFile;

using Files = std::vector<std::pair<std::string, std::string>>;

// A record with no data, type 01 and checksum FF, the two's complement of 01. An input without it
// gets one more problem line, so cases that test something else end with it.
const std::string END = ":00000001FF\n";

// There is no status field: `checkCase` requires the strict run to fail and the tolerant one to
// succeed, so an input without problems does not belong in such a case.
struct Case {
  const char *what;
  Files files;
  std::vector<std::string> args; // besides --strict and -o o.bin
  std::string out;               // without -v
};

// Runs the case with and without --strict, each with and without -v, and
// checks the exact strict output, the status, and the promises: the run
// without --strict prints what it always printed, and the strict run prints
// the same, less "Done.", plus the problem lines. The strict run fails, so it
// leaves no output.
void checkCase(const Case &c) {
  SCOPED_TRACE(c.what);
  TempDir dir;
  for (const auto &[name, bytes] : c.files)
    writeFile(dir / name, bytes);
  // Builds the four command lines from the same parts, so that two runs differ in nothing but the
  // options being compared.
  auto args = [&](bool strict, bool verbose) {
    std::vector<std::string> a;
    if (strict) a.push_back("--strict");
    if (verbose) a.push_back("-v");
    a.insert(a.end(), {"-o", "o.bin"});
    a.insert(a.end(), c.args.begin(), c.args.end());
    return a;
  };
  // Taken before the first run, when the inputs are the directory's whole content.
  auto before = snapshot(dir.path());
  auto strict = run(dir.path(), args(true, false));
  EXPECT_EQ(strict.out, c.out);
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(snapshot(dir.path()), before); // a failed run creates no output

  // The same input has to pass without --strict: what strict reading reports is something the
  // tolerant reader accepts.
  auto plain = run(dir.path(), args(false, false));
  EXPECT_EQ(plain.status, 0);
  EXPECT_TRUE(tool::exists(dir / "o.bin"));
  // Removed so that the runs with -v start from the inputs alone, as the first run did.
  unlink((dir / "o.bin").c_str());

  // The lines that strict reading adds. The tolerant reader prints "eof" by itself, so that line
  // is left out of the set and has to appear in both outputs.
  std::set<std::string> problems;
  for (const std::string &line : lines(c.out))
    if (line != "eof") problems.insert(line);
  auto verbose = run(dir.path(), args(true, true));
  auto plainVerbose = run(dir.path(), args(false, true));
  // The verbose strict output without its problem lines. Filtering by whole lines makes the check
  // independent of where in the output the problems stand, as their exact text and order were
  // compared above.
  std::string kept;
  for (const std::string &line : lines(verbose.out))
    if (problems.count(line) == 0) kept += line + "\n";
  std::string expected = plainVerbose.out;
  // An assertion that stops the case, because with fewer than six characters `size() - 6` would
  // wrap and `substr` would throw.
  ASSERT_GE(expected.size(), 6u);
  EXPECT_EQ(expected.substr(expected.size() - 6), "Done.\n");
  // "Done.\n" is six characters long. The strict run failed and must not print it, so it is cut
  // from the tolerant output before the two are compared.
  EXPECT_EQ(kept, expected.substr(0, expected.size() - 6));
  EXPECT_EQ(verbose.status, 1);
}

// Each case aims at one kind of problem. The checksum is the two's complement of the sum of the
// bytes before it: for :0100000041 the sum is 42, so BE is right and BF is reported. Records of
// type 02, 03 and 04 may hold a property name in place of data; the name's value from -d fills a
// text, byte or word field, and the count has to fit that field.
TEST(Strict, EachProblem) {
  const std::vector<Case> cases = {
      {"data cut by the line end",
       {{"p.ihx", ":0100000041\n" + END}},
       {"p.ihx"},
       "p.ihx:1: record ends early\n"},
      {"no checksum, CR LF line ends",
       {{"p.ihx", ":0100000041\r\n" + END}},
       {"p.ihx"},
       "p.ihx:1: record ends early\n"},
      {"the file ends in the header: the eof line is ended first",
       {{"p.ihx", END + ":0100"}},
       {"p.ihx"},
       "eof\np.ihx:2: record ends early\n"},
      {"not a digit",
       {{"p.ihx", ":01000000G1BE\n" + END}},
       {"p.ihx"},
       "p.ihx:1: not a hexadecimal digit\n"},
      {"checksum",
       {{"p.ihx", ":0100000041BF\n" + END}},
       {"p.ihx"},
       "p.ihx:1: checksum is BF, should be BE\n"},
      {"checksum of the end-of-file record",
       {{"p.ihx", ":00000001FE\n"}},
       {"p.ihx"},
       "p.ihx:1: checksum is FE, should be FF\n"},
      {"text before a record and after one",
       {{"p.ihx", "; made by hand\n:0100000041BE ; A\n\t \r\n" + END}},
       {"p.ihx"},
       "p.ihx:1: text outside a record\np.ihx:2: text outside a record\n"},
      {"a text file",
       {{"p.ihx", "hello\nworld\n"}},
       {"p.ihx"},
       "p.ihx:1: text outside a record\np.ihx:2: text outside a record\n"
       "p.ihx: no end-of-file record\n"},
      {"type 05",
       {{"p.ihx", ":0400000500000100F6\n" + END}},
       {"p.ihx"},
       "p.ihx:1: record type 05 is not supported (read this input with --format=intel)\n"},
      {"after the end-of-file record, once",
       {{"p.ihx", END + ":0100000041BE\n:0100010042BC\n"}},
       {"p.ihx"},
       "p.ihx:2: record after the end-of-file record\n"},
      {"no end-of-file record",
       {{"p.ihx", ":0100000041BE\n"}},
       {"p.ihx"},
       "p.ihx: no end-of-file record\n"},
      {"data over data",
       {{"p.ihx", ":0200000041427B\n:0100010043BB\n" + END}},
       {"p.ihx"},
       "p.ihx:2: overwrites 0001, stored at line 1\n"},
      {"data over a filled field",
       {{"p.ihx", ":02000004W\n:0100010043BB\n" + END}},
       {"-d", "W=1234", "p.ihx"},
       "p.ihx:2: overwrites 0001, stored at line 1\n"},
      {"a field over a filled field",
       {{"p.ihx", ":02000004W\n:01000103B\n" + END}},
       {"-d", "W=1234", "-d", "B=56", "p.ihx"},
       "p.ihx:2: overwrites 0001, stored at line 1\n"},
      {"data over data stored across 64 addresses, one byte the same",
       {{"p.ihx", ":08003C00010203040506070898\n:0100410006B8\n:010042005568\n" + END}},
       {"p.ihx"},
       "p.ihx:3: overwrites 0042, stored at line 1\n"},
      {"each overwrite names the last store there, after stores that cut earlier ones",
       {{"p.ihx", ":040020001122334432\n:02001E00AABB7B\n:02002100CCDD34\n:01002300EEEE\n"
                  ":01002200FFDE\n:01001F00BB25\n" +
                      END}},
       {"p.ihx"},
       "p.ihx:3: overwrites 0021, stored at line 1\n"
       "p.ihx:4: overwrites 0023, stored at line 1\n"
       "p.ihx:5: overwrites 0022, stored at line 3\n"},
      {"an earlier input's stores are not overwritten",
       {{"p.ihx", ":0100000041BE\n" + END}, {"q.ihx", ":0100000042BD\n:0100010043BE\n" + END}},
       {"p.ihx", "q.ihx"},
       "q.ihx:2: checksum is BE, should be BB\n"},
      {"records with CR LF line ends, the fourth one's checksum",
       {{"p.ihx", ":0100000041BE\r\n:0100010042BC\r\n:0100020043BA\r\n:0100030044BF\r\n" + END}},
       {"p.ihx"},
       "p.ihx:4: checksum is BF, should be B8\n"},
      {"no definition",
       {{"p.ihx", ":02000004SERIAL\n" + END}},
       {"p.ihx"},
       "p.ihx:1: no definition for SERIAL\n"},
      {"missing name",
       {{"p.ihx", ":02000004 \n" + END}},
       {"p.ihx"},
       "p.ihx:1: missing property name\n"},
      {"extended linear address record",
       {{"p.ihx", ":020000040000FA\n" + END}},
       {"p.ihx"},
       "p.ihx:1: extended address record: addresses are 16-bit only (read this input with "
       "--format=intel)\n"},
      {"extended segment address record",
       {{"p.ihx", ":020000021200EA\n" + END}},
       {"p.ihx"},
       "p.ihx:1: extended address record: addresses are 16-bit only (read this input with "
       "--format=intel)\n"},
      {"start address record",
       {{"p.ihx", ":0400000300000100F8\n" + END}},
       {"p.ihx"},
       "p.ihx:1: start address record is not supported (read this input with --format=intel)\n"},
      {"text value too long",
       {{"p.ihx", ":04000002VER\n" + END}},
       {"-d", "VER=V1.2.3-rc1", "p.ihx"},
       "p.ihx:1: value of VER has 10 characters, the field holds 4\n"},
      {"byte value",
       {{"p.ihx", ":01000003REV\n" + END}},
       {"-d", "REV=5", "p.ihx"},
       "p.ihx:1: value of REV is not two hexadecimal digits\n"},
      {"word value",
       {{"p.ihx", ":02000004BUILD\n" + END}},
       {"-d", "BUILD=42", "p.ihx"},
       "p.ihx:1: value of BUILD is not four hexadecimal digits\n"},
      {"byte count",
       {{"p.ihx", ":02000003REV\n" + END}},
       {"-d", "REV=07", "p.ihx"},
       "p.ihx:1: count 02 does not fit a byte field\n"},
      {"word count",
       {{"p.ihx", ":01000004W\n" + END}},
       {"-d", "W=1234", "p.ihx"},
       "p.ihx:1: count 01 does not fit a word field\n"},
      {"a raw input that reads as Intel HEX",
       {{"p.hex", " \n:0100000041BE\n" + END}},
       {"p.hex"},
       "p.hex: reads as Intel HEX but is copied raw (read it with --format=intel or "
       "--format=ihx)\n"},
      {"a definition no record looks up",
       {{"p.ihx", ":02000004W\n" + END}},
       {"-d", "W=1234", "-d", "REVISION=07", "-d", "X=1", "p.ihx"},
       "definition REVISION is not used\ndefinition X is not used\n"},
      {"inputs longer than -b",
       {{"p.ihx", ":0200000041427B\n" + END}, {"t.bin", "xyz"}},
       {"-b", "4", "p.ihx", "t.bin"},
       "output holds 0x5 bytes, more than -b 0x4\n"},
  };
  for (const Case &c : cases)
    checkCase(c);
}

TEST(Strict, SeveralProblemsInOneInputComeInLineOrder) {
  const std::string text = ":0100000041BF\n"        // 1 checksum
                           ":01000000\n"            // 2 cut short: its data is read from line 3
                           ":020000040000FA\n"      // 3 taken as data by line 2
                           ":0200100442\n"          // 4 the name 42 has no definition
                           "junk\n"                 // 5
                           ":00000001FF\n"          // 6
                           ":0100000042BD trail\n"; // 7
  checkCase({"several",
             {{"p.ihx", text}},
             {"p.ihx"},
             "p.ihx:1: checksum is BF, should be BE\n"
             "p.ihx:2: record ends early\n"
             "p.ihx:2: overwrites 0000, stored at line 1\n"
             "p.ihx:3: text outside a record\n"
             "p.ihx:4: no definition for 42\n"
             "p.ihx:5: text outside a record\n"
             "p.ihx:7: record after the end-of-file record\n"
             "p.ihx:7: overwrites 0000, stored at line 2\n"
             "p.ihx:7: text outside a record\n"});
}

// A record of 16 data bytes at `address`, the usual kind, its checksum
// `wrong` too high; `line` is its line end, `seed` varies its data.
std::string record16(unsigned address, unsigned wrong = 0, const std::string &line = "\n",
                     unsigned seed = 0) {
  // Room for the 43 characters of a record (a colon, 8 header digits, 32 data digits and 2 for the
  // checksum) and the terminating zero.
  char text[64];
  // The count and both address bytes enter the sum; the type is 00 and adds nothing.
  unsigned sum = 16 + (address >> 8) + (address & 0xFF);
  // The address has to stay within FFFF: a fifth digit would shift the later fields, and the fixed
  // positions the callers use would no longer fit.
  int n = snprintf(text, sizeof text, ":10%04X00", address);
  for (unsigned k = 0; k < 16; ++k) {
    // The data depends on the address and the seed alone, so repeating a record with the same seed
    // stores the same bytes, while seed 1 changes all sixteen.
    unsigned byte = (address + 7 * k + seed) & 0xFF;
    sum += byte;
    n += snprintf(text + n, sizeof text - n, "%02X", byte);
  }
  // The two's complement of the sum's low byte, then the chosen error. At address 0 the sum is
  // 0x358, so the record ends in A8, or in AD with `wrong` 5. The unsigned subtraction may wrap,
  // which the mask makes harmless.
  snprintf(text + n, sizeof text - n, "%02X", (0x100 - sum + wrong) & 0xFF);
  return text + line;
}

// "checksum is %02X, should be %02X" for record16(address, wrong).
std::string checksumLine(unsigned line, unsigned address, unsigned wrong) {
  // Takes the right checksum from a correct record instead of computing it a second time. It
  // stands at index 41, after the colon, 8 header digits and 32 data digits. The wrong value is
  // masked in the same way as in `record16`, so an error that carries past FF still matches.
  std::string r = record16(address);
  unsigned right = std::stoul(r.substr(41, 2), nullptr, 16);
  char text[80];
  snprintf(text, sizeof text, "p.ihx:%u: checksum is %02X, should be %02X\n", line,
           (right + wrong) & 0xFF, right);
  return text;
}

// Records of 16 bytes one after another are read in a run of their own;
// each thing that ends the run, wherever in it, is judged as on its own.
TEST(Strict, UsualRecordsInARun) {
  // Joins `n` records made by `at` and ends them with the end-of-file record. `at` is a plain
  // function pointer, so the lambdas passed to it cannot capture. Within this test the name hides
  // `tool::run`.
  auto run = [](int n, std::string (*at)(int)) {
    std::string text;
    for (int i = 0; i < n; ++i)
      text += at(i);
    return text + END;
  };
  // Data digits start at index 9, so index 20 is the second digit of the sixth data byte. The
  // spoiled digit must be reported alone, without a checksum problem on top.
  std::string digit = record16(0x30);
  digit[20] = 'g';
  std::string cut = record16(0x30).substr(0, 30) + "\n";
  const std::vector<Case> cases = {
      {"a checksum",
       {{"p.ihx", run(6, [](int i) { return record16(16 * i, i == 3 ? 5 : 0); })}},
       {"p.ihx"},
       checksumLine(4, 0x30, 5)},
      {"not a digit",
       {{"p.ihx", record16(0) + record16(0x10) + record16(0x20) + digit + record16(0x40) + END}},
       {"p.ihx"},
       "p.ihx:4: not a hexadecimal digit\n"},
      {"cut short",
       {{"p.ihx", record16(0) + record16(0x10) + record16(0x20) + cut + record16(0x40) + END}},
       {"p.ihx"},
       "p.ihx:4: record ends early\np.ihx:5: text outside a record\n"},
      {"back over an earlier record, the same bytes and others, then on",
       {{"p.ihx", record16(0) + record16(0x10) + record16(0x20) + record16(0) +
                      record16(0x10, 0, "\n", 1) + record16(0x30) + record16(0x40) + END}},
       {"p.ihx"},
       "p.ihx:5: overwrites 0010, stored at line 2\n"},
      {"line ends of both kinds and text after a record",
       {{"p.ihx", record16(0) + record16(0x10, 0, "\r\n") + record16(0x20) +
                      record16(0x30, 0, " ;\n") + record16(0x40, 0, "\r\n") + record16(0x50, 1) +
                      END}},
       {"p.ihx"},
       "p.ihx:4: text outside a record\n" + checksumLine(6, 0x50, 1)},
      {"a gap, then the end-of-file record before the last",
       {{"p.ihx", record16(0) + record16(0x10) + record16(0x40) + END + record16(0x50)}},
       {"p.ihx"},
       "p.ihx:5: record after the end-of-file record\n"},
  };
  for (const Case &c : cases)
    checkCase(c);

  // Past the input's first chunks: a checksum every 997 lines, wherever the
  // chunks and the look-ahead end.
  std::string text, expected;
  for (unsigned i = 0; i < 4000; ++i) {
    // The last address is 16 * 3999 = 0xF9F0, so the addresses stay within 16 bits and no record
    // overwrites another.
    unsigned address = 16 * i, wrong = (i + 1) % 997 == 0 ? 1 : 0;
    text += record16(address, wrong);
    if (wrong != 0) expected += checksumLine(i + 1, address, wrong);
  }
  checkCase({"long", {{"p.ihx", text + END}}, {"p.ihx"}, expected});
}

TEST(Strict, AtMostFiftyLinesPerInput) {
  std::string text;
  for (int i = 0; i < 60; ++i)
    text += "x\n";
  // The expected text holds the first fifty problems by line number; the rest are counted in a
  // single line.
  std::string expected;
  for (int i = 1; i <= 50; ++i)
    expected += "p.ihx:" + std::to_string(i) + ": text outside a record\n";
  expected += "p.ihx: 11 more problems\n"; // 10 lines and the missing end
  // The second input shows that the count starts again: its one problem is printed in full
  // although p.ihx used up its fifty lines.
  checkCase({"cap",
             {{"p.ihx", text}, {"q.ihx", "y\n" + END}},
             {"p.ihx", "q.ihx"},
             expected + "q.ihx:1: text outside a record\n"});
}

// A clean input: not a message more, the same bytes, and "Done.".
TEST(Strict, CleanRunIsTheSameRun) {
  TempDir dir;
  mkdir((dir / "examples").c_str(), 0755);
  // Copied under the same relative names, so that the run works inside its own directory and
  // leaves the originals alone.
  for (const char *name : {"app.ihx", "tail.bin"})
    writeFile(dir / ("examples/" + std::string(name)),
              readFile(std::string(EXAMPLES) + "/" + name));
  // Overlaps that are not problems: the same data byte again, and a field
  // over data.
  writeFile(dir / "more.ihx", ":01004000417E\n:01004000417E\n:01004003REV\n" + END);
  // The two REV=5a and SERIAL definitions sit before and after other options on purpose of nothing
  // but coverage; what matters is that every definition given here is used, as an unused one would
  // be a problem under --strict.
  const std::vector<std::string> args = {
      "-v", "-d",    "SERIAL=01A2", "-d",      "REV=5a",           "-d",       "VERSION=V1.2",
      "-b", "0x400", "-o",          "out.bin", "examples/app.ihx", "more.ihx", "examples/tail.bin"};
  auto plain = run(dir.path(), args);
  // Read before the strict run, which writes to the same name.
  std::string plainBytes = readFile(dir / "out.bin");
  std::vector<std::string> strictArgs = args;
  // Index 3 lies between the value SERIAL=01A2 and the next -d. One place earlier the option would
  // be taken as the value of the first -d. It is given again after the last input, which has to
  // change nothing.
  strictArgs.insert(strictArgs.begin() + 3, "--strict");
  strictArgs.push_back("--strict");
  auto strict = run(dir.path(), strictArgs);
  EXPECT_EQ(strict.out, plain.out);
  // The status matters beside the bytes: a strict run that failed would leave the first run's
  // output in place, and the comparison of bytes alone would still pass.
  EXPECT_EQ(strict.status, 0);
  EXPECT_EQ(readFile(dir / "out.bin"), plainBytes);
  EXPECT_EQ(plain.out.substr(plain.out.size() - 6), "Done.\n");
}

// A strict run with a problem fails, so it leaves the previous output as it
// was: its bytes, its mode and its time, and no other file.
TEST(Strict, ProblemLeavesThePreviousOutputUntouched) {
  TempDir dir;
  writeFile(dir / "p.ihx", ":0100000041BF\n" + END);
  writeFile(dir / "o.bin", "previous image");
  // The mode and the time are set after the content, because writing the file would renew its
  // time, and before the snapshot, so that the snapshot describes the final state.
  ASSERT_EQ(chmod((dir / "o.bin").c_str(), 0640), 0);
  // A fixed time far in the past: a file rewritten with the very same bytes would still show by
  // its newer time.
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "o.bin").c_str(), times, 0), 0);
  auto before = snapshot(dir.path());
  auto r = run(dir.path(), {"--strict", "-v", "-b", "10", "-o", "o.bin", "p.ihx"});
  // The problem does not stop the run at once. It goes on to the padding for -b, and the failure
  // shows in the missing "Done." and in the status.
  EXPECT_EQ(r.out, "Generating file: o.bin\n"
                   "importing ihx: p.ihx, (0000:0001)\n"
                   "p.ihx:1: checksum is BF, should be BE\n"
                   "Writing trailing bytes\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(snapshot(dir.path()), before);
  struct stat st;
  ASSERT_EQ(stat((dir / "o.bin").c_str(), &st), 0);
  // The mask keeps the permission bits and drops those for the file type, which `st_mode` also
  // holds.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  // The same run without --strict replaces it.
  r = run(dir.path(), {"-b", "10", "-o", "o.bin", "p.ihx"});
  EXPECT_EQ(r.status, 0);
  // -b is read as hexadecimal, so 10 asks for 16 bytes: the one data byte 41, which is A, and 15
  // zeros.
  EXPECT_EQ(readFile(dir / "o.bin"), "A" + std::string(15, '\0'));
}

// FIFOs are read once: the checks see the same bytes as the reader.
TEST(Strict, FifoInputs) {
  SKIP_ON_WINDOWS("Windows has no FIFOs in its file system");
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "p.ihx").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir / "p.hex").c_str(), 0600), 0);
  // The order counts: the clean round writes o.bin, and the failing round after it must leave that
  // output alone. Both rounds use the same two FIFOs.
  for (bool clean : {true, false}) {
    SCOPED_TRACE(clean);
    // Both writers are started before the tool, since opening a FIFO for reading waits until a
    // writer is there. Each gets its own process, so neither holds up the other.
    pid_t ihx = tool::feed(dir / "p.ihx", clean ? ":0100000041BE\n" + END : ":0100000041BF\n");
    // The text of the failing round is 13 bytes long with its leading newline, the size the report
    // gives, so looking at the start of the input must not take bytes away from the copy.
    pid_t raw = tool::feed(dir / "p.hex", clean ? "raw" : "\n:00000001FF\n");
    auto r = run(dir.path(), {"--strict", "-v", "-o", "o.bin", "p.ihx", "p.hex"});
    EXPECT_EQ(r.out, clean ? "Generating file: o.bin\nimporting ihx: p.ihx, (0000:0001)\n"
                             "imported file: p.hex, size=3\nDone.\n"
                           : "Generating file: o.bin\nimporting ihx: p.ihx, (0000:0001)\n"
                             "p.ihx:1: checksum is BF, should be BE\n"
                             "p.ihx: no end-of-file record\n"
                             "imported file: p.hex, size=13\n"
                             "p.hex: reads as Intel HEX but is copied raw (read it with "
                             "--format=intel or --format=ihx)\n");
    EXPECT_EQ(r.status, clean ? 0 : 1);
    EXPECT_EQ(readFile(dir / "o.bin"), "Araw"); // the clean run's, kept by the failed one
    // Both writers are collected in every round, so none is left over, and a writer that could not
    // deliver its bytes fails the test.
    for (pid_t writer : {ihx, raw}) {
      int wstatus = tool::reap(writer);
      EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "a writer failed";
    }
  }
}

// Each input stores into an image of its own: a field on the last line of one
// input, with no line end, is not overwritten by the next input's data.
TEST(Strict, InputsDoNotOverwriteEachOther) {
  TempDir dir;
  // The field fills 0000 and 0001, the very addresses the data of b.ihx uses. It follows the
  // end-of-file record, which is the one problem expected; an overwrite reported for b.ihx would
  // mean that the stores of the first input were carried over.
  writeFile(dir / "a.ihx", END + ":02000004W");
  writeFile(dir / "b.ihx", ":0200000041427B\n" + END);
  auto r = run(dir.path(), {"--strict", "-d", "W=1234", "-o", "o.bin", "a.ihx", "b.ihx"});
  EXPECT_EQ(r.out, "a.ihx:2: record after the end-of-file record\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Strict, CommandLineValues) {
  struct Line {
    std::vector<std::string> args;
    std::string out;
  };
  // Problems are listed in command-line order, with -b and -d mixed, and a value joined to its
  // option is printed apart from it, -b1x as "-b 1x". Of two definitions of a name the later is
  // reported. The check does not stop at the first problem: a bad size and a missing input are
  // both named in one run.
  const std::vector<Line> cases = {
      {{"-b", "32K"}, "-b 32K: not a size\n"},
      {{"-b", "foo"}, "-b foo: not a size\n"},
      {{"-b", ""}, "-b : not a size\n"},
      {{"-b", " 4"}, "-b  4: not a size\n"},
      {{"-b", "0x"}, "-b 0x: not a size\n"},
      {{"-b", "100000400"}, "-b 100000400: not a size\n"},
      {{"-b", "80000000"}, "-b 80000000: not a size\n"},
      {{"-d", "=1"}, "-d =1: not a property name\n"},
      {{"-d", "BAD-NAME=1"}, "-d BAD-NAME=1: not a property name\n"},
      {{"-d", std::string(256, 'N') + "=1"},
       "-d " + std::string(256, 'N') + "=1: not a property name\n"},
      {{"-d", "A=1", "-d", "A=2"}, "-d A=2: defined again\n"},
      {{"-dA=1", "-b", "zz", "-d", "A=2", "-b1x"},
       "-b zz: not a size\n-d A=2: defined again\n-b 1x: not a size\n"},
      {{"p.ihx", "-b", "zz", "--strict"}, "-b zz: not a size\n"},
      {{"-b", "zz", "missing.ihx"}, "-b zz: not a size\ncannot open: missing.ihx\n"},
  };
  for (const Line &c : cases) {
    SCOPED_TRACE(c.out);
    TempDir dir;
    // The input is clean, so whatever is printed comes from the command line.
    writeFile(dir / "p.ihx", ":0100000041BE\n" + END);
    auto before = snapshot(dir.path());
    std::vector<std::string> args = {"--strict", "-o", "o.bin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Added last, so every command line has an input that can be read, including those whose own
    // arguments name none.
    args.push_back("p.ihx");
    auto r = run(dir.path(), args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snapshot(dir.path()), before);
  }
  // Values that are fine, and the same values without --strict.
  TempDir dir;
  writeFile(dir / "p.ihx", ":01000003N_9\n" + END);
  for (bool strict : {true, false}) {
    // Giving -b again is allowed, unlike defining a name again, and the last one counts: 00000002
    // pads the one byte FF to two, where 0X7FFFFFF would have asked for a far larger file. The
    // name N_9 shows that digits and underscores are accepted.
    std::vector<std::string> args = {"-o", "o.bin",    "-b", "0X7FFFFFF", "-b",   "0",
                                     "-b", "00000002", "-d", "N_9=ff",    "p.ihx"};
    if (strict) args.push_back("--strict");
    auto r = run(dir.path(), args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    // The length is passed because the second byte is zero, which would otherwise end the string
    // after FF.
    EXPECT_EQ(readFile(dir / "o.bin"), std::string("\xff\x00", 2));
  }
}

TEST(Strict, AfterDoubleDashIsAName) {
  TempDir dir;
  // The wrong checksum is what tells the modes apart: if --strict were taken as the option, the
  // run would report it and fail.
  writeFile(dir / "p.ihx", ":0100000041BF\n" + END);
  auto r = run(dir.path(), {"-o", "o.bin", "--", "p.ihx", "--strict"});
  EXPECT_EQ(r.out, "cannot open: --strict\n");
  EXPECT_EQ(r.status, 1);
  // With a file of that name the same command line succeeds, and its S is appended after the A
  // from p.ihx.
  writeFile(dir / "--strict", "S");
  r = run(dir.path(), {"-o", "o.bin", "--", "p.ihx", "--strict"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(dir / "o.bin"), "AS");
}

} // namespace
