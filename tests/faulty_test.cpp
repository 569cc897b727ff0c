// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Faulty and hostile runs, end to end. Every run is checked for its exact
// messages and exit status, and for what it did to the directory it ran in:
// every file there before the run is byte-identical after it, and the only
// file created is the output the run is expected to write (none for a run
// that fails before assembly or writes to a device).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "convert.h"
#include "image.h"
#include "tool_run.h"

namespace {

using tool::readFile;
using tool::run;
using tool::snapshot;
using tool::TempDir;
using tool::writeFile;

using Files = std::map<std::string, std::string>;

// Every directory gets these: an .ihx whose stretch is 01 02 03 at 0x0010, a
// raw input, a directory named like an .ihx, a hard and a symbolic link to
// the raw input, and two links to /proc/self/mem, a file that opens but whose
// first read fails (nothing is mapped at offset 0 of any process).
constexpr char A_IHX[] = ":0300100001020304F5\n:00000001FF\n";
const std::string RAW("RAW\0\xff", 5);

void layOut(const TempDir &dir, const Files &extra) {
  writeFile(dir / "a.ihx", A_IHX);
  writeFile(dir / "r.bin", RAW);
  mkdir((dir / "d.ihx").c_str(), 0755);
  if (link((dir / "r.bin").c_str(), (dir / "hard.bin").c_str()) != 0 ||
      symlink("r.bin", (dir / "sym.bin").c_str()) != 0 ||
      symlink("/proc/self/mem", (dir / "mem.ihx").c_str()) != 0 ||
      symlink("/proc/self/mem", (dir / "mem.raw").c_str()) != 0)
    throw std::runtime_error("cannot make links");
  for (const auto &[name, bytes] : extra)
    writeFile(dir / name, bytes);
}

// Names of the files that differ between two snapshots, so that a failure
// names them instead of printing megabytes of file contents.
std::vector<std::string> changes(const Files &before, const Files &after) {
  std::vector<std::string> found;
  for (const auto &[name, bytes] : before) {
    auto it = after.find(name);
    if (it == after.end())
      found.push_back("removed " + name);
    else if (it->second != bytes)
      found.push_back("changed " + name);
  }
  for (const auto &[name, bytes] : after)
    if (before.count(name) == 0) found.push_back("created " + name);
  return found;
}

// Where two byte strings part, for a readable failure on large outputs.
std::string firstDifference(const std::string &got, const std::string &want) {
  if (got == want) return "";
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i])
    ++i;
  char text[96];
  snprintf(text, sizeof text, "%zu bytes, expected %zu; first difference at 0x%zx", got.size(),
           want.size(), i);
  return text;
}

struct FaultyRun {
  std::string name;
  std::vector<std::string> args;
  std::string out; // exact standard output
  int status;
  Files made;  // files the run creates, with their bytes
  Files extra; // inputs laid out for this run besides the common ones
  tool::Launch how = {};
};

void PrintTo(const FaultyRun &run, std::ostream *os) {
  *os << run.name;
}

