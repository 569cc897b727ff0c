// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// End-to-end tests: the built tool run in a fresh directory. Each case checks
// standard output byte for byte, the exit status, and the whole directory
// afterwards: the expected output file and nothing else new or changed.
#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <map>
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

const std::string HELP = "Corvalith: Convert Intel HEX file (ihx) to binary file, ver. 2.1.0\n"
                         "Usage: corvalith [options] <ihx|bin> [<ihx|bin>...]\n"
                         "Options:\n"
                         " -v verbose output\n"
                         " -o <output file name>\n"
                         " -d <name>=<value> define property\n"
                         " -b <output file size in hexadecimal bytes>\n"
                         " -h show this help\n";
// --help: the same, then a line for each long option and one for the manual.
const std::string LONG_HELP =
    HELP + " --strict report every guess of the tolerant reader, and fail\n"
           " --fill=HH fill byte for gaps and padding (default 00)\n"
           " --at=ADDR place the next input at output offset ADDR\n"
           " --format=NAME read the inputs that follow as auto, ihx, intel, srec or raw\n"
           " --place=NAME append the HEX inputs that follow, or place them by address\n"
           " --origin=ADDR the address that output offset 0 stands for (default 0)\n"
           " --crop=LOW-HIGH take the next input's addresses LOW to HIGH only\n"
           " --banks=SIZE@WINDOW map the next input's banks of SIZE bytes at WINDOW\n"
           " --crc=ALGO@ADDR[:LOW-HIGH] store a checksum or CRC of the output at ADDR\n"
           " --set=KIND@ADDR=VALUE store VALUE as KIND at output offset ADDR\n"
           " --map=FILE write a JSON map of the output's pieces to FILE\n"
           " --output-format=NAME write the output as binary, intel or srec\n"
           " --record-size=N data bytes per intel or srec record (default 10)\n"
           " --interleave=WIDTH:LANE output only the bytes of lane LANE of WIDTH\n"
           " --summary print how much of each piece of the output is used\n"
           " --help show this help and exit\n"
           " --version show the version and exit\n"
           " -- end the options: every argument after it is an input\n"
           "See corvalith(1) for the whole manual.\n";

// a.ihx holds one byte, 'A' at 0x0000; b.bin holds "BB".
const std::string A_IHX = ":0100000041BE\n:00000001FF\n";

std::string zeros(size_t n) {
  return std::string(n, '\0');
}

struct CliCase {
  const char *what;
  std::vector<std::pair<std::string, std::string>> files; // created before the run
  std::vector<std::string> args;
  std::string out;
  int status;
  std::string output; // the file the run must create ("" for none)
  std::string bytes;  // its contents
};

void runCase(const CliCase &c) {
  SCOPED_TRACE(c.what);
  TempDir dir;
  for (const auto &[name, bytes] : c.files) {
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) mkdir((dir / name.substr(0, slash)).c_str(), 0755);
    writeFile(dir / name, bytes);
  }
  auto before = snapshot(dir.path());
  auto r = run(dir.path(), c.args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, "");
  auto expected = before;
  if (!c.output.empty()) expected[c.output] = c.bytes;
  EXPECT_EQ(snapshot(dir.path()), expected);
}

const std::vector<std::pair<std::string, std::string>> AB = {{"a.ihx", A_IHX}, {"b.bin", "BB"}};

TEST(CommandLine, OptionsAndNames) {
  const std::vector<CliCase> cases = {
      {"no arguments", {}, {}, "no input specified\n", 1, "", ""},
      {"only options", {}, {"-v", "-b", "10"}, "no input specified\n", 1, "", ""},
      {"help beats valid inputs", AB, {"-h", "a.ihx", "b.bin"}, HELP, 1, "", ""},
      {"grouped letters", AB, {"-vh", "a.ihx"}, HELP, 1, "", ""},
      {"--help adds the long options and succeeds", AB, {"a.ihx", "--help"}, LONG_HELP, 0, "", ""},
      {"--version",
       AB,
       {"--version", "a.ihx"},
       "Corvalith: Convert Intel HEX file (ihx) to binary file, ver. 2.1.0\n",
       0,
       "",
       ""},
      {"options after the names",
       AB,
       {"a.ihx", "b.bin", "-v"},
       "Generating file: a.bin\nimporting ihx: a.ihx, (0000:0001)\n"
       "imported file: b.bin, size=2\nDone.\n",
       0,
       "a.bin",
       "ABB"},
      {"-o takes the next argument as its value",
       {{"b.ihx", A_IHX}},
       {"-o", "a.ihx", "b.ihx"},
       "",
       0,
       "a.ihx",
       "A"},
      {"-o names the output even when it looks like an option",
       AB,
       {"-o", "-v", "a.ihx"},
       "",
       0,
       "-v",
       "A"},
      {"-o with an attached value", AB, {"-oout.bin", "a.ihx"}, "", 0, "out.bin", "A"},
      {"-o --", AB, {"-o", "--", "a.ihx"}, "", 0, "--", "A"},
      {"the later -o wins", AB, {"-o", "x.bin", "a.ihx", "-oy.bin"}, "", 0, "y.bin", "A"},
      {"-d without '='", AB, {"-d", "FOO", "a.ihx"}, "definition value required:FOO\n", 1, "", ""},
      {"-d with an empty name and value", AB, {"-d=", "a.ihx"}, "", 0, "a.bin", "A"},
      {"value missing at the end", AB, {"a.ihx", "-d"}, "unknown option:d\n", 1, "", ""},
      {"unknown letter", AB, {"a.ihx", "-x"}, "unknown option:x\n", 1, "", ""},
      {"unknown letter after a good one", AB, {"-vx", "a.ihx"}, "unknown option:x\n", 1, "", ""},
      {"a dash inside a group", AB, {"-v-", "a.ihx"}, "unknown option:-\n", 1, "", ""},
      {"unknown long option", AB, {"a.ihx", "--foo"}, "unknown option:--foo\n", 1, "", ""},
      {"option error before a missing input",
       AB,
       {"missing.ihx", "-x"},
       "unknown option:x\n",
       1,
       "",
       ""},
      {"-- ends the options",
       {{"a.ihx", A_IHX}, {"-v", "VV"}},
       {"a.ihx", "--", "-v"},
       "",
       0,
       "a.bin",
       "AVV"},
      {"-- makes an option-looking name an input",
       AB,
       {"--", "a.ihx", "-x"},
       "cannot open: -x\n",
       1,
       "",
       ""},
      {"options before -- still count",
       AB,
       {"-b", "3", "--", "a.ihx"},
       "",
       0,
       "a.bin",
       "A" + zeros(2)},
      {"a lone - is an input name", AB, {"a.ihx", "-"}, "cannot open: -\n", 1, "", ""},
      {"the second input is missing", AB, {"a.ihx", "c.bin"}, "cannot open: c.bin\n", 1, "", ""},
      {"a lone .bin input would be its own output",
       AB,
       {"b.bin"},
       "output file is also an input: b.bin\n",
       1,
       "",
       ""},
  };
  for (const CliCase &c : cases)
    runCase(c);
}

