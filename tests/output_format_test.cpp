// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// --output-format=intel and srec: the exact text of small outputs, the
// toolchain fixtures written as records and read back, and the refusals,
// each of which leaves the directory as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tool_run.h"

namespace {

using tool::Launch;
using tool::readFile;
using tool::run;
using tool::TempDir;
using tool::writeFile;

// Runs the command-line tool on small inputs and on toolchain fixtures, and checks the Intel HEX,
// S-record or interleaved output it writes. Most tests walk a table of rows; each run has a fresh
// temporary directory, so no file left by an earlier row can satisfy a later check. Expected text
// is either spelled out byte by byte or derived from a second run that writes the plain binary
// image. Where srec_cat or objcopy is installed, it serves as an independent reader of the result;
// without it, the remaining checks still count.
const std::string DIR = std::string(FIXTURES) + "/toolchains/";

// Gives the 256 bytes 00 to FF in order. The string holds a NUL as its first byte, so it must be
// handled by its size and not as a C string.
std::string allBytes() {
  std::string bytes;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never reach 256.
  for (int i = 0; i < 256; ++i)
    bytes += static_cast<char>(i);
  return bytes;
}

// Inputs every case may name.
void writeInputs(const TempDir &dir) {
  writeFile(dir / "a.bin", "A");
  writeFile(dir / "b.bin", "B");
  writeFile(dir / "all.bin", allBytes());
  // Sixteen bytes, 00 to 0F, are one record at the default size. Placed at FFF8 they must split 8
  // and 8, as only 8 bytes are left below 0x10000.
  writeFile(dir / "x16.bin", allBytes().substr(0, 16));
  // Fields at 1 and 3 between bytes at 0 and 5; only AB is defined below.
  writeFile(dir / "sub.ihx",
            ":0100000041BE\n:02000104AB\n:02000304CD\n:0100050042B8\n:00000001FF\n");
  // The single input record runs over the 64 KiB line with no 04 record of its own, so the reader
  // has to carry the address of the second byte to 0x10000 instead of wrapping it to 0.
  writeFile(dir / "edge.hex", ":02FFFF004142FD\n:00000001FF\n"); // 0xFFFF and 0x10000
  writeFile(dir / "high.hex", ":020000040003F7\n:0100000041BE\n:00000001FF\n"); // 0x30000
  writeFile(dir / "s2.hex", ":020000040001F9\n:0100000041BE\n:00000001FF\n");   // 0x10000
  writeFile(dir / "s3.hex", ":020000040100F9\n:0100000041BE\n:00000001FF\n");   // 0x1000000
}

// Compares whole files, so record breaks, addresses, checksums and the closing records are all
// fixed by the expected text. A change to the default record size or to the header record would
// show here first.
TEST(RecordOutput, ExactText) {
  // The bytes 00 to F9 as hex digits, 250 or 0xFA of them: the data of one full S-record, and the
  // start of the 255-byte Intel HEX record, which goes on with FA to FE.
  const std::string ALL_LOW = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
                              "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F"
                              "404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F"
                              "606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F"
                              "808182838485868788898A8B8C8D8E8F909192939495969798999A9B9C9D9E9F"
                              "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF"
                              "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF"
                              "E0E1E2E3E4E5E6E7E8E9EAEBECEDEEEFF0F1F2F3F4F5F6F7F8F9";
  // Checksums can be worked by hand when a row is added. Intel HEX takes the two's complement of
  // the byte sum: 01 + 41 = 42 gives BE. S-records take the one's complement, with the count
  // included: 04 + 41 = 45 gives BA. In the substitution row, AB=1234 lands as 34 12 at addresses
  // 1 and 2, while CD has no value, so 3 and 4 stay out and a new record starts at 5. In the --crc
  // row the stored sum is 41 + 42 + 07 = 8A, and the unwritten padding from 2 to 5 adds nothing,
  // being zero.
  const struct {
    const char *what;
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {"a byte at 0", {"--output-format=intel", "a.bin"}, ":0100000041BE\n:00000001FF\n"},
      {"a record breaks at 64 KiB, and an 04 record follows",
       {"--output-format=intel", "--format=intel", "--place=address", "edge.hex"},
       ":01FFFF0041C0\n:020000040001F9\n:0100000042BD\n:00000001FF\n"},
      {"an image at 0x30000 keeps its address with --origin",
       {"--output-format", "intel", "--origin=30000", "--format=intel", "--place=address",
        "high.hex"},
       ":020000040003F7\n:0100000041BE\n:00000001FF\n"},
      {"a gap is left out",
       {"--output-format=intel", "a.bin", "--at=4", "b.bin"},
       ":0100000041BE\n:0100040042B9\n:00000001FF\n"},
      {"with --fill every byte is written",
       {"--output-format=intel", "--fill=FF", "a.bin", "--at=4", "b.bin"},
       ":0500000041FFFFFF427B\n:00000001FF\n"},
      {"--fill=00 is given too",
       {"--output-format=intel", "--fill=00", "a.bin", "--at=2", "b.bin"},
       ":030000004100427A\n:00000001FF\n"},
      {"a record breaks at 64 KiB wherever --origin puts it",
       {"--output-format=intel", "--origin=FFF8", "x16.bin"},
       ":08FFF8000001020304050607E5\n:020000040001F9\n:0800000008090A0B0C0D0E0F9C\n"
       ":00000001FF\n"},
      {"a filled substitution field is written, an undefined one is not",
       {"--output-format=intel", "-d", "AB=1234", "sub.ihx"},
       ":0300000041341276\n:0100050042B8\n:00000001FF\n"},
      {"the end of a piece does not break a record",
       {"--output-format=intel", "a.bin", "b.bin"},
       ":0200000041427B\n:00000001FF\n"},
      {"nothing written",
       {"--output-format=intel", "--format=intel", "--crop=0-1", "edge.hex"},
       ":00000001FF\n"},
      {"S1 below 64 KiB",
       {"--output-format=srec", "a.bin"},
       "S0030000FC\nS104000041BA\nS5030001FB\nS9030000FC\n"},
      {"S2 below 16 MiB",
       {"--output-format=srec", "--format=intel", "--place=address", "s2.hex"},
       "S0030000FC\nS20501000041B8\nS5030001FB\nS804000000FB\n"},
      {"S3 above",
       {"--output-format=srec", "--origin=1000000", "--format=intel", "--place=address", "s3.hex"},
       "S0030000FC\nS3060100000041B7\nS5030001FB\nS70500000000FA\n"},
      {"the last address there is",
       {"--output-format=srec", "--origin=FFFFFFFF", "b.bin"},
       "S0030000FC\nS306FFFFFFFF42BB\nS5030001FB\nS70500000000FA\n"},
      {"nothing written as S-records",
       {"--output-format=srec", "--format=intel", "--crop=0-1", "edge.hex"},
       "S0030000FC\nS5030000FC\nS9030000FC\n"},
      {"--record-size=1",
       {"--output-format=intel", "--record-size=1", "a.bin", "b.bin"},
       ":0100000041BE\n:0100010042BC\n:00000001FF\n"},
      {"--record-size=FF, the most for Intel HEX",
       {"--output-format=intel", "--record-size=FF", "all.bin"},
       ":FF000000" + ALL_LOW + "FAFBFCFDFE80\n:0100FF00FF01\n:00000001FF\n"},
      {"--record-size=FA, the most for S-records",
       {"--output-format=srec", "--record-size", "FA", "all.bin"},
       "S0030000FC\nS1FD0000" + ALL_LOW + "6D\nS10900FAFAFBFCFDFEFF11\nS5030002FA\nS9030000FC\n"},
      {"--set and --crc fields are written, the padding is not",
       {"--output-format=intel", "-b", "8", "--set=u8@6=7", "--crc=sum8@7:0-7", "a.bin", "b.bin"},
       ":0200000041427B\n:02000600078A67\n:00000001FF\n"},
      {"the last --output-format counts",
       {"--output-format=srec", "--output-format=intel", "a.bin"},
       ":0100000041BE\n:00000001FF\n"},
  };
  for (const auto &c : cases) {
    // Every row fails at the same lines below, so the trace is what tells which row it was.
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeInputs(dir);
    // The extension .txt belongs to neither format, so the records can only come from
    // --output-format and not from the file name.
    std::vector<std::string> args = {"-o", "o.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(dir.path(), args);
    // Without -v a successful run is silent, so a stray message fails the row even when the file
    // is right.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir / "o.txt"), c.text);
  }
}

// 0xFFFF data records still take an S5 count, one more an S6; the derived
// name ends in .srec or .hex, and -v counts the records.
TEST(RecordOutput, CountsNameAndVerboseLine) {
  const struct {
    size_t records;
    // S503FFFFFE holds the largest count two bytes can carry. One record more needs the three
    // bytes of S604010000FA. Both files still end in S9, because even 0x10000 one-byte records
    // reach no further than address 0xFFFF, which fits S1.
    std::string end;
  } rows[] = {{0xFFFF, "S503FFFFFE\nS9030000FC\n"}, {0x10000, "S604010000FA\nS9030000FC\n"}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.end);
    TempDir dir;
    // With --record-size=1 each byte becomes a record of its own, so the file size is also the
    // record count and the data byte count in the -v line.
    writeFile(dir / "big.bin", std::string(row.records, 'x'));
    auto r = run(dir.path(), {"-v", "--output-format=srec", "--record-size=1", "big.bin"});
    EXPECT_EQ(r.status, 0);
    std::string n = std::to_string(row.records);
    EXPECT_EQ(r.out, "Generating file: big.srec\nimported file: big.bin, size=" + n +
                         "\nwriting srec records: " + n + " records, " + n +
                         " data bytes\nDone.\n");
    std::string text = readFile(dir / "big.srec");
    // Must stop the test when it fails: with a shorter text the subtraction in the next line would
    // wrap, and substr would throw.
    ASSERT_GE(text.size(), row.end.size());
    EXPECT_EQ(text.substr(text.size() - row.end.size()), row.end);
    auto h = run(dir.path(), {"--output-format=intel", "big.bin"});
    EXPECT_EQ(h.status, 0);
    // The first 12 characters are the length 10, the address 0000, the type 00 and one and a half
    // data bytes of 'x', which is 78. They show the default of 16 bytes per record under the
    // derived name big.hex.
    EXPECT_EQ(readFile(dir / "big.hex").substr(0, 12), ":10000000787");
  }
}

// The README's flash.hex: the application and its bootloader merged by
// address, stamped and CRC'd, with --fill and without. srec_cat, where there
// is one, reads back from the records the image the binary output holds.
TEST(RecordOutput, ReadmeFlashHexIsTheBinaryImage) {
  const std::string EX = std::string(EXAMPLES) + "/";
  const std::vector<std::string> merge = {"--format=intel", "--place=address", EX + "avr-app.hex",
                                          EX + "avr-boot.hex"};
  // Numbers in these options are hexadecimal: the image is 0x2000 bytes, and the CRC covers
  // everything in front of its own place at 17FE. @VERSION and @SERIAL take their values from the
  // -d options, so this list can only be used with a row that defines them.
  const std::vector<std::string> stamp = {"-b", "2000", "--set=text:10@17E0=@VERSION",
                                          "--set=le32@17F0=@SERIAL",
                                          "--crc=crc16-xmodem@17FE:0-17FE"};
  const struct {
    const char *what;
    std::vector<std::string> options;
    // With every byte written, 0x2000 bytes at 16 to a record make 512 data records, and the end
    // record brings the file to 513 lines. The bare merge has 5 records and the end record.
    size_t lines;
    const char *fill; // srec_cat's fill of the gaps, up to the image's end
  } rows[] = {
      {"stamped and CRC'd, every byte written",
       {"--fill=FF", "-d", "VERSION=V1.4", "-d", "SERIAL=00001234"},
       513,
       "-fill 0xFF 0 0x2000"},
      {"the merge alone, the gap left out", {}, 6, "-fill 0x00 0 0x180A"},
  };
  // The probe runs once, with its output discarded; a shell that can't find the program returns a
  // nonzero status.
  bool srecCat = system("srec_cat --version >/dev/null 2>&1") == 0;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    std::vector<std::string> args = row.options;
    args.insert(args.end(), merge.begin(), merge.end());
    if (!row.options.empty()) args.insert(args.end(), stamp.begin(), stamp.end());
    // Both runs start from the same arguments and differ only in format and output name, so any
    // difference between the images comes from the record writer.
    std::vector<std::string> binary = args, text = args;
    binary.insert(binary.end(), {"-o", "flash.bin"});
    text.insert(text.end(), {"--output-format=intel", "-o", "flash.hex"});
    ASSERT_EQ(run(dir.path(), binary).status, 0);
    auto r = run(dir.path(), text);
    ASSERT_EQ(r.status, 0);
    std::string hex = readFile(dir / "flash.hex");
    EXPECT_EQ(tool::lines(hex).size(), row.lines);
    if (!row.options.empty()) {
      // The first record is the 16-byte text field at 17E0, "V1.4" followed by zeros. The second
      // starts with the serial 00001234 in little-endian order, 34 12 00 00, then has ten fill
      // bytes, and the CRC takes the last two bytes at 17FE.
      EXPECT_NE(hex.find(":1017E00056312E3400000000000000000000000010\n"
                         ":1017F00034120000FFFFFFFFFFFFFFFFFFFFC501E7\n"),
                std::string::npos);
    }
    if (!srecCat) {
      // Only the read-back is skipped. The line count and the stamped records of this row have
      // been checked by now.
      tool::skipCase(row.what, "no srec_cat to read flash.hex back");
      continue;
    }
    // Records leave gaps out but a binary file can't, so srec_cat has to fill them with the byte
    // the tool used: FF for the stamped image, 00 for the bare merge, up to the same end.
    std::string command =
        "cd '" + dir.path() + "' && srec_cat flash.hex -intel " + row.fill + " -o back.bin -binary";
    ASSERT_EQ(system(command.c_str()), 0);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole binary images into the
    // log.
    EXPECT_TRUE(readFile(dir / "back.bin") == readFile(dir / "flash.bin"));
  }
}

