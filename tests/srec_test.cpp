// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// End-to-end tests of S-record reading (--format=srec): the rules of each
// record type, the tolerance, --crop and --banks, every strict problem, the
// refusal of an input that holds no record of its format, in both
// directions, and the raw input that reads as S-records. Each case runs the
// tool on small files and checks its exact messages, its status and the
// output's bytes, or that a failed run leaves the directory as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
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

// A record of `type` with its checksum: the address in the type's width,
// then the data bytes.
std::string srec(int type, uint32_t address, const std::vector<int> &data) {
  // Indexed by the digit after the S, so `type` has to lie in 0 to 9. The widths count address
  // bytes: an S2 or S8 record carries three, an S3 or S7 four.
  static constexpr int WIDTH[10] = {2, 2, 3, 4, 2, 2, 3, 4, 3, 2};
  int width = WIDTH[type];
  // The count covers the address, the data and the checksum byte, but not itself: S1 with one data
  // byte gives 2 + 1 + 1 = 4, printed as "S104". It has to fit two hexadecimal digits, so an S1
  // record takes at most 252 data bytes; a longer one would shift every field after it.
  int count = width + static_cast<int>(data.size()) + 1;
  // The checksum covers the count as well as the address and data, so the sum starts from it.
  int sum = count;
  char text[16];
  snprintf(text, sizeof text, "S%d%02X", type, count);
  std::string line = text;
  // The most significant byte goes first: 0x14000 in an S2 record becomes 01 40 00. Address bits
  // above the type's width are dropped without notice, so callers pick a type wide enough for the
  // address.
  for (int k = width - 1; k >= 0; --k) {
    int byte = static_cast<int>(address >> (8 * k) & 0xFF);
    snprintf(text, sizeof text, "%02X", byte);
    line += text;
    sum += byte;
  }
  for (int byte : data) {
    snprintf(text, sizeof text, "%02X", byte);
    line += text;
    sum += byte;
  }
  // The checksum is the ones' complement of the sum's low byte. For `srec(1, 0, {1})` the sum is
  // 04 + 00 + 00 + 01 = 05, its complement FA, and the line reads S104000001FA.
  snprintf(text, sizeof text, "%02X\n", ~sum & 0xFF);
  return line + text;
}

// The same text as `srec(9, 0, {})`: count 03, address 0000, and FC as the complement of 03.
// Strict cases append it so that a missing termination record does not add a line of its own to
// the expected output.
const std::string S9 = "S9030000FC\n";

// Takes ints so that values above 7F need no cast at the call, and appends them one by one so that
// zero bytes stay in the string, where a plain literal would end at the first one.
std::string bytes(std::initializer_list<int> list) {
  std::string b;
  for (int v : list)
    b += static_cast<char>(v);
  return b;
}

// One run of the tool and what it must give. With a nonzero `status` the `bytes` field is not
// looked at; the directory is compared instead, so such cases leave it empty.
struct Case {
  const char *what;
  Files files;
  std::vector<std::string> args; // after -o o.bin
  // Compared whole with what the run printed, so an empty string demands a silent run.
  std::string out;
  int status;
  std::string bytes; // the output's bytes when the run succeeds
};