// How each long option that --help lists is refused, one row per option. One
// that takes a value is given none, as the last argument, and each of
// `values`, both as --name=VALUE and as --name VALUE; one that takes none is
// given each of `values` as --name=VALUE. Every such run prints its one
// message, `refused` then the value, and exits 1. A new long option adds its
// row here, and TableHasEveryOptionTheHelpLists fails until it does.
struct LongOptionRow {
  const char *name;    // as --help gives it
  const char *missing; // printed when it stands last; null for an option that takes no value
  const char *refused;
  std::vector<std::string> values;
};

const std::vector<LongOptionRow> LONG_OPTION_ROWS = {
    {"--strict", nullptr, "unknown option:--strict=", {"1", ""}},
    {"--fill",
     "unknown option:--fill",
     "invalid fill byte: ",
     {"", "100", "0x", "0x100", " F", "F ", "G", "-1", "+1", "0xx1"}},
    {"--at",
     "--at without an input",
     "invalid address: ",
     {"", "0x", "123456789", "0x123456789", "80000000", "FFFFFFFF", "-1", "+1", " 1", "1g",
      "0x0x1"}},
    {"--format", "unknown option:--format", "unknown format: ", {"", "hex", "INTEL", "raw "}},
    {"--crop",
     "unknown option:--crop",
     "invalid range: ",
     {"", "8-4", "4-4", "4", "-4", "4-", "0-100000000", "0x-4"}},
    {"--banks",
     "unknown option:--banks",
     "invalid bank layout: ",
     {"", "4000", "4000@", "@4000", "4001@C000", "0@4000"}},
    {"--crc",
     "unknown option:--crc",
     "invalid --crc: ",
     {"", "crc99@4", "CRC32@4", "crc32@0", "crc32@4:8-4", "crc32", "sum8-le@4"}},
    // A text too long for its SIZE has a message of its own (set_option_test).
    {"--set",
     "unknown option:--set",
     "invalid --set: ",
     {"",
      "u8",
      "u8@0",
      "u8=1",
      "U8@0=1",
      "u16@0=1",
      "le24@0=1",
      "u8@@0=1",
      "u8@0x=1",
      "u8@123456789=1",
      "u8@0=",
      "u8@0=100",
      "u8@0=0x",
      "u8@0= 1",
      "le16@0=12345",
      "be32@0=0x123456789",
      "le32@0=000000001",
      "bytes@0=",
      "bytes@0=ABC",
      "bytes@0=0xAB",
      "bytes@0=G0",
      "bytes:2@0=AB",
      "text@0=a",
      "text:@0=a",
      "text:0@0=a",
      "text:10000@0=a",
      "text:x@0=a",
      "Text:4@0=a"}},
    {"--place", "unknown option:--place", "unknown placement: ", {"", "Address", "by-address"}},
    {"--origin",
     "unknown option:--origin",
     "invalid origin: ",
     {"", "0x", "123456789", "8000 ", "-1", "zz"}},
    // A map name is judged only when the map is written, after assembly.
    {"--map", "unknown option:--map", "cannot write map file:", {"", "."}},
    {"--output-format",
     "unknown option:--output-format",
     "unknown output format: ",
     {"", "Intel", "hex", "ihx", "bin", "srec "}},
    // Judged against the output format once every option is read: binary
    // here, so any value gives the one message (the values' own refusals are
    // in RecordOutput.RefusedOptions).
    {"--record-size",
     "unknown option:--record-size",
     "--record-size needs --output-format=intel or srec",
     {""}},
    {"--interleave",
     "unknown option:--interleave",
     "invalid interleave: ",
     {"", "2", "1:0", "9:0", "2:2", "4:-1", "2:0:1", "x:0", "0x10:1"}},
    {"--summary", nullptr, "unknown option:--summary=", {"X", ""}},
    {"--help", nullptr, "unknown option:--help=", {"x"}},
    {"--version", nullptr, "unknown option:--version=", {"x"}},
};