// Every toolchain fixture, written as Intel HEX and as S-records and read
// back by address, is the binary output's image; objcopy, where there is
// one, reads the same bytes from the records.
TEST(RecordOutput, ToolchainFixturesRoundTrip) {
  // gcc-arm.hex is listed twice with different crops because its data lies near 0x8000000 and near
  // 0x90000000; one image from the first to the last would be over 2 GiB.
  const struct {
    const char *fixture;
    std::vector<std::string> options;
  } inputs[] = {
      {"avr-app.hex", {"--format=intel"}},
      {"avr-boot.hex", {"--format=intel"}},
      {"banked-gb.hex", {"--format=intel"}},
      {"gcc-avr.hex", {"--format=intel"}},
      {"gcc-arm.hex", {"--format=intel", "--crop=8000000-800005C"}},
      {"gcc-arm.hex", {"--format=intel", "--crop=90000000-90000010"}},
      {"objcopy-100k.hex", {"--format=intel"}},
      {"pasmo-z80.hex", {"--format=intel"}},
      {"pic16.hex", {"--format=intel"}},
      {"pic18.hex", {"--format=intel"}},
      {"pic18-eeprom.hex", {"--format=intel"}},
      {"sdcc-hc08.hex", {"--format=intel"}},
      {"sdcc-mcs51.hex", {"--format=intel"}},
      {"sdcc-z80.hex", {"--format=intel"}},
      {"sdcc-hc08.s19", {"--format=srec"}},
      {"objcopy-s1.s19", {"--format=srec"}},
      {"objcopy-s2.s28", {"--format=srec"}},
      {"objcopy-s3.s37", {"--format=srec"}},
      {"srec_cat-s3.s37", {"--format=srec"}},
      {"srec_cat-s5.s19", {"--format=srec"}},
  };
  bool objcopy = system("objcopy --version >/dev/null 2>&1") == 0;
  for (const auto &input : inputs) {
    for (const char *format : {"intel", "srec"}) {
      SCOPED_TRACE(std::string(input.fixture) + " as " + format);
      TempDir dir;
      std::vector<std::string> binary = {"-o", "o.bin"};
      binary.insert(binary.end(), input.options.begin(), input.options.end());
      binary.push_back(DIR + input.fixture);
      std::vector<std::string> text = binary;
      // The slots are fixed by how binary was built: index 0 is -o and index 1 the output name, so
      // the format option goes in at index 2, ahead of the input file.
      text[1] = "o.txt";
      text.insert(text.begin() + 2, std::string("--output-format=") + format);
      ASSERT_EQ(run(dir.path(), binary).status, 0);
      ASSERT_EQ(run(dir.path(), text).status, 0);
      // The records are read with --place=address, so a wrong address in them shifts bytes in
      // back.bin even when the data itself is right.
      auto back = run(dir.path(), {"-o", "back.bin", std::string("--format=") + format,
                                   "--place=address", "o.txt"});
      ASSERT_EQ(back.out, "");
      std::string want = readFile(dir / "o.bin");
      EXPECT_TRUE(readFile(dir / "back.bin") == want);
      if (!objcopy) continue;
      std::string command = "cd '" + dir.path() + "' && objcopy -I " +
                            (std::string(format) == "intel" ? "ihex" : "srec") +
                            " -O binary o.txt obj.bin";
      ASSERT_EQ(system(command.c_str()), 0);
      // objcopy's image starts at the first byte written, the tool's at 0.
      std::string obj = readFile(dir / "obj.bin");
      // Both images end at the last byte written, so the difference in size is the number of bytes
      // in front of the first record. For data at 0x100 to 0x10F, want has 0x110 bytes, obj has
      // 0x10, and the comparison starts at 0x100.
      size_t first = want.size() - obj.size();
      EXPECT_TRUE(want.substr(first) == obj);
    }
  }
}

