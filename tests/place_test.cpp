// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// End-to-end tests of inputs placed by their own addresses (--place=address)
// and --origin: the rules of a group, one table of small inputs whose exact
// messages, status and output bytes are checked, or that a refused run left
// the directory as it was; the option values; and a group whose inputs lie
// far apart, which must cost neither memory nor disk for the span.
#include <gtest/gtest.h>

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

// A record with its checksum: count, address, type and data bytes.
std::string record(int address, int type, const std::vector<int> &data) {
  // The sum covers the count, both address bytes, the type and the data, as Intel HEX counts them.
  // For record(2, 0, {0x34, 0x00}) it is 2 + 0 + 2 + 0 + 0x34 = 0x38, so the line ends in C8. The
  // address must fit in 16 bits: %04X would print a fifth digit for more, and the record would be
  // read wrongly. Higher addresses need linear() in front.
  int sum = static_cast<int>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  // Reused for the header, the data bytes and the checksum. The longest text is the header, eight
  // digits and the terminator, as long as the arguments keep to their field widths.
  char text[16];
  std::string line = ":";
  snprintf(text, sizeof text, "%02X%04X%02X", static_cast<int>(data.size()), address, type);
  line += text;
  for (int byte : data) {
    snprintf(text, sizeof text, "%02X", byte);
    line += text;
    sum += byte;
  }
  // The outer mask matters when the low byte of the sum is 0: one byte 0xFF at address 0 sums to
  // 0x100, and without the mask the checksum would print as 100, three digits instead of 00.
  snprintf(text, sizeof text, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + text;
}

// An extended linear address record: it gives the upper 16 bits of the address for the data
// records after it, so it goes in front of them. linear(1) + record(0x4000, ...) stores at
// 0x14000.
std::string linear(int upper) {
  // The upper half is stored high byte first: 0x4000 becomes 40 00.
  return record(0, 4, {upper >> 8, upper & 0xFF});
}

// Has to stay above APP, BOOT and FILES, which are built from it: strings at namespace scope are
// initialized in the order they are defined.
const std::string END = ":00000001FF\n";

// Takes ints so that a list may hold values above 0x7F, such as 0xB0, which a braced list of char
// would reject as narrowing where char is signed.
std::string bytes(std::initializer_list<int> list) {
  std::string b;
  for (int v : list)
    b += static_cast<char>(v);
  return b;
}

// The bytes expected in a gap. The default 0 matches the runs that give no --fill.
std::string fill(size_t n, char byte = '\0') {
  // Parentheses are needed: braces would select the constructor that takes a list of characters
  // instead of repeating one.
  return std::string(n, byte);
}

// An application at 0x00-0x03 and 0x10, its bootloader at 0x18-0x1B.
const std::string APP = record(0, 0, {0x0C, 0x94, 0x34, 0x00}) + record(0x10, 0, {0xAA}) + END;
// Starts seven bytes after the application's end at 0x11, so an image of both has a gap of fill(7)
// and ends at 0x1C.
const std::string BOOT = record(0x18, 0, {0xB0, 0xB1, 0xB2, 0xB3}) + END;
// The application's bytes, 0x00-0x10, with the fill byte between.
std::string appImage(char byte) {
  // 4 + 12 + 1 = 17 bytes, the 0x11 at which the report lines end app.hex. The twelve fill bytes
  // stand for 0x04-0x0F.
  return bytes({0x0C, 0x94, 0x34, 0x00}) + fill(12, byte) + bytes({0xAA});
}
// The data of BOOT as it should reach the output; a change to one needs the same change to the
// other.
const std::string BOOT_BYTES = bytes({0xB0, 0xB1, 0xB2, 0xB3});

// Every input of the table, in one directory.
const std::vector<std::pair<std::string, std::string>> FILES = {
    {"app.hex", APP},
    {"boot.hex", BOOT},
    {"copy.hex", APP},
    // The application's 0x02-0x03 again, the same bytes.
    {"same.hex", record(2, 0, {0x34, 0x00}) + END},
    // Other bytes at 0x10 and, lower but later in the text, at 0x03.
    {"diff.hex", record(0x10, 0, {0xAB}) + record(2, 0, {0x34, 0x99}) + END},
    // Another byte at 0x03 alone.
    {"late.hex", record(3, 0, {0x77}) + END},
    // Bank 1's 0x14000, which banks of 0x4000 at 0x4000 put at 0x4000.
    {"bank.hex", linear(1) + record(0x4000, 0, {0xC1}) + END},
    // Two bytes at 0x10000.
    {"high.hex", linear(1) + record(0, 0, {0xC0, 0xC1}) + END},
    // No data at all.
    {"empty.hex", END},
    // The classic dialect: a byte at 0x20 and a word field W at 0x21.
    {"word.ihx", record(0x20, 0, {0xDD}) + ":02002104W\n" + END},
    {"r.bin", "RR"},
};

// One run of the tool and all that is expected of it. The status decides which of the two final
// comparisons check() makes.
struct Case {
  // Names the case in failure messages. It is a bare pointer, so the text must outlive the case;
  // the tables here use literals.
  const char *what;
  std::vector<std::string> args; // after -o o.bin
  // Compared whole, so a case without -v that succeeds expects an empty string.
  std::string out;
  int status;
  // Ignored when the status is not 0, which is why refused cases leave it empty.
  std::string output; // the output's bytes when the run succeeds
};

// Runs one case in a directory of its own, with all of FILES written there whether the case names
// them or not. No case sees another's output, so cases can be added or reordered freely.
void check(const Case &c) {
  SCOPED_TRACE(c.what);
  TempDir dir;
  for (const auto &[name, contents] : FILES)
    writeFile(dir / name, contents);
  // Taken after the inputs are written and before the tool runs, so that any difference later
  // comes from the run itself. FILES has no o.bin, so an output left behind by a refused run shows
  // up too.
  auto before = snapshot(dir.path());
  // The output name is fixed here because GEN and the comparison below both rely on o.bin.
  std::vector<std::string> args = {"-o", "o.bin"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  auto r = run(dir.path(), args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
  // The snapshots are compared just for failures, since a successful run adds o.bin to the
  // directory.
  if (c.status == 0)
    EXPECT_EQ(readFile(dir / "o.bin"), c.output);
  else
    EXPECT_EQ(snapshot(dir.path()), before); // nothing committed
}

// The first line of a -v run, also expected when the run is refused later on.
const std::string GEN = "Generating file: o.bin\n";

TEST(Place, TheRulesOfAGroup) {
  // 0x11 bytes of application, 7 of gap and 4 of bootloader make 0x1C bytes, the same for both
  // input orders.
  const std::string merged = appImage('\xff') + fill(7, '\xff') + BOOT_BYTES;
  // Numbers in the options are hexadecimal, and the end of a window is exclusive. --crop=0-3 keeps
  // three bytes of app.hex and drops its 0x00 at 0x03, so the 0x99 of diff.hex, cut off by its own
  // window 2-3, causes no conflict; --crop=14-20 then carries the image to 0x20 bytes, 3 + 0x15 +
  // 4 + 4. Likewise --at=14 puts r.bin three fill bytes after the application's end at 0x11.
  const std::vector<Case> cases = {
      {"each byte at its own address, the fill byte between",
       {"--fill=FF", "--format=intel", "--place=address", "app.hex", "boot.hex"},
       "",
       0,
       merged},
      {"in the other order, the same image",
       {"--fill=FF", "--format=intel", "--place", "address", "boot.hex", "app.hex"},
       "",
       0,
       merged},
      {"append, the default, appends each stretch",
       {"--fill=FF", "--format=intel", "--place=address", "--place=append", "boot.hex", "app.hex"},
       "",
       0,
       BOOT_BYTES + appImage('\xff')},
      {"-v: the report lines, then the group's line",
       {"-v", "--format=intel", "--place=address", "boot.hex", "app.hex"},
       GEN + "importing hex: boot.hex, (0018:001c)\nimporting hex: app.hex, (0000:0011)\n"
             "placed by address: (0:1c) at 0x0\nDone.\n",
       0,
       appImage('\0') + fill(7) + BOOT_BYTES},
      {"the origin is output offset 0, whatever stands around it",
       {"--format=intel", "--place=address", "--origin=0", "boot.hex", "--origin", "0x18"},
       "",
       0,
       BOOT_BYTES},
      {"-b and --at keep to output offsets",
       {"--origin=18", "-b", "C", "--format=intel", "--place=address", "boot.hex", "--format=raw",
        "--at=8", "r.bin"},
       "",
       0,
       BOOT_BYTES + fill(4) + "RR" + fill(2)},
      {"a group at its address after an appended input: a gap of the fill byte",
       {"-v", "--fill=EE", "r.bin", "--format=intel", "--place=address", "boot.hex"},
       GEN + "imported file: r.bin, size=2\nimporting hex: boot.hex, (0018:001c)\n"
             "placed by address: (18:1c) at 0x18\nDone.\n",
       0,
       "RR" + fill(0x16, '\xee') + BOOT_BYTES},
      {"a raw input is appended, with its --at, and ends the group; the next group follows",
       {"--fill=EE", "--place=address", "--format=intel", "app.hex", "--format=raw", "--at=14",
        "r.bin", "--format=intel", "boot.hex"},
       "",
       0,
       appImage('\xee') + fill(3, '\xee') + "RR" + fill(2, '\xee') + BOOT_BYTES},
      {"an input placed by append ends the group",
       {"--format=intel", "--place=address", "boot.hex", "--place=append", "app.hex"},
       "",
       0,
       fill(0x18) + BOOT_BYTES + appImage('\0')},
      {"equal bytes from two inputs",
       {"--format=intel", "--place=address", "same.hex", "app.hex"},
       "",
       0,
       appImage('\0')},
      {"other bytes: the later input, its byte, the lowest such address, the first one's byte",
       {"-v", "--format=intel", "--place=address", "app.hex", "diff.hex", "boot.hex"},
       GEN + "importing hex: app.hex, (0000:0011)\nimporting hex: diff.hex, (0002:0011)\n"
             "input diff.hex stores 0x99 at 0x3, where app.hex stored 0x00\n",
       1,
       ""},
      {"the first input that stored the byte is named, not the last",
       {"--format=intel", "--place=address", "same.hex", "app.hex", "late.hex"},
       "input late.hex stores 0x77 at 0x3, where same.hex stored 0x00\n",
       1,
       ""},
      {"--crop: only the windows are compared, and each reaches the output whole",
       {"--fill=FF", "--format=intel", "--place=address", "--crop=0-3", "app.hex", "--crop=2-3",
        "diff.hex", "--crop=14-20", "boot.hex"},
       "",
       0,
       bytes({0x0C, 0x94, 0x34}) + fill(0x15, '\xff') + BOOT_BYTES + fill(4, '\xff')},
      {"--banks: the addresses after the mapping",
       {"-v", "--format=intel", "--place=address", "app.hex", "--banks=4000@4000", "bank.hex"},
       GEN + "importing hex: app.hex, (0000:0011)\nimporting hex: bank.hex, (4000:4001)\n"
             "banks of 0x4000 at 0x4000: 2 banks\nplaced by address: (0:4001) at 0x0\nDone.\n",
       0,
       appImage('\0') + fill(0x4000 - 0x11) + bytes({0xC1})},
      {"the classic dialect fills its fields as ever",
       {"-d", "W=1234", "--place=address", "--format=intel", "app.hex", "--format=auto",
        "word.ihx"},
       "",
       0,
       appImage('\0') + fill(0xF) + bytes({0xDD, 0x34, 0x12})},
      {"a group without data says and adds nothing",
       {"-v", "r.bin", "--format=intel", "--place=address", "empty.hex"},
       GEN + "imported file: r.bin, size=2\nimporting hex: empty.hex, (0000:0000)\nDone.\n",
       0,
       "RR"},
      {"a window without data is the group",
       {"-v", "--format=intel", "--place=address", "--crop=4-6", "empty.hex"},
       GEN + "importing hex: empty.hex, (0004:0006)\nplaced by address: (4:6) at 0x4\nDone.\n",
       0,
       fill(6)},
      {"--strict: equal bytes from two inputs are no problem",
       {"--strict", "--format=intel", "--place=address", "app.hex", "same.hex", "copy.hex"},
       "",
       0,
       appImage('\0')},
      {"below the origin, after the input's report line",
       {"-v", "--origin=1", "--format=intel", "--place=address", "boot.hex", "app.hex"},
       GEN + "importing hex: boot.hex, (0018:001c)\nimporting hex: app.hex, (0000:0011)\n"
             "input app.hex stores 0x0, below --origin 0x1\n",
       1,
       ""},
      {"a window that reaches below the origin",
       {"--origin=18", "--format=intel", "--place=address", "--crop=10-20", "boot.hex"},
       "input boot.hex stores 0x10, below --origin 0x18\n",
       1,
       ""},
      {"the whole 32 bits of origin",
       {"--origin=FFFFFFFF", "--format=intel", "--place=address", "high.hex"},
       "input high.hex stores 0x10000, below --origin 0xffffffff\n",
       1,
       ""},
      {"a group before the output's end, after its last report line",
       {"-v", "r.bin", "--format=intel", "--place=address", "boot.hex", "app.hex"},
       GEN + "imported file: r.bin, size=2\nimporting hex: boot.hex, (0018:001c)\n"
             "importing hex: app.hex, (0000:0011)\n"
             "input app.hex stores 0x0, before the end of the output (0x2 bytes)\n",
       1,
       ""},
      {"of two inputs at the lowest address, the first is named",
       {"r.bin", "--format=intel", "--place=address", "boot.hex", "copy.hex", "app.hex"},
       "input copy.hex stores 0x0, before the end of the output (0x2 bytes)\n",
       1,
       ""},
      {"a second group before the end of the first",
       {"--format=intel", "--place=address", "boot.hex", "--format=raw", "r.bin", "--format=intel",
        "app.hex"},
       "input app.hex stores 0x0, before the end of the output (0x1e bytes)\n",
       1,
       ""},
  };
  for (const Case &c : cases)
    check(c);
}

// Mostly refusals, run without -v so that the message is the whole output. The inputs named do
// exist, so the complaint comes from the options.
TEST(Place, OptionValues) {
  // In the last row the final --origin=0x0 has to win: with either earlier value, 0x10, app.hex
  // would store 0x0 below the origin and be refused.
  const std::vector<Case> cases = {
      {"a name that is not one",
       {"--place=ADDRESS", "app.hex"},
       "unknown placement: ADDRESS\n",
       1,
       ""},
      {"an empty name", {"--place=", "app.hex"}, "unknown placement: \n", 1, ""},
      {"--place last", {"app.hex", "--place"}, "unknown option:--place\n", 1, ""},
      {"--place after the last input",
       {"app.hex", "--place=address"},
       "--place without an input\n",
       1,
       ""},
      {"of --place and --format after the last input, the first is named",
       {"app.hex", "--place=address", "--format=intel"},
       "--place without an input\n",
       1,
       ""},
      {"--at comes before them",
       {"app.hex", "--place=address", "--at=4"},
       "--at without an input\n",
       1,
       ""},
      {"--at before an input placed by address",
       {"--format=intel", "--place=address", "--at=4", "app.hex"},
       "--at with --place=address: app.hex\n",
       1,
       ""},
      {"--at before a .ihx name, read by the classic reader",
       {"--place=address", "--at", "4", "word.ihx"},
       "--at with --place=address: word.ihx\n",
       1,
       ""},
      {"--origin last", {"app.hex", "--origin"}, "unknown option:--origin\n", 1, ""},
      {"accepted spellings of the origin",
       {"--origin=0X10", "--origin", "00000010", "--format=intel", "--place=address", "app.hex",
        "--origin=0x0"},
       "",
       0,
       appImage('\0')},
  };
  for (const Case &c : cases)
    check(c);
  // No digits at all, nine digits (more than 32 bits hold), a character that is no hex digit, and
  // the signs and spaces that strtoul would let through at the front, plus a trailing space.
  for (const char *value : {"", "0x", "123456789", "0x123456789", "g", "-1", "+1", " 1", "1 "}) {
    // Both spellings must give the same message, also for the empty value, which in the separate
    // form is an empty argument of its own.
    for (bool separate : {false, true}) {
      std::vector<std::string> args = {"--origin=" + std::string(value), "app.hex"};
      if (separate) args = {"--origin", value, "app.hex"};
      std::string out = "invalid origin: " + std::string(value) + "\n";
      // The value doubles as the case's name, so a failure shows which one was accepted or
      // misreported, though not in which spelling.
      check({value, args, out, 1, ""});
    }
  }
}

// One byte at 0x0 and one at 0x40000000: a group of 1 GiB that holds memory
// and disk for two bytes.
TEST(Place, InputsFarApartMakeASparseOutput) {
  // Does not go through check(), which would read the whole output into a string to compare it.
  TempDir dir;
  writeFile(dir / "low.hex", record(0, 0, {0x41}) + END);
  // 0x4000 as the upper half puts this byte at 0x40000000.
  writeFile(dir / "high.hex", linear(0x4000) + record(0, 0, {0x42}) + END);
  // The higher input comes first, so the group's start has to come from the second one.
  auto r = run(dir.path(),
               {"-v", "-o", "o.bin", "--format=intel", "--place=address", "high.hex", "low.hex"});
  EXPECT_EQ(r.out, GEN + "importing hex: high.hex, (40000000:40000001)\n"
                         "importing hex: low.hex, (0000:0001)\n"
                         "placed by address: (0:40000001) at 0x0\nDone.\n");
  // Stops here on failure, as everything below needs the output file.
  ASSERT_EQ(r.status, 0);
  struct stat st;
  ASSERT_EQ(stat((dir / "o.bin").c_str(), &st), 0);
  // The group starts at 0x0, so offsets equal addresses, and the last byte at 0x40000000 makes the
  // size one more.
  EXPECT_EQ(st.st_size, 0x40000001);
  // Windows may write the gap out.
  if (!tool::windowsTool()) {
    // st_blocks counts units of 512 bytes. Written out, the gap would take about two million of
    // them; the limit of 1 MiB leaves room for the file system's own block size. The check needs a
    // file system that keeps holes.
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the gap was written";
  }
  // Reads just three bytes at their offsets instead of the whole gibibyte.
  int fd = open((dir / "o.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Starts as zeros, so a failed read of the last byte cannot pass for 'B'.
  char first[2] = {}, last = 0;
  EXPECT_EQ(pread(fd, first, 2, 0), 2);
  EXPECT_EQ(pread(fd, &last, 1, 0x40000000), 1);
  close(fd);
  // The explicit length keeps the NUL, which stands for the first byte of the gap; without it the
  // expected string would end after "A".
  EXPECT_EQ(std::string(first, 2), std::string("A\0", 2));
  EXPECT_EQ(last, 'B');
}

} // namespace