// Runs `-o o.bin` and `args` in a directory that holds a.ihx, once without
// an output there and once with an old one: the run prints `out`, exits 1,
// and creates, removes and changes nothing.
void expectRefused(const std::vector<std::string> &args, const std::string &out) {
  std::string what;
  for (const std::string &arg : args)
    what += "[" + arg + "]";
  for (bool oldOutput : {false, true}) {
    SCOPED_TRACE(what + (oldOutput ? " over an old output" : ""));
    TempDir dir;
    writeFile(dir / "a.ihx", A_IHX);
    if (oldOutput) writeFile(dir / "o.bin", "old image");
    auto r = tool::runRefused(dir.path(), args);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.unchanged);
  }
}

TEST(LongOptions, RefusedValuesTouchNothing) {
  for (const LongOptionRow &row : LONG_OPTION_ROWS) {
    const std::string name = row.name;
    if (row.missing != nullptr) expectRefused({"a.ihx", name}, row.missing + std::string("\n"));
    for (const std::string &value : row.values) {
      const std::string out = row.refused + value + "\n";
      expectRefused({name + "=" + value, "a.ihx"}, out);
      if (row.missing != nullptr) expectRefused({name, value, "a.ihx"}, out);
    }
  }
}

// The table has a row for every long option that --help lists and for no
// other, and each row takes a value exactly when the help shows one.
TEST(LongOptions, TableHasEveryOptionTheHelpLists) {
  TempDir dir;
  auto r = run(dir.path(), {"--help"});
  ASSERT_EQ(r.status, 0);
  std::map<std::string, bool> listed; // each name, and whether it takes a value
  for (const std::string &line : tool::lines(r.out)) {
    if (line.rfind(" --", 0) != 0) continue;
    size_t end = line.find_first_of(" =", 1);
    std::string name = line.substr(1, end == std::string::npos ? end : end - 1);
    if (name == "--") continue; // the end of the options
    listed[name] = end != std::string::npos && line[end] == '=';
  }
  std::map<std::string, bool> rows;
  for (const LongOptionRow &row : LONG_OPTION_ROWS) {
    EXPECT_TRUE(rows.emplace(row.name, row.missing != nullptr).second) << "two rows: " << row.name;
    EXPECT_FALSE(row.values.empty()) << "no refused value: " << row.name;
  }
  EXPECT_EQ(rows, listed) << "(name, takes a value): each option --help lists needs its row";
}

TEST(CommandLine, SizeReading) {
  struct SizeCase {
    std::vector<std::string> args;
    size_t size;
  };
  // The fill size is read as hexadecimal, like "%x"; a later -b that reads
  // no digit leaves the size as it was. Too many digits keep the low 32 bits.
  const std::vector<SizeCase> cases = {
      {{"-b", "4"}, 4},
      {{"-b4"}, 4},
      {{"-b", "0x4"}, 4},
      {{"-b", "0X4"}, 4},
      {{"-b", " 4"}, 4},
      {{"-b", "+4"}, 4},
      {{"-b", "4zz"}, 4},
      {{"-b", "a"}, 10},
      {{"-b", "-4"}, 1},
      {{"-b", "zz"}, 1},
      {{"-b", "0x"}, 1},
      {{"-b", "0"}, 1},
      {{"-b", "1"}, 1},
      {{"-b", "100000004"}, 4},
      {{"-b", "FFFFFFFF"}, 1},
      {{"-b", "80000000"}, 1},
      {{"-b", "4", "-b", "zz"}, 4},
      {{"-b", "4", "-b", "2"}, 2},
      {{"-b", "4", "-b", "0"}, 1},
  };
  for (const SizeCase &c : cases) {
    std::string what;
    for (const auto &a : c.args)
      what += "[" + a + "]";
    CliCase cli = {what.c_str(), AB, c.args, "", 0, "a.bin", std::string("A") + zeros(c.size - 1)};
    cli.args.push_back("a.ihx");
    runCase(cli);
  }
}

TEST(CommandLine, OutputNameFromTheFirstInput) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"prog.ihx", "prog.bin"}, {"prog", "prog.bin"},        {"prog.", "prog.bin"},
      {"a.b.ihx", "a.b.bin"},   {".ihx", ".ihx.bin"},        {"PROG.IHX", "PROG.bin"},
      {"x.hex", "x.bin"},       {"out.dir/prog", "out.bin"}, {"d/p.ihx", "d/p.bin"},
  };
  for (const auto &[input, output] : cases) {
    if (tool::windowsTool() && input.back() == '.') {
      tool::skipCase(input, "not on Windows: Windows drops a trailing dot from a file name");
      continue;
    }
    std::string bytes =
        input.find(".ihx") != std::string::npos || input.find(".IHX") != std::string::npos ? "A"
                                                                                           : A_IHX;
    runCase({input.c_str(), {{input, A_IHX}}, {input}, "", 0, output, bytes});
  }
}