// Each refusal prints its message, exits 1 and leaves the directory as it
// was, with or without an old output.
TEST(RecordOutput, RefusedOptions) {
  // The rows sit on the edges of the accepted ranges. Interleave widths are hexadecimal, so 10
  // means 16 and is too wide, as is 9; a lane must be below its width. An S-record's count byte
  // covers up to 4 address bytes, the data and a checksum, so FA is the most that fits in FF, and
  // FB is refused even for a small image that would use S1. Option order doesn't matter, and the
  // last --output-format decides. In the final row offset 3 from FFFFFFFE is 0x100000001.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--output-format=hex", "a.bin"}, "unknown output format: hex\n"},
      {{"--output-format", "Intel", "a.bin"}, "unknown output format: Intel\n"},
      {{"--interleave=1:0", "a.bin"}, "invalid interleave: 1:0\n"},
      {{"--interleave=9:0", "a.bin"}, "invalid interleave: 9:0\n"},
      {{"--interleave=10:1", "a.bin"}, "invalid interleave: 10:1\n"},
      {{"--interleave=2:2", "a.bin"}, "invalid interleave: 2:2\n"},
      {{"--interleave", "2", "a.bin"}, "invalid interleave: 2\n"},
      {{"--interleave=2:", "a.bin"}, "invalid interleave: 2:\n"},
      {{"--output-format=intel", "--record-size=0", "a.bin"}, "invalid record size: 0\n"},
      {{"--output-format=intel", "--record-size=100", "a.bin"}, "invalid record size: 100\n"},
      {{"--output-format=srec", "--record-size=FB", "a.bin"}, "invalid record size: FB\n"},
      {{"--record-size=FB", "--output-format=srec", "a.bin"}, "invalid record size: FB\n"},
      {{"--output-format=intel", "--record-size=x", "a.bin"}, "invalid record size: x\n"},
      {{"--output-format=intel", "--record-size=10", "--output-format=binary", "a.bin"},
       "--record-size needs --output-format=intel or srec\n"},
      {{"--interleave=2:1", "--output-format=intel", "a.bin"},
       "--interleave needs binary output\n"},
      {{"--output-format=srec", "--interleave=2:0", "a.bin"}, "--interleave needs binary output\n"},
      {{"--output-format=srec", "--origin=FFFFFFFF", "a.bin", "b.bin"},
       "output reaches past 0xFFFFFFFF: o.bin\n"},
      {{"--output-format=intel", "--origin=FFFFFFFE", "-b", "4", "--set=u8@3=1", "a.bin"},
       "output reaches past 0xFFFFFFFF: o.bin\n"},
  };
  for (const auto &c : cases) {
    // The second pass plants an o.bin, so a refusal that came only after the output had been
    // opened or truncated would show as a changed directory.
    for (bool old : {false, true}) {
      SCOPED_TRACE(c.out + (old ? " over an old output" : ""));
      TempDir dir;
      writeInputs(dir);
      if (old) writeFile(dir / "o.bin", "old image");
      auto r = tool::runRefused(dir.path(), c.args);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.unchanged);
    }
  }
}

