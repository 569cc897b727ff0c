// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The Intel HEX and S-record files that real assemblers, compilers, objcopy
// and srec_cat write (tests/fixtures/toolchains, made by its
// make-fixtures.sh), read with --format=intel or --format=srec: each gives
// the image objcopy makes of it, byte for byte, and placed by address the
// image srec_cat makes of the same inputs.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using tool::readFile;
using tool::run;
using tool::TempDir;

const std::string DIR = std::string(FIXTURES) + "/toolchains/";

// The image of a run with `options` on the fixture, or on none when its name
// is empty.
std::string convert(const std::vector<std::string> &options, const std::string &fixture) {
  TempDir dir;
  std::vector<std::string> args = {"-o", "o.bin"};
  args.insert(args.end(), options.begin(), options.end());
  if (!fixture.empty()) args.push_back(DIR + fixture);
  auto r = run(dir.path(), args);
  EXPECT_EQ(r.out, "") << fixture;
  EXPECT_EQ(r.status, 0) << fixture;
  return readFile(dir / "o.bin");
}

TEST(Toolchains, EachFileGivesObjcopysImage) {
  // gpasm (PIC16, INHX8M), avra (a leading 02 record), pasmo, sdcc for z80,
  // banked mcs51 (04 records) and hc08 (a 05 record), objcopy's 100 KiB with
  // a segment record and a 03 record, and banks at 0xN4000.
  for (const char *name : {"pic16", "avr-boot", "pasmo-z80", "sdcc-z80", "sdcc-mcs51", "sdcc-hc08",
                           "objcopy-100k", "banked-gb"}) {
    SCOPED_TRACE(name);
    std::string want = readFile(DIR + name + ".bin");
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(convert({"--format=intel"}, std::string(name) + ".hex") == want);
  }
}

// gcc builds with two memory regions far apart, all of each written by its
// objcopy. Each region, read with --crop from where it starts, gives
// objcopy's image of it, and reads clean under --strict.
TEST(Toolchains, GccBuildsGiveObjcopysRegions) {
  struct Region {
    const char *fixture;
    uint32_t start;
    const char *bin;
  };
  const Region regions[] = {
      {"gcc-avr.hex", 0x3E000, "gcc-avr-flash.bin"},    // ATmega2560 boot section
      {"gcc-avr.hex", 0x810000, "gcc-avr-eeprom.bin"},  // its EEPROM
      {"gcc-arm.hex", 0x08000000, "gcc-arm-flash.bin"}, // Cortex-M4 flash
      {"gcc-arm.hex", 0x90000000, "gcc-arm-qspi.bin"},  // external flash, over 2 GiB higher
  };
  for (const Region &r : regions) {
    SCOPED_TRACE(r.bin);
    std::string want = readFile(DIR + r.bin);
    ASSERT_FALSE(want.empty());
    char crop[32];
    snprintf(crop, sizeof crop, "--crop=%X-%X", static_cast<unsigned>(r.start),
             static_cast<unsigned>(r.start + want.size()));
    EXPECT_TRUE(convert({"--strict", "--format=intel", crop}, r.fixture) == want);
  }
}

TEST(Toolchains, AvrBuildWithEepromReadsWholeAndClean) {
  // avr-objcopy wrote a segment record for the code at 0x3E000, then a 02 of
  // 0 before the EEPROM's 04: every reader places each byte alike. Read
  // whole, it is objcopy's image, the code at its start and the EEPROM
  // 0x7D2000 bytes on, with no problem under --strict.
  ASSERT_NE(readFile(DIR + "gcc-avr.hex").find(":020000020000FC\r\n:02000004008179\r\n"),
            std::string::npos);
  std::string flash = readFile(DIR + "gcc-avr-flash.bin");
  std::string eeprom = readFile(DIR + "gcc-avr-eeprom.bin");
  std::string want = flash + std::string(0x810000 - 0x3E000 - flash.size(), '\0') + eeprom;
  EXPECT_TRUE(convert({"--strict", "--format=intel"}, "gcc-avr.hex") == want);
}

TEST(Toolchains, EachSRecordFileGivesObjcopysImage) {
  // srec.txt: each file, the lowest address it stores and objcopy's image of
  // it. sdcc's S1 and S9 for the 68HC08, objcopy's S1, S2 and S3, srec_cat's
  // S5 count with no termination record, and its S2 and S3 around 16 MiB.
  int files = 0;
  for (const std::string &line : tool::lines(readFile(DIR + "srec.txt"))) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, lowest, expected;
    fields >> name >> lowest >> expected;
    SCOPED_TRACE(name);
    std::string want = readFile(DIR + expected);
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(convert({"--format=srec"}, name) == want);
    // Read strictly, it is clean, and its stretch begins at the lowest
    // address.
    unsigned long long low = std::stoull(lowest, nullptr, 16);
    char stretch[64];
    snprintf(stretch, sizeof stretch, "(%04llx:%04llx)", low, low + want.size());
    TempDir dir;
    auto r = run(dir.path(), {"--strict", "-v", "-o", "o.bin", "--format=srec", DIR + name});
    EXPECT_EQ(r.out, "Generating file: o.bin\nimporting srec: " + DIR + name + ", " + stretch +
                         "\nDone.\n");
    EXPECT_EQ(r.status, 0);
    ++files;
  }
  EXPECT_EQ(files, 6);
}