TEST(Assembly, WhichInputsAreConverted) {
  // Only a name that ends in its first ".ihx", in any case, is read as Intel HEX.
  for (const char *name : {"p.ihx", "p.IHX", "p.Ihx", "d.x/p.ihx"})
    runCase({name, {{name, A_IHX}}, {"-o", "out", name}, "", 0, "out", "A"});
  for (const char *name : {"p.ihx.bak", "p.ihx.ihx", "p.hex", "p.ihx2", "d.ihx.d/p.ihx"})
    runCase({name, {{name, A_IHX}}, {"-o", "out", name}, "", 0, "out", A_IHX});
}

TEST(Assembly, InputsInOrderThenFill) {
  std::string ihx;
  for (int line = 0; line < 16; ++line) {
    char rec[64];
    snprintf(rec, sizeof rec, ":10%04X00", 0x100 + line * 16);
    ihx += rec;
    for (int i = 0; i < 16; ++i) {
      snprintf(rec, sizeof rec, "%02X", line * 16 + i);
      ihx += rec;
    }
    ihx += "00\n";
  }
  std::string image;
  for (int i = 0; i < 256; ++i)
    image += static_cast<char>(i);
  const std::string raw = "0123456789abcdef";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.ihx", ihx}, {"b.bin", raw}, {"empty.bin", ""}};
  const std::vector<CliCase> cases = {
      {"stretch then raw", files, {"a.ihx", "b.bin"}, "", 0, "a.bin", image + raw},
      {"filled to the size",
       files,
       {"-v", "-b", "400", "a.ihx", "b.bin"},
       "Generating file: a.bin\nimporting ihx: a.ihx, (0100:0200)\n"
       "imported file: b.bin, size=16\nWriting trailing bytes\nDone.\n",
       0,
       "a.bin",
       image + raw + zeros(0x400 - 0x110)},
      {"the fill never shortens",
       files,
       {"-v", "-b", "10", "a.ihx", "b.bin"},
       "Generating file: a.bin\nimporting ihx: a.ihx, (0100:0200)\n"
       "imported file: b.bin, size=16\nWriting trailing bytes\nDone.\n",
       0,
       "a.bin",
       image + raw},
      {"a negative size fills nothing",
       files,
       {"-v", "-b", "FFFFFFFF", "-o", "o", "b.bin"},
       "Generating file: o\nimported file: b.bin, size=16\nWriting trailing bytes\nDone.\n",
       0,
       "o",
       raw},
      {"size 0 means no fill",
       files,
       {"-v", "-b", "0", "-o", "o", "b.bin"},
       "Generating file: o\nimported file: b.bin, size=16\nDone.\n",
       0,
       "o",
       raw},
      {"empty raw input and a raw input twice",
       files,
       {"-v", "-o", "o", "empty.bin", "b.bin", "b.bin"},
       "Generating file: o\nimported file: empty.bin, size=0\nimported file: b.bin, size=16\n"
       "imported file: b.bin, size=16\nDone.\n",
       0,
       "o",
       raw + raw},
      {"each Intel HEX input starts from a zeroed image",
       {{"a.ihx", A_IHX}, {"c.ihx", ":02000005\n"}},
       {"-o", "o", "a.ihx", "c.ihx"},
       "",
       0,
       "o",
       "A" + zeros(2)},
  };
  for (const CliCase &c : cases)
    runCase(c);
}

TEST(Assembly, SubstitutionEchoesOnTheReportLine) {
  const std::string ihx = ":02000004SERIAL\n:08000202VER\n:01000A03B\n:02000B04MISSING\n";
  runCase({"echoes",
           {{"s.ihx", ihx}},
           {"-v", "-d", "SERIAL=01A2", "-dVER=V1.2", "-d", "B=5", "-d", "SERIAL=FFFF", "s.ihx"},
           "Generating file: s.bin\n"
           "importing ihx: s.ihx, [SERIAL]->[01a2], [VER]->[V1.2], [B]->[50], (0000:000d)\n"
           "Done.\n",
           0,
           "s.bin",
           std::string("\xa2\x01V1.2\0\0\0\0\x50\0\0", 13)});
}

TEST(Assembly, OverviewExample) {
  TempDir dir;
  writeFile(dir / "app.ihx", readFile(std::string(EXAMPLES) + "/app.ihx"));
  writeFile(dir / "tail.bin", readFile(std::string(EXAMPLES) + "/tail.bin"));
  auto r = run(dir.path(),
               {"-v", "-d", "SERIAL=01A2", "-dVERSION=V1.2", "-b", "400", "app.ihx", "tail.bin"});
  EXPECT_EQ(r.out, "Generating file: app.bin\n"
                   "importing ihx: app.ihx, [SERIAL]->[01a2], [VERSION]->[V1.2], (0100:013a)\n"
                   "imported file: tail.bin, size=16\n"
                   "Writing trailing bytes\n"
                   "Done.\n");
  EXPECT_EQ(r.status, 0);
  std::string bin = readFile(dir / "app.bin");
  ASSERT_EQ(bin.size(), 0x400u);
  EXPECT_EQ(bin.substr(0, 4), "\x21\x46\x01\x36");
  EXPECT_EQ(bin.substr(0x30, 10), std::string("\xa2\x01V1.2\0\0\0\0", 10));
  EXPECT_EQ(bin.substr(0x3a, 16), readFile(dir / "tail.bin"));
  EXPECT_EQ(bin.substr(0x4a), zeros(0x400 - 0x4a));
}