// The binary image is staged, so fields work with records and lanes on a
// pipe, a FIFO and the null device, which a binary output refuses.
TEST(RecordOutput, FieldsOnStreams) {
  SKIP_ON_WINDOWS("Windows has no FIFOs in its file system");
  const std::vector<std::string> intel = {"--output-format=intel", "-b",    "4",
                                          "--crc=sum8@3:0-3",      "a.bin", "b.bin"};
  const std::vector<std::string> lane = {"--interleave=2:1", "-b",    "4",
                                         "--set=u8@3=7",     "a.bin", "b.bin"};
  // Sum8 over A, B and one zero byte is 41 + 42 = 83, stored at offset 3. Offset 2 is padding and
  // is left out, which splits the data into two records.
  const std::string records = ":0200000041427B\n:010003008379\n:00000001FF\n";
  const struct {
    const char *what;
    const char *output;
    std::vector<std::string> args;
    std::string bytes;
  } rows[] = {
      {"records on a pipe", "/dev/stdout", intel, records},
      {"a lane on a pipe", "/dev/stdout", lane, "B\x07"},
      {"records on a FIFO", "fifo", intel, records},
      {"a lane on a FIFO", "fifo", lane, "B\x07"},
      {"records on the null device", "/dev/null", intel, ""},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    writeInputs(dir);
    std::vector<std::string> args = {"-o", row.output};
    args.insert(args.end(), row.args.begin(), row.args.end());
    // The pipe and the null device need no second party, so the waiting run() will do; for the
    // null device the expected output is empty.
    if (std::string(row.output) != "fifo") {
      auto r = run(dir.path(), args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, row.bytes);
      continue;
    }
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The tool has to run alongside the test here. Opening a FIFO for writing blocks until a
    // reader opens it, so waiting for the tool to finish before the open below would hang both.
    pid_t pid = tool::launch(dir.path(), args, {}, Launch{});
    int fd = open((dir / "fifo").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Drained before the process is reaped: a writer facing a full FIFO can't exit until someone
    // reads from it.
    EXPECT_EQ(tool::drain(fd), row.bytes);
    close(fd);
    int wstatus = tool::reap(pid);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
  }
}

// Every map names the format and the origin, and its size and pieces
// describe the binary image.
TEST(RecordOutput, MapNamesFormatAndOrigin) {
  // In the first row A at 0 and B at 2 give a size of 3, gap included, and --origin=100 appears as
  // decimal 256 without adding to the size. Rows that write binary show that the format and origin
  // are named even when left at their defaults.
  const struct {
    std::vector<std::string> args;
    std::string head;
  } cases[] = {
      {{"--output-format=srec", "--origin=100", "a.bin", "--at=2", "b.bin"},
       "{\n  \"output\": \"o.txt\",\n  \"size\": 3,\n  \"fill\": 0,\n  \"format\": \"srec\",\n"
       "  \"origin\": 256,\n  \"pieces\": [\n"},
      {{"--output-format=binary", "a.bin"},
       "{\n  \"output\": \"o.txt\",\n  \"size\": 1,\n  \"fill\": 0,\n  \"format\": \"binary\",\n"
       "  \"origin\": 0,\n  \"pieces\": [\n"},
      {{"--origin=8000", "a.bin"},
       "{\n  \"output\": \"o.txt\",\n  \"size\": 1,\n  \"fill\": 0,\n  \"format\": \"binary\",\n"
       "  \"origin\": 32768,\n  \"pieces\": [\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    writeInputs(dir);
    std::vector<std::string> args = {"-o", "o.txt", "--map=m.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(dir.path(), args);
    EXPECT_EQ(r.status, 0);
    // Only the head is compared, up to the opening of the pieces list, so the entries themselves
    // are not fixed by this test.
    EXPECT_EQ(readFile(dir / "m.json").substr(0, c.head.size()), c.head);
  }
}

// Each lane of a 64 KiB image is objcopy's --interleave of it (where
// objcopy is there), and the lanes together are the image.
TEST(Interleave, LanesAreTheImageSplit) {
  std::string image;
  // i * 7 alone would repeat every 256 bytes. Adding i >> 8 makes each 256-byte block differ from
  // the others, so a lane taken from the wrong block is noticed.
  for (uint32_t i = 0; i < 0x10000; ++i)
    image += static_cast<char>((i * 7 + (i >> 8)) & 0xFF);
  bool objcopy = system("objcopy --version >/dev/null 2>&1") == 0;
  const struct {
    unsigned width;
    unsigned lane;
  } rows[] = {{2, 0}, {2, 1}, {4, 0}, {4, 3}, {8, 7}};
  for (const auto &row : rows) {
    char option[32];
    // The tool reads these numbers as hexadecimal and objcopy below gets them in decimal; with
    // widths up to 8 both spellings are the same.
    snprintf(option, sizeof option, "--interleave=%X:%X", row.width, row.lane);
    SCOPED_TRACE(option);
    TempDir dir;
    writeFile(dir / "image.bin", image);
    auto r = run(dir.path(), {"-o", "lane.bin", option, "image.bin"});
    ASSERT_EQ(r.status, 0);
    std::string lane = readFile(dir / "lane.bin");
    std::string want;
    // The expected lane is worked out here from the image, so the check holds without objcopy:
    // lane 3 of 4 is the bytes at 3, 7, 11 and so on, 0x4000 in all.
    for (size_t i = row.lane; i < image.size(); i += row.width)
      want += image[i];
    EXPECT_TRUE(lane == want);
    if (!objcopy) continue;
    std::string command = "cd '" + dir.path() + "' && objcopy -I binary -O binary --interleave=" +
                          std::to_string(row.width) + " --byte=" + std::to_string(row.lane) +
                          " image.bin obj.bin";
    ASSERT_EQ(system(command.c_str()), 0);
    EXPECT_TRUE(readFile(dir / "obj.bin") == lane);
  }
}

// The lane is taken after the fields; -v names the lane and its bytes, and
// the map describes the whole image.
TEST(Interleave, AfterTheFieldsWithItsLineAndMap) {
  TempDir dir;
  writeFile(dir / "r.bin", "ABCDEF");
  // The fields complete the image to ABCDEF 12 34, and lane 1 of 2 takes offsets 1, 3, 5 and 7.
  // The last byte, 34, is the low half of the be16 field, which would be missing if the lane were
  // taken first.
  auto r = run(dir.path(),
               {"-o", "o.bin", "--interleave", "2:1", "-b", "8", "--set=be16@6=1234", "r.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(dir / "o.bin"), std::string("BDF") + "\x34");
  // This run replaces o.bin and has no fields or padding. Lane 0 of 4 takes offsets 0 and 4, A and
  // E, hence 0x2 bytes, while the map keeps the size of 6.
  auto v = run(dir.path(), {"-v", "-o", "o.bin", "--map=m.json", "--interleave=4:0", "r.bin"});
  EXPECT_EQ(v.out, "Generating file: o.bin\nimported file: r.bin, size=6\n"
                   "lane 0 of 4: 0x2 bytes\nDone.\n");
  EXPECT_EQ(readFile(dir / "o.bin"), "AE");
  const std::string head = "{\n  \"output\": \"o.bin\",\n  \"size\": 6,\n  \"fill\": 0,\n"
                           "  \"format\": \"binary\",\n  \"origin\": 0,\n"
                           "  \"interleave\": {\n    \"width\": 4,\n    \"lane\": 0\n  },\n"
                           "  \"pieces\": [\n";
  EXPECT_EQ(readFile(dir / "m.json").substr(0, head.size()), head);
}

} // namespace