TEST(Toolchains, Pic18ConfigurationWordsStayAt300000) {
  // The reset vector keeps its goto, and the configuration bytes stand at
  // 0x300001 and on, at the end of a 3 MiB image...
  std::string image = convert({"--format=intel"}, "pic18.hex");
  ASSERT_EQ(image.size(), 3145742u);
  EXPECT_EQ(image.substr(0, 4), std::string("\x80\xef\x00\xf0", 4));
  EXPECT_EQ(image.substr(0x300001),
            std::string("\x22\x0f\x0e\x00\x01\x81\x00\x0f\xc0\x0f\xe0\x0f\x40", 13));
  // ...and --crop=0-8000 gives program memory alone.
  EXPECT_TRUE(convert({"--format=intel", "--crop=0-8000"}, "pic18.hex") ==
              readFile(DIR + "pic18-crop.bin"));
}

TEST(Toolchains, BanksMapAGameBoyImage) {
  // Bank 1 at 0x14000 lands at 0x4000, bank 2's 0x24000 at 0x8000.
  std::string flat = readFile(DIR + "banked-gb.bin");
  ASSERT_EQ(flat.size(), 0x24010u);
  std::string want = flat.substr(0, 0x4000) + flat.substr(0x14000, 0x4000) + flat.substr(0x24000);
  EXPECT_TRUE(convert({"--banks=4000@4000", "--format=intel"}, "banked-gb.hex") == want);
}

// The arguments of a run, read from words where a word that names a file of
// the fixtures is that file.
std::vector<std::string> fixtureArgs(std::istringstream *words) {
  std::vector<std::string> args;
  for (std::string word; *words >> word;)
    args.push_back(tool::exists(DIR + word) ? DIR + word : word);
  return args;
}

TEST(Toolchains, PlacedByAddressGivesSrecCatsImage) {
  // Each line of placed.txt, as the fixtures' README says, and the PIC18's
  // EEPROM placed by address, the origin putting 0xF00000 at 0x8000.
  std::vector<std::string> lines = tool::lines(readFile(DIR + "placed.txt"));
  lines.push_back("pic18-eeprom-placed.bin --format=intel --crop=0-8000 pic18-eeprom.hex "
                  "--place=address --origin=EF8000 --crop=F00000-F00100 pic18-eeprom.hex");
  int checked = 0;
  for (const std::string &line : lines) {
    if (line.empty() || line[0] == '#') continue;
    SCOPED_TRACE(line);
    std::istringstream words(line);
    std::string expected;
    words >> expected;
    std::string want = readFile(DIR + expected);
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(convert(fixtureArgs(&words), "") == want);
    ++checked;
  }
  EXPECT_EQ(checked, 4);
}

TEST(Toolchains, BootloaderAndApplicationReadCleanAndMerge) {
  // avra's two files, strictly and verbosely, in either order.
  for (bool bootFirst : {false, true}) {
    TempDir dir;
    std::vector<std::string> args = {"--strict", "-v", "--fill=FF", "--format=intel",
                                     "--place=address"};
    std::string app = DIR + "avr-app.hex", boot = DIR + "avr-boot.hex";
    args.push_back(bootFirst ? boot : app);
    args.push_back(bootFirst ? app : boot);
    args.insert(args.end(), {"-b", "2000", "-o", "flash.bin"});
    auto r = run(dir.path(), args);
    std::string appLine = "importing hex: " + app + ", (0000:003a)\n";
    std::string bootLine = "importing hex: " + boot + ", (1800:180a)\n";
    EXPECT_EQ(r.out, "Generating file: flash.bin\n" +
                         (bootFirst ? bootLine + appLine : appLine + bootLine) +
                         "placed by address: (0:180a) at 0x0\nWriting trailing bytes\nDone.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(readFile(dir / "flash.bin") == readFile(DIR + "avr-placed.bin"));
  }
}

TEST(Toolchains, ReadAsTheClassicDialectTheyGoWrong) {
  // What the tool did with these files before: every address 16-bit. The
  // PIC18's configuration bytes land on its reset vector.
  std::string image = convert({"--format=ihx"}, "pic18.hex");
  EXPECT_EQ(image.substr(0, 4), std::string("\x80\x22\x0f\x0e", 4));
}

} // namespace