TEST(Limits, InputsAndDefinitions) {
  TempDir dir;
  writeFile(dir / "a.ihx", A_IHX);
  std::vector<std::string> args(256, "a.ihx");
  auto r = run(dir.path(), args);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(dir / "a.bin"), std::string(256, 'A'));
  unlink((dir / "a.bin").c_str());

  args.push_back("a.ihx");
  r = run(dir.path(), args);
  EXPECT_EQ(r.out, "too much files specified\n");
  EXPECT_EQ(r.status, 1);
  args.push_back("-x");
  EXPECT_EQ(run(dir.path(), args).out, "unknown option:x\n");

  std::vector<std::string> defs;
  for (int i = 0; i < 1024; ++i)
    defs.push_back("-dN" + std::to_string(i) + "=" + std::to_string(i));
  defs.push_back("a.ihx");
  r = run(dir.path(), defs);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  defs.push_back("-dNO_EQUALS");
  r = run(dir.path(), defs);
  EXPECT_EQ(r.out, "excess number of definitions\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(snapshot(dir.path()).size(), 2u); // a.ihx and the first run's a.bin
}

TEST(Assembly, InputThatVanishesBeforeItsTurnFailsTheRun) {
  // With room for just one descriptor beyond the standard three, every input
  // opens during the checks, but once the output is open none can.
  // A wrapper such as valgrind needs descriptors of its own under that limit.
  SKIP_ON_WINDOWS("a Windows process has no descriptor limit to set");
  if (!tool::wrapper().empty()) GTEST_SKIP() << "the descriptor limit leaves a wrapper none";
  const std::vector<std::pair<std::string, std::string>> files = {{"a.ihx", A_IHX},
                                                                  {"b.bin", "BB"}};
  TempDir dir;
  for (const auto &[name, bytes] : files)
    writeFile(dir / name, bytes);
  auto r = run(dir.path(), {"-v", "-b", "4", "-o", "o", "a.ihx", "b.bin"}, {}, 4);
  EXPECT_EQ(r.out, "Generating file: o\n"
                   "importing ihx: a.ihx, cannot open input file\n"
                   "cannot open input file: a.ihx\n"
                   "cannot open input file: b.bin\n"
                   "Writing trailing bytes\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(tool::exists(dir / "o"));
  EXPECT_EQ(readFile(dir / "a.ihx"), A_IHX);
}

// Names are bytes on Linux and UTF-8 text on Windows; either way a name beyond
// ASCII opens the file the user typed and is printed exactly as typed, in
// every message and in the output name derived from it.
TEST(CommandLine, NamesBeyondAscii) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"d\u00e9p\u00f4t/\u00e9t\u00e9.ihx", A_IHX}, {"\u03a9mega.bin", "BB"}};
  const std::vector<CliCase> cases = {
      {"derived output name",
       files,
       {"-v", "d\u00e9p\u00f4t/\u00e9t\u00e9.ihx", "\u03a9mega.bin"},
       "Generating file: d\u00e9p\u00f4t/\u00e9t\u00e9.bin\n"
       "importing ihx: d\u00e9p\u00f4t/\u00e9t\u00e9.ihx, (0000:0001)\n"
       "imported file: \u03a9mega.bin, size=2\nDone.\n",
       0,
       "d\u00e9p\u00f4t/\u00e9t\u00e9.bin",
       "ABB"},
      {"named output",
       files,
       {"-o", "\u00fc\u00df-\u65e5\u672c.bin", "\u03a9mega.bin"},
       "",
       0,
       "\u00fc\u00df-\u65e5\u672c.bin",
       "BB"},
      {"output that is an input",
       files,
       {"-o", "\u03a9mega.bin", "\u03a9mega.bin"},
       "output file is also an input: \u03a9mega.bin\n",
       1,
       "",
       ""},
      {"missing input",
       files,
       {"\u03a9mega.bin", "\u00e9t\u00e9.bin"},
       "cannot open: \u00e9t\u00e9.bin\n",
       1,
       "",
       ""},
  };
  for (const CliCase &c : cases)
    runCase(c);
}

// Windows folds letter case in names and reads "\\" and ".." in them before
// any file is looked up: other spellings of an input's name are that input.
TEST(CommandLine, OtherSpellingsOfAnInputOnWindows) {
  if (!tool::windowsTool()) GTEST_SKIP() << "only Windows reads these as one file's names";
  for (const char *output : {"A.BIN", ".\\a.bin", "sub\\..\\a.bin", "./A.bin"})
    runCase({output,
             {{"a.bin", "BB"}},
             {"-o", output, "a.bin"},
             std::string("output file is also an input: ") + output + "\n",
             1,
             "",
             ""});
}

// On Windows "/?" alone asks for the help, as --help does; elsewhere it is a
// name like any other, and no file has it here.
TEST(CommandLine, SlashQuestionMark) {
  if (tool::windowsTool())
    runCase({"/? on Windows", {}, {"/?"}, LONG_HELP, 0, "", ""});
  else
    runCase({"/? elsewhere", {}, {"/?"}, "cannot open: /?\n", 1, "", ""});
  // With anything beside it, it is a name everywhere.
  runCase({"/? and more", AB, {"/?", "a.ihx"}, "cannot open: /?\n", 1, "", ""});
}