std::vector<std::string> repeated(const std::string &arg, int count) {
  return std::vector<std::string>(static_cast<size_t>(count), arg);
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every run that fails before assembly: it prints its one message, exits 1,
// and creates or changes nothing.
std::vector<FaultyRun> refusedRuns() {
  return {
      {"MissingInput", {"a.ihx", "missing.bin"}, "cannot open: missing.bin\n", 1, {}, {}},
      // An output that cannot have its name fails at open, before any input
      // is read.
      {"EmptyOutputName",
       {"-v", "-o", "", "a.ihx"},
       "Generating file: \ncannot open output file:\n",
       1,
       {},
       {}},
      // Verbose, to show that nothing is reported before the refusal.
      {"DirectoryInput",
       {"-v", "-o", "x.bin", "a.ihx", "d.ihx"},
       "cannot open: d.ihx\n",
       1,
       {},
       {}},
      {"OutputSameName",
       {"-o", "r.bin", "a.ihx", "r.bin"},
       "output file is also an input: r.bin\n",
       1,
       {},
       {}},
      {"OutputDotSlash",
       {"-o", "./r.bin", "r.bin"},
       "output file is also an input: ./r.bin\n",
       1,
       {},
       {}},
      {"OutputHardLink",
       {"-o", "hard.bin", "r.bin"},
       "output file is also an input: hard.bin\n",
       1,
       {},
       {}},
      {"OutputSymlink",
       {"-o", "sym.bin", "r.bin"},
       "output file is also an input: sym.bin\n",
       1,
       {},
       {}},
      {"InputSymlinkToOutput",
       {"-o", "r.bin", "a.ihx", "sym.bin"},
       "output file is also an input: r.bin\n",
       1,
       {},
       {}},
      {"OutputDerivedFromLoneBin",
       {"-v", "r.bin"},
       "output file is also an input: r.bin\n",
       1,
       {},
       {}},
      {"Input257",
       repeated("r.bin", 257) + std::vector<std::string>{"-o", "x.bin"},
       "too much files specified\n",
       1,
       {},
       {}},
      {"OptionErrorBeats257Inputs",
       repeated("r.bin", 257) + std::vector<std::string>{"-x"},
       "unknown option:x\n",
       1,
       {},
       {}},
      {"Definition1025",
       repeated("-dN=1", 1025) + std::vector<std::string>{"a.ihx"},
       "excess number of definitions\n",
       1,
       {},
       {}},
      {"Definition1025WithoutEquals",
       repeated("-dN=1", 1024) + std::vector<std::string>{"-dNOEQ", "a.ihx"},
       "excess number of definitions\n",
       1,
       {},
       {}},
      {"UnknownLetter", {"-x", "a.ihx"}, "unknown option:x\n", 1, {}, {}},
      {"UnknownLetterInGroup", {"-vq", "a.ihx"}, "unknown option:q\n", 1, {}, {}},
      {"UnknownLetterAfterInput", {"missing.ihx", "-Z"}, "unknown option:Z\n", 1, {}, {}},
      {"OutputValueMissing", {"a.ihx", "-o"}, "unknown option:o\n", 1, {}, {}},
      {"DefinitionValueMissing", {"a.ihx", "-d"}, "unknown option:d\n", 1, {}, {}},
      {"SizeValueMissing", {"a.ihx", "-vb"}, "unknown option:b\n", 1, {}, {}},
      {"DefinitionWithoutEquals",
       {"-d", "SERIAL", "a.ihx"},
       "definition value required:SERIAL\n",
       1,
       {},
       {}},
      {"UnknownLongOption", {"a.ihx", "--foo"}, "unknown option:--foo\n", 1, {}, {}},
      {"NoInput", {"-v", "-o", "x.bin"}, "no input specified\n", 1, {}, {}},
  };
}

// Runs whose output cannot be created or written, or whose inputs cannot be
// read: reported, status 1, and no input touched. Devices leave no file.
std::vector<FaultyRun> outputFaultRuns() {
  return {
      {"OutputInMissingDirectory",
       {"-o", "nodir/x.bin", "a.ihx"},
       "cannot open output file:nodir/x.bin\n",
       1,
       {},
       {}},
      {"FullDeviceIhx",
       {"-o", "/dev/full", "a.ihx"},
       "cannot write output file:/dev/full\n",
       1,
       {},
       {}},
      {"FullDeviceIhxAndFill",
       {"-o", "/dev/full", "-b", "100", "a.ihx"},
       "cannot write output file:/dev/full\n",
       1,
       {},
       {}},
      {"FullDeviceFillOnly",
       {"-o", "/dev/full", "-b", "100", "empty.ihx"},
       "cannot write output file:/dev/full\n",
       1,
       {},
       {{"empty.ihx", ""}}},
      {"FullDeviceRaw",
       {"-o", "/dev/full", "-b", "100", "r.bin"},
       "cannot write output file:/dev/full\n",
       1,
       {},
       {}},
      // Records and lanes are written from the staged image, once it is
      // whole.
      {"FullDeviceRecords",
       {"--output-format=intel", "-o", "/dev/full", "a.ihx", "r.bin"},
       "cannot write output file:/dev/full\n",
       1,
       {},
       {}},
      {"FullDeviceLane",
       {"--interleave=2:0", "-o", "/dev/full", "-b", "100", "r.bin"},
       "cannot write output file:/dev/full\n",
       1,
       {},
       {}},
      // Assembly stops at the first failed write: r.bin is never reached, and
      // there is no "Done.".
      {"FullDeviceVerbose",
       {"-v", "-o", "/dev/full", "a.ihx", "r.bin"},
       "Generating file: /dev/full\n"
       "importing ihx: a.ihx, (0010:0013)\n"
       "cannot write output file:/dev/full\n",
       1,
       {},
       {}},
      // A fill byte other than 0x00 is written, not extended, and fails the
      // same way; a failed gap before a placed input ends assembly there.
      {"FullDeviceFillByte",
       {"--fill=FF", "-o", "/dev/full", "-b", "100", "empty.ihx"},
       "cannot write output file:/dev/full\n",
       1,
       {},
       {{"empty.ihx", ""}}},
      {"FullDevicePlacing",
       {"-v", "--fill=FF", "-o", "/dev/full", "--at=100", "r.bin", "a.ihx"},
       "Generating file: /dev/full\nPlacing at 0x100\ncannot write output file:/dev/full\n",
       1,
       {},
       {}},
      // Inputs whose reads fail: each is reported, assembly goes on to the
      // end, and the run fails without "Done." and without an output.
      {"InputReadErrors",
       {"-v", "-o", "out.bin", "a.ihx", "mem.ihx", "mem.raw", "r.bin"},
       "Generating file: out.bin\n"
       "importing ihx: a.ihx, (0010:0013)\n"
       "importing ihx: mem.ihx, cannot read input file: mem.ihx\n"
       "(ffff:0000)\n"
       "cannot read input file: mem.raw\n"
       "imported file: mem.raw, size=0\n"
       "imported file: r.bin, size=5\n",
       1,
       {},
       {}},
  };
}

std::string hexPairs(const std::string &pair, int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += pair;
  return text;
}

const std::string MIB_LINE(1 << 20, 'x');

// Hostile Intel HEX text. The reader rejects nothing, so each of these is a
// successful run; what matters is exactly what it stores and reports.
std::vector<FaultyRun> hostileIhxRuns() {
  const std::string nul(1, '\0');
  return {
      // Junk around a record, and a ":" followed by bytes that are not
      // digits: they read as 0, a count-0 record at 0x0000 that widens the
      // stretch down to 0.
      {"BinaryJunk",
       {"-v", "-o", "out.bin", "x.ihx"},
       "Generating file: out.bin\nimporting ihx: x.ihx, (0000:0022)\nDone.\n",
       0,
       {{"out.bin", std::string(0x20, '\0') + "AB"}},
       {{"x.ihx", std::string("\xde\xad\xbe\xef\r\n\x7f:0200200041420F\n\x00\xff", 25) +
                      ":\xff\xfe\x80\x81\x90\x91\xa0\xa1"}}},
      // NUL bytes as header digits, as data digits, and ending a name.
      {"NulBytes",
       {"-v", "-d", "SER=5A", "-o", "out.bin", "x.ihx"},
       "Generating file: out.bin\nimporting ihx: x.ihx, [SER]->[5a], (0000:0012)\nDone.\n",
       0,
       {{"out.bin", "\x5a" + std::string(0x11, '\0')}},
       {{"x.ihx", nul + nul + ":" + std::string(8, '\0') + ":02001000" + std::string(4, '\0') +
                      ":01000003SER" + nul + "IAL\n"}}},
      {"MibLineWithoutMark",
       {"-v", "-o", "out.bin", "x.ihx"},
       "Generating file: out.bin\nimporting ihx: x.ihx, (ffff:0000)\nDone.\n",
       0,
       {{"out.bin", ""}},
       {{"x.ihx", MIB_LINE}}},
      {"MibLineThenRecord",
       {"-v", "-o", "out.bin", "x.ihx"},
       "Generating file: out.bin\nimporting ihx: x.ihx, (0020:0021)\nDone.\n",
       0,
       {{"out.bin", "\x42"}},
       {{"x.ihx", MIB_LINE + "\n:0100200042\n"}}},
      // "eof" is printed once, verbose or not; the record's missing byte is 0.
      {"CountPastEnd",
       {"-o", "out.bin", "x.ihx"},
       "eof",
       0,
       {{"out.bin", std::string("\x01\x02\x03\x04\x00", 5)}},
       {{"x.ihx", ":0500100001020304"}}},
      // With a fill byte, the missing byte is the fill byte.
      {"CountPastEndFilled",
       {"--fill=FF", "-o", "out.bin", "x.ihx"},
       "eof",
       0,
       {{"out.bin", "\x01\x02\x03\x04\xff"}},
       {{"x.ihx", ":0500100001020304"}}},
      {"CountPastEndThenRawInput",
       {"-v", "-o", "out.bin", "x.ihx", "r.bin"},
       "Generating file: out.bin\nimporting ihx: x.ihx, eof(0010:0015)\n"
       "imported file: r.bin, size=5\nDone.\n",
       0,
       {{"out.bin", std::string("\x01\x02\x03\x04\x00", 5) + RAW}},
       {{"x.ihx", ":0500100001020304"}}},
      // Ends in the header: nothing widens the stretch.
      {"EndInsideHeader",
       {"-v", "-o", "out.bin", "x.ihx"},
       "Generating file: out.bin\nimporting ihx: x.ihx, eof(ffff:0000)\nDone.\n",
       0,
       {{"out.bin", ""}},
       {{"x.ihx", ":001000"}}},
      // The last byte's first digit is the file's last character: its second
      // digit counts as 0, and no "eof".
      {"EndAfterFirstDigit",
       {"-o", "out.bin", "x.ihx"},
       "",
       0,
       {{"out.bin", std::string("\x01\x00", 2)}},
       {{"x.ihx", ":02001000010"}}},
      // Standard output closed: the "eof" goes nowhere rather than into the
      // output, which would otherwise take descriptor 1.
      {"StandardOutputClosed",
       {"-o", "out.bin", "x.ihx"},
       "",
       0,
       {{"out.bin", std::string("\x01\x02\x03\x04\x00", 5)}},
       {{"x.ihx", ":0500100001020304"}},
       {.out = tool::CLOSED}},
      {"DataPastFFFF",
       {"-v", "-o", "out.bin", "x.ihx"},
       "Generating file: out.bin\nimporting ihx: x.ihx, (fffe:10002)\nDone.\n",
       0,
       {{"out.bin", "\xaa\xbb\xcc\xdd"}},
       {{"x.ihx", ":04FFFE00AABBCCDD00\n"}}},
      // The farthest a record reaches, 0xFFFF + 255, with a byte at 0x0000:
      // the whole image is written.
      {"WholeImage",
       {"-v", "-o", "out.bin", "x.ihx"},
       "Generating file: out.bin\nimporting ihx: x.ihx, (0000:100fe)\nDone.\n",
       0,
       {{"out.bin", "\xaa" + std::string(0xFFFE, '\0') + std::string(255, '\x11')}},
       {{"x.ihx", ":01000000AA\n:FFFFFF00" + hexPairs("11", 255) + "\n"}}},
      {"WordAtFFFF",
       {"-v", "-d", "W=12AB", "-o", "out.bin", "x.ihx"},
       "Generating file: out.bin\nimporting ihx: x.ihx, [W]->[12ab], (ffff:10001)\nDone.\n",
       0,
       {{"out.bin", "\xab\x12"}},
       {{"x.ihx", ":02FFFF04W\n"}}},
      {"TextPastFFFF",
       {"-v", "-d", "T=ABCDEFGHIJ", "-o", "out.bin", "x.ihx"},
       "Generating file: out.bin\nimporting ihx: x.ihx, [T]->[ABCDEFGH], (fffc:10004)\nDone.\n",
       0,
       {{"out.bin", "ABCDEFGH"}},
       {{"x.ihx", ":08FFFC02T\n"}}},
  };
}

class Faulty : public testing::TestWithParam<FaultyRun> {};

TEST_P(Faulty, ExactMessageStatusAndFiles) {
  const FaultyRun &c = GetParam();
  for (const std::string &arg : c.args) {
    if (arg == "/dev/full")
      SKIP_ON_WINDOWS("Windows has no full device (under wine the name reaches Linux's)");
    if (arg.rfind("mem.", 0) == 0)
      SKIP_ON_WINDOWS("the failing reads come through links to Linux's /proc/self/mem");
    if (arg.rfind("/dev/", 0) == 0 && !tool::exists(arg)) GTEST_SKIP() << arg << " is missing";
  }
  if (!tool::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc";
  if (c.how.out == tool::CLOSED)
    SKIP_ON_WINDOWS("wine hands a Windows program a handle even for a closed standard stream");
  TempDir dir;
  layOut(dir, c.extra);
  Files before = snapshot(dir.path());
  auto r = run(dir.path(), c.args, {}, c.how);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
  Files after = snapshot(dir.path());
  for (const auto &[name, bytes] : c.made) {
    ASSERT_TRUE(after.count(name) != 0) << name << " not created";
    EXPECT_EQ(firstDifference(after[name], bytes), "") << name;
    after.erase(name);
  }
  EXPECT_EQ(changes(before, after), std::vector<std::string>{});
}

std::string caseName(const testing::TestParamInfo<FaultyRun> &info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Refused, Faulty, testing::ValuesIn(refusedRuns()), caseName);
INSTANTIATE_TEST_SUITE_P(OutputFault, Faulty, testing::ValuesIn(outputFaultRuns()), caseName);
INSTANTIATE_TEST_SUITE_P(HostileIhx, Faulty, testing::ValuesIn(hostileIhxRuns()), caseName);

// Random bytes, with record marks and digits mixed in so that records of
// every type form, across several of the tool's read chunks. The tool's file
// must be what the converter makes of the same bytes held in memory.
TEST(HostileIhx, RandomJunkMatchesInMemoryConversion) {
  std::mt19937 random(20240611);
  const std::string alphabet = ":0123456789ABCDEFabcdef\r\nWT_";
  std::string junk;
  while (junk.size() < 200000) {
    uint32_t pick = random();
    junk +=
        (pick & 1) != 0 ? alphabet[(pick >> 1) % alphabet.size()] : static_cast<char>(pick >> 8);
  }
  TempDir dir;
  writeFile(dir / "x.ihx", junk);
  auto r = run(dir.path(), {"-v", "-d", "W=12AB", "-d", "T=text", "-o", "out.bin", "x.ihx"});
  EXPECT_EQ(r.status, 0);

  FILE *expected = tmpfile();
  ASSERT_NE(expected, nullptr);
  OutFile out;
  outAdopt(&out, fileno(expected), "expected");
  const ConvertDefinition defs[] = {{"W", "12AB"}, {"T", "text"}};
  static DefinitionIndex index;
  indexDefinitions(&index, defs, 2);
  InputSpec input = {};
  input.name = "x.ihx";
  input.format = Format::Ihx;
  ReadContext context = {0, 0, &index, STRETCH_GUARD};
  static ReadSpace space;
  Image &memory = space.image;
  InFile in;
  inMemory(&in, junk.data(), junk.size());
  fflush(stdout);
  convertRecords(&in, &out, &input, &context, &space, nullptr, false);
  rewind(expected);
  std::string want = tool::drain(fileno(expected));
  fclose(expected);

  char stretch[32];
  snprintf(stretch, sizeof stretch, "(%04x:%04x)\nDone.\n", static_cast<unsigned>(memory.start),
           static_cast<unsigned>(memory.end));
  EXPECT_EQ(r.out.rfind("Generating file: out.bin\nimporting ihx: x.ihx, ", 0), 0u) << r.out;
  ASSERT_GE(r.out.size(), strlen(stretch));
  EXPECT_EQ(r.out.substr(r.out.size() - strlen(stretch)), stretch);
  EXPECT_EQ(firstDifference(readFile(dir / "out.bin"), want), "");
  EXPECT_EQ(readFile(dir / "x.ihx"), junk);
}

} // namespace