// Runs the case; then, when it reads S-records, again with blank lines after
// each S-record file's text, which change nothing but let every record be
// read on the reader's usual path, with its look-ahead in memory.
void check(const Case &c) {
  SCOPED_TRACE(c.what);
  bool srecs = false;
  // Looks for the exact argument. A case that reads its input raw or as Intel HEX therefore runs
  // once, as trailing newlines would change the bytes a raw copy gives.
  for (const std::string &arg : c.args)
    srecs = srecs || arg == "--format=srec";
  // The flag serves as the upper bound: one pass when it is false, two when it is true.
  for (int padded = 0; padded <= static_cast<int>(srecs); ++padded) {
    SCOPED_TRACE(padded ? "with blank lines after the records" : "as it stands");
    // Each pass has a directory of its own. In a shared one the first pass's o.bin would already
    // be there when the second takes its snapshot, and could stand in for an output that was not
    // written.
    TempDir dir;
    for (const auto &[name, text] : c.files) {
      // Matches an extension of three characters that begins with s, such as .s19, .s28 or .s37.
      // The size test keeps `size() - 4` from wrapping on a short name. Inputs such as t.bin or
      // a.in do not match, so they keep their exact text in both passes.
      bool records = name.size() > 4 && name.compare(name.size() - 4, 2, ".s") == 0;
      writeFile(dir / name, padded && records ? text + std::string(600, '\n') : text);
    }
    // Taken after the inputs are written and before the run, so that any file the run adds or
    // changes shows as a difference.
    auto before = snapshot(dir.path());
    std::vector<std::string> args = {"-o", "o.bin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(dir.path(), args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    // A successful run is judged by its output's bytes. A failed one must leave the directory
    // equal to the snapshot, which also proves that no partial o.bin stays behind.
    if (c.status == 0)
      EXPECT_EQ(readFile(dir / "o.bin"), c.bytes);
    else
      EXPECT_EQ(snapshot(dir.path()), before); // nothing touched
  }
}

// The tolerant reading, with the bytes it stores. The range in the report line ends one past the
// last byte, and the output starts at the lowest stored address rather than at zero: bytes at 0x10
// to 0x12 are reported as 0010:0013 and give three bytes.
TEST(Srec, Reading) {
  // Some cases by their numbers. S4 and the S1 after S9 both aim at 0x13, so storing either would
  // move the first range's end to 0014. In the record cut short, count 07 promises four data
  // bytes, but the line holds three pairs and a lone digit: three are stored, and 13 zeros fill
  // 0x03 to 0x0F before the next record's byte at 0x10. The last case puts bytes at 0 and
  // 0x4000000, a span one byte over 64 MiB, and its t.bin is not reported because assembly has
  // stopped.
  const std::vector<Case> cases = {
      {"S0, S4, S5 and S6 store nothing; S1, S2 and S3 store at 16-, 24- and 32-bit "
       "addresses; S9 ends the data, though S3 came before it",
       {{"a.s19", srec(0, 0, {'h', 'd', 'r'}) + srec(1, 0x10, {0x11}) + srec(2, 0x11, {0x22}) +
                      srec(3, 0x12, {0x33}) + srec(4, 0x13, {0x44}) + srec(5, 3, {}) +
                      srec(6, 3, {}) + S9 + srec(1, 0x13, {0x55})}},
       {"-v", "--format=srec", "a.s19"},
       "Generating file: o.bin\nimporting srec: a.s19, (0010:0013)\nDone.\n",
       0,
       bytes({0x11, 0x22, 0x33})},
      {"S7 ends the data",
       {{"a.s37", srec(3, 0, {1}) + srec(7, 0, {}) + srec(3, 1, {2})}},
       {"--format=srec", "a.s37"},
       "",
       0,
       bytes({1})},
      {"S8 ends the data",
       {{"a.s28", srec(2, 0, {1}) + srec(8, 0, {}) + srec(2, 1, {2})}},
       {"--format=srec", "a.s28"},
       "",
       0,
       bytes({1})},
      {"data run on past 0xFFFF without wrapping",
       {{"a.s19", srec(1, 0xFFFE, {1, 2, 3, 4}) + S9}},
       {"-v", "--format=srec", "a.s19"},
       "Generating file: o.bin\nimporting srec: a.s19, (fffe:10002)\nDone.\n",
       0,
       bytes({1, 2, 3, 4})},
      {"bytes past 0xFFFFFFFF are dropped",
       {{"a.s37", srec(3, 0xFFFFFFFE, {1, 2, 3}) + srec(7, 0, {})}},
       {"-v", "--format=srec", "a.s37"},
       "Generating file: o.bin\nimporting srec: a.s37, (fffffffe:100000000)\nDone.\n",
       0,
       bytes({1, 2})},
      {"a wrong checksum is tolerated, lower-case digits read, CR LF line ends taken",
       {{"a.s19", "S104000001FF\r\nS1040002ab4e\r\n" + S9}},
       {"--format=srec", "a.s19"},
       "",
       0,
       bytes({1, 0, 0xAB})},
      {"a record cut short stores the whole bytes its line holds, and the next line is read",
       {{"a.s19", "S10700000102030\n" + srec(1, 0x10, {9}) + S9}},
       {"--format=srec", "a.s19"},
       "",
       0,
       bytes({1, 2, 3}) + std::string(13, '\0') + bytes({9})},
      {"pairs past the count's are not stored: the checksum stands at the count's last",
       {{"a.s19", "S10500000102F7AABB\n" + S9}},
       {"--format=srec", "a.s19"},
       "",
       0,
       bytes({1, 2})},
      {"text is passed over: other lines, an S inside a line, a lower-case s, an S with no "
       "digit; white space may stand before a record",
       {{"a.s19",
         "; by hand\nx S104000001FA\ns104000001FA\nSX04000001FA\n \t" + srec(1, 1, {2}) + S9}},
       {"-v", "--format=srec", "a.s19"},
       "Generating file: o.bin\nimporting srec: a.s19, (0001:0002)\nDone.\n",
       0,
       bytes({2})},
      {"the fill byte stands in the gaps",
       {{"a.s19", srec(1, 0, {1}) + srec(1, 3, {2}) + S9}},
       {"--fill=FF", "--format=srec", "a.s19"},
       "",
       0,
       bytes({1, 0xFF, 0xFF, 2})},
      {"an input with a header and a termination record alone is an empty image",
       {{"a.s19", srec(0, 0, {'x'}) + S9}},
       {"-v", "--format=srec", "a.s19"},
       "Generating file: o.bin\nimporting srec: a.s19, (0000:0000)\nDone.\n",
       0,
       ""},
      {"a stretch over 64 MiB is refused after the report line",
       {{"a.s37", srec(3, 0, {1}) + srec(3, 0x4000000, {2})}, {"t.bin", "T"}},
       {"-v", "--format=srec", "a.s37", "t.bin"},
       "Generating file: o.bin\nimporting srec: a.s37, (0000:4000001)\n"
       "input a.s37 spans 0x4000001 bytes (0x0 to 0x4000001): use --crop\n",
       1,
       ""},
  };
  for (const Case &c : cases)
    check(c);
}

TEST(Srec, CropAndBanks) {
  // One byte below the bank window and one in each of banks 1 and 2, the bank number standing
  // above the low 16 address bits.
  const std::string banked = srec(1, 0x0100, {0xB0}) + srec(2, 0x14000, {0xB1}) +
                             srec(2, 0x24000, {0xB2}) + srec(8, 0, {});
  // The window's end is exclusive: 120002-120006 keeps two of the four data bytes and fills two.
  // For the banks, 0x14000 lands at 0x4000 and 0x24000 at 0x8000, so the output runs from 0x0100
  // to 0x8001: one byte, 0x3EFF zeros, one byte, 0x3FFF zeros, one byte. Address 0x12000 is
  // refused because its low part, 0x2000, lies below the window's start at 0x4000.
  const std::vector<Case> cases = {
      {"a window keeps what lies in it and fills the rest",
       {{"a.s28", srec(2, 0x120000, {1, 2, 3, 4}) + srec(8, 0, {})}},
       {"-v", "--format=srec", "--crop=120002-120006", "a.s28"},
       "Generating file: o.bin\nimporting srec: a.s28, (120002:120006)\nDone.\n",
       0,
       bytes({3, 4, 0, 0})},
      {"banks of 0x4000 at 0x4000: bank 2's 0x24000 lands at 0x8000",
       {{"g.s28", banked}},
       {"-v", "--banks=4000@4000", "--format=srec", "g.s28"},
       "Generating file: o.bin\nimporting srec: g.s28, (0100:8001)\n"
       "banks of 0x4000 at 0x4000: 3 banks\nDone.\n",
       0,
       bytes({0xB0}) + std::string(0x3EFF, '\0') + bytes({0xB1}) + std::string(0x3FFF, '\0') +
           bytes({0xB2})},
      {"an address outside the bank window stops assembly",
       {{"g.s28", srec(2, 0x12000, {1}) + srec(8, 0, {})}, {"t.bin", "T"}},
       {"-v", "--banks=4000@4000", "--format=srec", "g.s28", "t.bin"},
       "Generating file: o.bin\nimporting srec: g.s28, (0000:0000)\n"
       "banks of 0x4000 at 0x4000: 1 banks\n"
       "input g.s28: address 0x12000 lies outside the bank window\n",
       1,
       ""},
      {"--banks before a raw input is refused",
       {{"g.s28", banked}},
       {"--banks=4000@4000", "g.s28"},
       "--banks needs an intel or srec input: g.s28\n",
       1,
       ""},
  };
  for (const Case &c : cases)
    check(c);
}

// Runs the case with --strict, which must print exactly its problems and
// fail, and without, which must pass: every problem is a guess the tolerant
// reading makes.
void checkStrict(const Case &c) {
  // The case's own arguments carry --strict, so this call checks the exact problem lines, the
  // failure and the untouched directory, with and without the blank lines where the input is read
  // as S-records.
  check(c);
  SCOPED_TRACE(c.what);
  TempDir dir;
  for (const auto &[name, text] : c.files)
    writeFile(dir / name, text);
  std::vector<std::string> args = {"-o", "o.bin"};
  // Drops the option wherever it stands and keeps the other arguments in their order.
  for (const std::string &arg : c.args)
    if (arg != "--strict") args.push_back(arg);
  // Nothing but the status is compared here; the bytes of tolerant reading are checked by the
  // `Reading` test.
  EXPECT_EQ(run(dir.path(), args).status, 0);
}

TEST(Srec, StrictProblems) {
  // The file name has to agree with the one in `args` and with the prefix of the expected problem
  // lines.
  auto strict = [](const std::string &text) { return Files{{"p.s19", text}}; };
  const std::vector<std::string> args = {"--strict", "--format=srec", "p.s19"};
  const std::vector<Case> cases = {
      {"not a hexadecimal digit", strict("S1040000G1FA\n" + S9), args,
       "p.s19:1: not a hexadecimal digit\n", 1, ""},
      {"a record ends early, its count or its fields cut by the line end",
       strict("S10700000102\nS1\nS10\n" + S9), args,
       "p.s19:1: record ends early\np.s19:2: record ends early\np.s19:3: record ends early\n", 1,
       ""},
      {"checksums of data, of a header and of a termination record",
       strict("S104000001FF\nS0030000FB\nS9030000FD\n"), args,
       "p.s19:1: checksum is FF, should be FA\np.s19:2: checksum is FB, should be FC\n"
       "p.s19:3: checksum is FD, should be FC\n",
       1, ""},
      {"text outside a record, once a line; white space around a record is none",
       strict("; by hand\ns104000001FA\nSX then S1\n \t" + srec(1, 1, {2}).insert(12, " \t\r") +
              S9),
       args,
       "p.s19:1: text outside a record\np.s19:2: text outside a record\n"
       "p.s19:3: text outside a record\n",
       1, ""},
      {"a count that does not match the record's length: more pairs, other text, too "
       "small a count for an address and a checksum",
       strict("S10500000102F7AABB\nS104000102F8 ; x\nS1020000\n" + S9), args,
       "p.s19:1: count 05 does not match the record's length\n"
       "p.s19:2: count 04 does not match the record's length\n"
       "p.s19:3: count 02 does not match the record's length\n",
       1, ""},
      {"data over data, not the same byte again",
       strict(srec(1, 0, {1, 2}) + srec(1, 1, {2}) + srec(1, 1, {3}) + S9), args,
       "p.s19:3: overwrites 0001, stored at line 2\n", 1, ""},
      {"data past 0xFFFFFFFF", strict(srec(3, 0xFFFFFFFE, {1, 2, 3}) + srec(7, 0, {})), args,
       "p.s19:1: data past 0xFFFFFFFF\n", 1, ""},
      {"S4", strict(srec(4, 0, {1}) + S9), args, "p.s19:1: record type S4 is not an S-record\n", 1,
       ""},
      {"S5 and S6 counts that disagree; they count data records whatever their checksums",
       strict(srec(1, 0, {1}) + "S104000102FF\n" + srec(5, 3, {}) + srec(6, 1, {}) +
              srec(5, 2, {}) + S9),
       args,
       "p.s19:2: checksum is FF, should be F8\n"
       "p.s19:3: S5 count 3, but 2 data records precede it\n"
       "p.s19:4: S6 count 1, but 2 data records precede it\n",
       1, ""},
      {"no termination record, nor a count after the last data record",
       strict(srec(5, 0, {}) + srec(1, 0, {1})), args,
       "p.s19: no termination record (S7, S8 or S9)\n", 1, ""},
      {"the record after the termination record, once; later records are still checked",
       strict(srec(1, 0, {1}) + S9 + "S104000102FF\nS1040002G3F6\n"), args,
       "p.s19:3: checksum is FF, should be F8\np.s19:3: record after the termination record\n"
       "p.s19:4: not a hexadecimal digit\n",
       1, ""},
      {"a raw input by name that reads as S-records, after white space",
       {{"p.s19", "\n \t" + srec(1, 0, {1}) + S9}},
       {"--strict", "p.s19"},
       "p.s19: reads as S-records but is copied raw (read it with --format=srec)\n",
       1,
       ""},
  };
  for (const Case &c : cases)
    checkStrict(c);
  // Clean: an S5 count after the last data record stands for the
  // termination record, as srec_cat writes it; text that only begins with an
  // S is no S-record; --format=raw copies without a look.
  const std::vector<Case> clean = {
      {"an S5 count last", strict(srec(0, 0, {'h'}) + srec(1, 0, {1}) + srec(5, 1, {})), args, "",
       0, bytes({1})},
      {"Some text", {{"p.txt", "Some text\n"}}, {"--strict", "p.txt"}, "", 0, "Some text\n"},
      {"raw by choice",
       strict(srec(1, 0, {1}) + S9),
       {"--strict", "--format=raw", "p.s19"},
       "",
       0,
       srec(1, 0, {1}) + S9},
  };
  // These must succeed with --strict in place, so they go through `check`, since `checkStrict` is
  // for cases that fail.
  for (const Case &c : clean)
    check(c);
}

// An intel or srec input that holds no record of its format is refused
// after its report line and its problems; assembly stops there, so the raw
// input after it is not read. A record is its mark and a whole header.
TEST(Srec, InputWithNoRecordOfItsFormat) {
  // A whole input of either format, for the cases that read one as the other and expect the
  // message to name the option that fits.
  const std::string s19 = srec(1, 0, {1}) + S9;
  const std::string hex = ":0100000001FE\n:00000001FF\n";
  // Builds a case around one input, a.in, followed by a raw t.bin. Because of -v, a t.bin that was
  // read would add a line of its own, so the exact output also shows that assembly stopped before
  // it.
  auto refused = [](const char *what, const std::string &format, const std::string &text,
                    const std::string &message) {
    // The report line says "hex" for an input read with --format=intel and "srec" for the other,
    // and gives the range 0000:0000 as nothing was stored.
    return Case{what,
                {{"a.in", text}, {"t.bin", "T"}},
                {"-v", "--format=" + format, "a.in", "t.bin"},
                "Generating file: o.bin\nimporting " +
                    std::string(format == "srec" ? "srec" : "hex") +
                    ": a.in, (0000:0000)\ninput a.in " + message + "\n",
                1,
                ""};
  };
  // An Intel HEX header is a colon and eight digits, so seven are too few; an S-record needs its
  // type digit and two count digits. An end-of-file record is enough to make an input valid though
  // it stores nothing. The last case gives no --format, so the name's .ihx picks the other reader,
  // which accepts an empty file and reports the range ffff:0000.
  const std::vector<Case> cases = {
      refused("an empty intel input", "intel", "", "holds no Intel HEX record"),
      refused("an intel input of text", "intel", "; nothing\n", "holds no Intel HEX record"),
      refused("a colon and seven digits are no Intel HEX record", "intel", ":0000001\n",
              "holds no Intel HEX record"),
      refused("S-records read as intel", "intel", "\n \t" + s19,
              "holds no Intel HEX record (it reads as S-records: use --format=srec)"),
      refused("an empty srec input", "srec", "", "holds no S-record"),
      refused("an srec input of text", "srec", "; nothing\nS\n", "holds no S-record"),
      refused("an S and a digit without a whole count are no S-record", "srec", "S1\nS1G0\n",
              "holds no S-record"),
      refused("Intel HEX read as srec", "srec", hex,
              "holds no S-record (it reads as Intel HEX: use --format=intel)"),
      {"nothing of it is appended, even with --crop",
       {{"a.hex", ""}},
       {"--format=intel", "--crop=0-4", "a.hex"},
       "input a.hex holds no Intel HEX record\n",
       1,
       ""},
      {"under --strict, after its problems",
       {{"a.hex", s19}},
       {"--strict", "--format=intel", "a.hex"},
       "a.hex:1: text outside a record\na.hex:2: text outside a record\n"
       "a.hex: no end-of-file record\n"
       "input a.hex holds no Intel HEX record (it reads as S-records: use --format=srec)\n",
       1,
       ""},
      {"an end-of-file record alone is an empty image",
       {{"a.hex", ":00000001FF\n"}},
       {"-v", "--format=intel", "a.hex"},
       "Generating file: o.bin\nimporting hex: a.hex, (0000:0000)\nDone.\n",
       0,
       ""},
      {"the classic reader takes an empty file, as it always has",
       {{"a.ihx", ""}},
       {"-v", "a.ihx"},
       "Generating file: o.bin\nimporting ihx: a.ihx, (ffff:0000)\nDone.\n",
       0,
       ""},
  };
  for (const Case &c : cases)
    check(c);
}

} // namespace