TEST(Assembly, RawInputOver2GiBIsCountedExactly) {
  TempDir dir;
  const off_t size = (off_t{1} << 31) + 5;
  int fd = open((dir / "big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0); // sparse: reads back as zeros, costs no disk
  close(fd);
  auto r = run(dir.path(), {"-v", "-o", tool::nullDevice(), "big.bin"});
  EXPECT_EQ(r.out, "Generating file: " + tool::nullDevice() +
                       "\nimported file: big.bin, size=2147483653\nDone.\n");
  EXPECT_EQ(r.status, 0);
}

// Sets both times of `path` to `seconds` after the epoch.
void setFileTime(const std::string &path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The same command line on the same inputs gives the same bytes and the same
// report, whatever the clock, time zone, locale, file times or working
// directory. The upper-case name and the text field are where a locale could
// show: case folding of .IHX, and character handling of the value.
TEST(Reproducible, SameInputsGiveSameBytesInAnyDateLocaleAndDirectory) {
  const std::string app = readFile(std::string(EXAMPLES) + "/app.ihx");
  const std::string tail = readFile(std::string(EXAMPLES) + "/tail.bin");
  const std::string more = ":01000003REV\n:0400100001020304E2\n:00000001FF\n";
  const std::vector<std::string> args = {"-v",       "-d",       "SERIAL=01A2", "-dVERSION=V1.2",
                                         "-dREV=5a", "-b",       "0x800",       "app.ihx",
                                         "tail.bin", "MORE.IHX", "-o",          "image.bin"};
  struct Context {
    std::string subdir;
    time_t mtime;
    std::vector<std::string> env;
  };
  const Context contexts[] = {
      {"", 0, {"TZ=UTC", "LC_ALL=C", "LANG=C", "SOURCE_DATE_EPOCH=0"}},
      {"deeper/and/deeper",
       2000000000,
       {"TZ=Pacific/Kiritimati", "LC_ALL=tr_TR.UTF-8", "LANG=de_DE.UTF-8",
        "SOURCE_DATE_EPOCH=1700000000"}},
      {"third", 86400 * 365, {"TZ=America/St_Johns", "LC_ALL=C.UTF-8", "LANG=C.UTF-8"}},
  };
  std::vector<tool::Result> results;
  std::vector<std::string> images;
  for (const auto &c : contexts) {
    TempDir dir;
    std::string work = dir.path();
    if (!c.subdir.empty()) {
      for (size_t slash = 0; slash != std::string::npos; slash = c.subdir.find('/', slash + 1))
        mkdir((dir / c.subdir.substr(0, slash)).c_str(), 0700);
      work = dir / c.subdir;
      mkdir(work.c_str(), 0700);
    }
    writeFile(work + "/app.ihx", app);
    writeFile(work + "/tail.bin", tail);
    writeFile(work + "/MORE.IHX", more);
    for (const char *name : {"app.ihx", "tail.bin", "MORE.IHX"})
      setFileTime(work + "/" + name, c.mtime);
    results.push_back(run(work, args, c.env));
    images.push_back(readFile(work + "/image.bin"));
  }
  ASSERT_EQ(results[0].status, 0) << results[0].out;
  EXPECT_EQ(images[0].size(), 0x800u);
  EXPECT_NE(results[0].out.find("importing ihx: MORE.IHX, [REV]->[5a], (0000:0014)\n"),
            std::string::npos)
      << results[0].out;
  for (size_t i = 1; i < results.size(); ++i) {
    SCOPED_TRACE(contexts[i].subdir);
    EXPECT_EQ(results[i].status, results[0].status);
    EXPECT_EQ(results[i].out, results[0].out);
    EXPECT_EQ(results[i].err, results[0].err);
    EXPECT_EQ(images[i], images[0]);
  }
}

// An earlier, longer file of the same name must leave nothing behind:
// neither past the new end nor inside the padding.
TEST(Output, ReplacesLongerExistingFileWhole) {
  TempDir dir;
  writeFile(dir / "a.ihx", ":03001000010203E7\n:00000001FF\n");
  writeFile(dir / "t.bin", "xy");
  for (const char *padding : {"0", "8"}) {
    SCOPED_TRACE(padding);
    writeFile(dir / "out.bin", std::string(64, '\xff'));
    auto r = run(dir.path(), {"-o", "out.bin", "-b", padding, "a.ihx", "t.bin"});
    EXPECT_EQ(r.status, 0);
    std::string expected("\x01\x02\x03xy", 5);
    if (padding[0] == '8') expected.append(3, '\0');
    EXPECT_EQ(readFile(dir / "out.bin"), expected);
  }
}

// One image serves every .ihx input and is cleared only where the previous
// input stored bytes; a word field of a count-0 record lies past its stretch.
TEST(Output, NextIhxSeesNoBytesOfThePrevious) {
  TempDir dir;
  writeFile(dir / "a.ihx", ":01000000AA55\n:00001004W\n");
  writeFile(dir / "b.ihx", ":0100000055AA\n:00004000C0\n");
  auto r = run(dir.path(), {"-d", "W=1234", "-o", "out.bin", "a.ihx", "b.ihx"});
  EXPECT_EQ(r.status, 0);
  std::string expected = "\xaa" + std::string(0xf, '\0') + "\x55" + std::string(0x3f, '\0');
  EXPECT_EQ(readFile(dir / "out.bin"), expected);
}

// --fill and --at. g.ihx has a gap inside its stretch, s.ihx a text field, a
// field no -d defines and one over bytes a data record stored, h.ihx one
// byte at 0x4010; z.bin is raw and holds zeros.
const std::vector<std::pair<std::string, std::string>> FILL_FILES = {
    {"a.ihx", A_IHX},
    {"b.bin", "BB"},
    {"g.ihx", ":01000000AA\n:01000300BB\n"},
    {"s.ihx", ":04000002VER\n:02000404NONE\n:02000600CCDD\n:02000604NONE\n"},
    {"h.ihx", ":0140100042\n"},
    {"z.bin", std::string("\0\x01\0", 3)},
    {"-x.bin", "X"},
    {"o", "previous output"},
};

TEST(FillAndPlacement, EveryRule) {
  const auto &F = FILL_FILES;
  const std::vector<CliCase> cases = {
      {"--fill fills the gaps inside a stretch",
       F,
       {"--fill=FF", "-o", "o", "g.ihx"},
       "",
       0,
       "o",
       "\xaa\xff\xff\xbb"},
      {"without --fill the gaps are 0x00",
       F,
       {"-o", "o", "g.ihx"},
       "",
       0,
       "o",
       {"\xaa\0\0\xbb", 4}},
      {"--fill with a separate value also pads",
       F,
       {"--fill", "FF", "-b", "8", "-o", "o", "g.ihx"},
       "",
       0,
       "o",
       "\xaa\xff\xff\xbb\xff\xff\xff\xff"},
      {"text pads with 0x00; an undefined field keeps the fill or what was stored",
       F,
       {"--fill=FF", "-dVER=V", "-o", "o", "s.ihx"},
       "",
       0,
       "o",
       {"V\0\0\0\xff\xff\xcc\xdd", 8}},
      {"raw inputs are never changed",
       F,
       {"--fill=FF", "-o", "o", "z.bin"},
       "",
       0,
       "o",
       F[5].second},
      {"the later --fill wins",
       F,
       {"--fill=FF", "--fill=00", "-b", "4", "-o", "o", "b.bin"},
       "",
       0,
       "o",
       {"BB\0\0", 4}},
      {"--fill after -- is a name",
       F,
       {"a.ihx", "--", "--fill=FF"},
       "cannot open: --fill=FF\n",
       1,
       "",
       ""},
      {"--at opens a gap of the fill byte",
       F,
       {"--fill=FF", "-o", "o", "a.ihx", "--at=4", "b.bin"},
       "",
       0,
       "o",
       "A\xff\xff\xff"
       "BB"},
      {"--at with a separate value; the gap is 0x00 by default",
       F,
       {"-o", "o", "a.ihx", "--at", "0x4", "b.bin"},
       "",
       0,
       "o",
       {"A\0\0\0BB", 6}},
      {"--at applies to the next name only",
       F,
       {"-o", "o", "--at=2", "b.bin", "b.bin"},
       "",
       0,
       "o",
       {"\0\0BBBB", 6}},
      {"--at reaches its name past options and --",
       F,
       {"-o", "o", "a.ihx", "--at=3", "-v", "--", "-x.bin"},
       "Generating file: o\nimporting ihx: a.ihx, (0000:0001)\nPlacing at 0x3\n"
       "imported file: -x.bin, size=1\nDone.\n",
       0,
       "o",
       {"A\0\0X", 4}},
      {"the later --at before a name wins",
       F,
       {"-o", "o", "--at=8", "--at=2", "b.bin"},
       "",
       0,
       "o",
       {"\0\0BB", 4}},
      {"--at where the output already ends adds nothing",
       F,
       {"-v", "-o", "o", "a.ihx", "--at=1", "b.bin"},
       "Generating file: o\nimporting ihx: a.ihx, (0000:0001)\nPlacing at 0x1\n"
       "imported file: b.bin, size=2\nDone.\n",
       0,
       "o",
       "ABB"},
      {"--at places an Intel HEX input's stretch, not its address 0",
       F,
       {"-v", "--fill=FF", "-o", "o", "a.ihx", "--at=4", "h.ihx"},
       "Generating file: o\nimporting ihx: a.ihx, (0000:0001)\nPlacing at 0x4\n"
       "importing ihx: h.ihx, (4010:4011)\nDone.\n",
       0,
       "o",
       "A\xff\xff\xff\x42"},
      {"the highest address",
       F,
       {"-v", "--at=7FFFFFFF", "-o", "/dev/null", "b.bin"},
       "Generating file: /dev/null\nPlacing at 0x7fffffff\nimported file: b.bin, size=2\nDone.\n",
       0,
       "",
       ""},
      {"--at and its value last", F, {"a.ihx", "--at", "4"}, "--at without an input\n", 1, "", ""},
      {"--at= last", F, {"--at=4", "a.ihx", "--at=8"}, "--at without an input\n", 1, "", ""},
      {"--at, -- and no input", F, {"a.ihx", "--at=4", "--"}, "--at without an input\n", 1, "", ""},
      {"--at and no input at all", F, {"--at=4", "-v"}, "--at without an input\n", 1, "", ""},
      {"an option error first", F, {"--at=4", "-x", "a.ihx"}, "unknown option:x\n", 1, "", ""},
  };
  for (const CliCase &c : cases)
    runCase(c);

  // Accepted values (LongOptions.RefusedValuesTouchNothing has the refused ones).
  const std::vector<std::pair<std::string, char>> fills = {{"FF", '\xff'},  {"0xff", '\xff'},
                                                           {"0X5", '\x05'}, {"a", '\x0a'},
                                                           {"00", '\0'},    {"0x0", '\0'}};
  for (const auto &[value, byte] : fills) {
    std::string what = "--fill=" + value;
    runCase({what.c_str(), F, {what, "-b", "3", "-o", "o", "b.bin"}, "", 0, "o", {'B', 'B', byte}});
  }
  for (const char *arg : {"--fil=FF", "--fillFF", "--at5", "--atx=1", "--fill-=1"}) {
    std::string out = "unknown option:" + std::string(arg) + "\n";
    runCase({arg, F, {"a.ihx", arg}, out, 1, "", ""});
  }
}

// boot.ihx at 0x0000 and app.ihx at 0x4000 give the usual 16 KiB banks.
TEST(FillAndPlacement, BankLayout) {
  runCase({"banks",
           {{"boot.ihx", ":020000000102FB\n"}, {"app.ihx", ":020000000304F7\n"}},
           {"-o", "rom.bin", "boot.ihx", "--at=4000", "app.ihx"},
           "",
           0,
           "rom.bin",
           "\x01\x02" + zeros(0x3ffe) + "\x03\x04"});
}

// An input that does not fit where --at places it ends assembly: no later
// input is read, no padding is written, and the previous output "o" stays as
// it was (the output replacement's own tests check its mode and time too).
TEST(FillAndPlacement, InputThatDoesNotFitStopsTheRun) {
  runCase({"does not fit",
           FILL_FILES,
           {"-v", "-b", "10", "-o", "o", "a.ihx", "b.bin", "--at=2", "b.bin", "g.ihx"},
           "Generating file: o\nimporting ihx: a.ihx, (0000:0001)\n"
           "imported file: b.bin, size=2\n"
           "input b.bin does not fit at 0x2: the output already holds 0x3 bytes\n",
           1,
           "",
           ""});
}

// The whole ROM in one run: sdcc-style code at 0x0000 with a version text
// record at 0x0180, a font at 0x1000, padded to 0x8000 with 0xFF, the value
// of erased flash.
TEST(FillAndPlacement, RomInOneRun) {
  TempDir dir;
  writeFile(dir / "prog.ihx", readFile(std::string(EXAMPLES) + "/prog.ihx"));
  writeFile(dir / "font.bin", readFile(std::string(EXAMPLES) + "/font.bin"));
  auto r = run(dir.path(), {"--fill=FF", "-d", "VERSION=V1.2.3", "-b", "8000", "-o", "rom.bin",
                            "prog.ihx", "--at=1000", "font.bin"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  std::string expected(0x8000, '\xff');
  auto put = [&expected](size_t at, const std::string &bytes) {
    expected.replace(at, bytes.size(), bytes);
  };
  put(0x0000, {"\xc3\x00\x01", 3});
  put(0x0100, {"\x31\x00\x00\x21\x80\x01\xcd\x10\x01\x76\x18\xfd\x00\x00\x00\x00", 16});
  put(0x0110, {"\x7e\xb7\xc8\xd3\x01\x23\x18\xf8\xc9\x00", 10});
  put(0x0180, "V1.2.3" + zeros(10));
  put(0x1000, {"\x3c\x66\x6e\x76\x66\x66\x3c\x00\x18\x38\x18\x18\x18\x18\x7e\x00"
               "\x3c\x66\x06\x0c\x30\x60\x7e\x00\x3c\x66\x06\x1c\x06\x66\x3c\x00",
               32});
  std::string rom = readFile(dir / "rom.bin");
  ASSERT_EQ(rom.size(), expected.size());
  for (size_t i = 0; i < rom.size(); ++i)
    ASSERT_EQ(static_cast<uint8_t>(rom[i]), static_cast<uint8_t>(expected[i]))
        << "at 0x" << std::hex << i;

  // The README's worked example: the same run, verbose, from the examples.
  mkdir((dir / "examples").c_str(), 0755);
  rename((dir / "prog.ihx").c_str(), (dir / "examples/prog.ihx").c_str());
  rename((dir / "font.bin").c_str(), (dir / "examples/font.bin").c_str());
  r = run(dir.path(), {"-v", "--fill=FF", "-d", "VERSION=V1.2.3", "-b", "8000", "-o", "rom.bin",
                       "examples/prog.ihx", "--at=1000", "examples/font.bin"});
  EXPECT_EQ(r.out, "Generating file: rom.bin\n"
                   "importing ihx: examples/prog.ihx, [VERSION]->[V1.2.3], (0000:0190)\n"
                   "Placing at 0x1000\n"
                   "imported file: examples/font.bin, size=32\n"
                   "Writing trailing bytes\n"
                   "Done.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(readFile(dir / "rom.bin") == expected);
}

} // namespace
