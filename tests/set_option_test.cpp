// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// End-to-end tests of --set: every kind's bytes, given in place or by a
// definition; fields over each kind of image; their order with the --crc
// fields; the map's and --strict's view of them; every error, each with
// nothing committed; and the README's build stamp against a plain model of
// the image.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tool_run.h"

namespace {

using tool::readFile;
using tool::run;
using tool::TempDir;
using tool::writeFile;

// 0x20 bytes: 00 01 02 .. 1F.
std::string counting() {
  std::string bytes;
  for (int i = 0; i < 0x20; ++i)
    bytes += static_cast<char>(i);
  return bytes;
}

std::string hexOf(const std::string &bytes) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += DIGITS[b >> 4];
    text += DIGITS[b & 0xF];
  }
  return text;
}

// `image` with `bytes` written over it at `offset`.
std::string over(std::string image, size_t offset, const std::string &bytes) {
  image.replace(offset, bytes.size(), bytes);
  return image;
}

// CRC-16/XMODEM, one bit at a time.
uint16_t xmodem(const std::string &data) {
  uint32_t reg = 0;
  for (unsigned char byte : data) {
    reg ^= uint32_t{byte} << 8;
    for (int k = 0; k < 8; ++k)
      reg = (reg & 0x8000) != 0 ? ((reg << 1) ^ 0x1021) & 0xFFFF : (reg << 1) & 0xFFFF;
  }
  return static_cast<uint16_t>(reg);
}

std::string bigEndian16(uint16_t value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

TEST(Set, EveryKindStoresItsBytes) {
  struct Case {
    std::vector<std::string> defs; // -d values
    std::string value;             // of --set
    size_t offset;
    std::string bytes; // stored there
  };
  const std::vector<Case> cases = {
      {{}, "u8@3=A", 3, "\x0a"},
      {{}, "u8@1F=0xff", 0x1F, "\xff"}, // the output's last byte
      {{}, "le16@4=1234", 4, "\x34\x12"},
      {{}, "be16@4=0X1234", 4, "\x12\x34"},
      {{}, "le16@4=7", 4, std::string("\x07\x00", 2)},
      {{}, "le32@0x8=12345678", 8, "\x78\x56\x34\x12"},
      {{}, "be32@8=12345678", 8, "\x12\x34\x56\x78"},
      {{}, "be32@8=abc", 8, std::string("\x00\x00\x0a\xbc", 4)},
      {{}, "bytes@2=aB", 2, "\xab"},
      {{}, "bytes@2=DEADbeef00", 2, std::string("\xde\xad\xbe\xef\x00", 5)},
      {{}, "text:6@1=V1.2", 1, std::string("V1.2\0\0", 6)},
      {{}, "text:4@1=V1.2", 1, "V1.2"}, // exactly SIZE: no 0x00
      {{}, "text:0x3@1=", 1, std::string(3, '\0')},
      {{}, "text:8@0=a = b", 0, std::string("a = b\0\0\0", 8)}, // after the first "="
      {{"SERIAL=00001234"}, "le32@8=@SERIAL", 8, std::string("\x34\x12\x00\x00", 4)},
      {{"SERIAL=0x1234"}, "be16@8=@SERIAL", 8, "\x12\x34"},
      {{"V=V1.4", "V=other"}, "text:A@10=@V", 0x10, std::string("V1.4\0\0\0\0\0\0", 10)},
      {{"B=CAFE"}, "bytes@1E=@B", 0x1E, "\xca\xfe"},
      {{"=x=y"}, "text:3@0=@", 0, "x=y"}, // the empty name
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    TempDir dir;
    writeFile(dir / "t.bin", counting());
    std::vector<std::string> args = {"-v", "-o", "o.bin"};
    for (const std::string &d : c.defs)
      args.insert(args.end(), {"-d", d});
    args.insert(args.end(), {"--set", c.value, "t.bin"});
    auto r = run(dir.path(), args);
    std::string kind = c.value.substr(0, c.value.find('@'));
    char at[16];
    snprintf(at, sizeof at, "%zx", c.offset);
    EXPECT_EQ(r.out, "Generating file: o.bin\nimported file: t.bin, size=32\n" + kind + " at 0x" +
                         at + ": " + hexOf(c.bytes) + "\nDone.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(readFile(dir / "o.bin") == over(counting(), c.offset, c.bytes));
  }
}

// The fields go into the finished output whatever made it: each case's
// image is the same run's without them, with their bytes over it.
TEST(Set, FieldsOnEveryKindOfImage) {
  struct Case {
    const char *what;
    std::vector<std::string> run;
  };
  const std::string fixtures = std::string(FIXTURES) + "/toolchains/";
  const std::vector<Case> cases = {
      {"raw", {"t.bin", "--at=17F0", "t.bin"}},
      {"ihx with a substitution record", {"-d", "N=AB", "s.ihx"}},
      {"intel",
       {"--format=intel", fixtures + "avr-app.hex", "--at=1800", fixtures + "avr-boot.hex"}},
      {"placed by address",
       {"--format=intel", "--place=address", fixtures + "avr-app.hex", fixtures + "avr-boot.hex"}},
      {"padded with the fill byte", {"--fill=FF", "t.bin", "-b", "1810"}},
  };
  // Over code, over the substituted field, and at 0x17F8: in an input, the
  // fill of a record input, a gap or the padding.
  const std::vector<std::string> fields = {"--set=be16@0=BEEF", "--set=text:3@1=xyz",
                                           "--set=bytes@17F8=0102"};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir / "t.bin", counting());
    // "AB" stored at 0x0002 by a substitution record, then 0x1800 of fill.
    writeFile(dir / "s.ihx", ":01000000AA55\n:02000202N\n:011800000BDC\n:00000001FF\n");
    std::vector<std::string> args = {"-o", "plain.bin"};
    args.insert(args.end(), c.run.begin(), c.run.end());
    auto r = run(dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.out;
    std::string plain = readFile(dir / "plain.bin");
    ASSERT_GE(plain.size(), 0x17FAu);
    args[1] = "set.bin";
    args.insert(args.end(), fields.begin(), fields.end());
    r = run(dir.path(), args);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string want = over(over(over(plain, 0, "\xbe\xef"), 1, "xyz"), 0x17F8, "\x01\x02");
    EXPECT_TRUE(readFile(dir / "set.bin") == want);
  }
}

// --set and --crc are stored in command-line order: a field named first
// lies under the CRC that covers it, a field named after a CRC overwrites
// its bytes. The verbose lines and the map keep that order.
TEST(Set, InCommandLineOrderWithTheCrcFields) {
  TempDir dir;
  writeFile(dir / "t.bin", counting());
  auto r = run(dir.path(), {"-v", "-o", "o.bin", "--map=m.json", "--set=le16@4=BEEF",
                            "--crc=crc16-xmodem@10:0-10", "--set=u8@11=77", "t.bin"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string stamped = over(counting(), 4, "\xef\xbe");
  uint16_t crc = xmodem(stamped.substr(0, 0x10));
  std::string image = readFile(dir / "o.bin");
  EXPECT_TRUE(image == over(over(stamped, 0x10, bigEndian16(crc)), 0x11, "\x77"));
  char line[80];
  snprintf(line, sizeof line, "crc16-xmodem at 0x10 over (0000:0010): %04x\n", crc);
  EXPECT_EQ(r.out, "Generating file: o.bin\nimported file: t.bin, size=32\n"
                   "le16 at 0x4: efbe\n" +
                       std::string(line) + "u8 at 0x11: 77\nDone.\n");
  // The crc array holds the --crc fields alone; the fields array the --set
  // fields, with the bytes each stored.
  std::string map = readFile(dir / "m.json");
  std::string tail = map.substr(map.find("  \"crc\""));
  EXPECT_EQ(tail, "  \"crc\": [\n"
                  "    {\n"
                  "      \"algo\": \"crc16-xmodem\",\n"
                  "      \"at\": 16,\n"
                  "      \"low\": 0,\n"
                  "      \"high\": 16,\n"
                  "      \"value\": " +
                      std::to_string(crc) +
                      "\n"
                      "    }\n"
                      "  ],\n"
                      "  \"fields\": [\n"
                      "    {\n"
                      "      \"kind\": \"le16\",\n"
                      "      \"offset\": 4,\n"
                      "      \"length\": 2,\n"
                      "      \"bytes\": \"efbe\"\n"
                      "    },\n"
                      "    {\n"
                      "      \"kind\": \"u8\",\n"
                      "      \"offset\": 17,\n"
                      "      \"length\": 1,\n"
                      "      \"bytes\": \"77\"\n"
                      "    }\n"
                      "  ],\n"
                      "  \"free\": []\n"
                      "}\n");
}

// A definition that only a field uses is used; a field over input data is
// no problem.
TEST(Set, StrictCountsTheDefinitionsFieldsUse) {
  TempDir dir;
  writeFile(dir / "t.bin", counting());
  auto r = run(dir.path(), {"--strict", "-o", "o.bin", "-d", "SERIAL=1234", "-d", "SPARE=1",
                            "--set=le16@0=@SERIAL", "t.bin"});
  EXPECT_EQ(r.out, "definition SPARE is not used\n");
  EXPECT_EQ(r.status, 1);
  r = run(dir.path(),
          {"--strict", "-o", "o.bin", "-d", "SERIAL=1234", "--set=le16@0=@SERIAL", "t.bin"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(readFile(dir / "o.bin") == over(counting(), 0, "\x34\x12"));
}

TEST(Set, ErrorsCommitNothing) {
  struct Line {
    std::vector<std::string> args;
    std::string out;
  };
  // The values refused as they are read are rows of cli_test's long
  // options' table; these need the definitions or the output.
  const std::vector<Line> cases = {
      {{"--set=text:4@0=abcde", "t.bin"},
       "--set text of 5 characters does not fit 0x4 bytes: text:4@0=abcde\n"},
      {{"--set=text:4@0=@T", "t.bin"}, "no definition for T\n"},
      {{"-d", "U=1", "--set=u8@0=@U", "--set=text:4@0=@T", "t.bin"}, "no definition for T\n"},
      {{"-d", "T=abcde", "--set=text:4@0=@T", "t.bin"},
       "--set text of 5 characters does not fit 0x4 bytes: text:4@0=@T\n"},
      {{"-d", "N=123", "--set=u8@0=@N", "t.bin"}, "invalid --set: u8@0=@N\n"},
      {{"-d", "N=", "--set=le16@0=@N", "t.bin"}, "invalid --set: le16@0=@N\n"},
      {{"-d", "B=ABC", "--set=bytes@0=@B", "t.bin"}, "invalid --set: bytes@0=@B\n"},
      {{"-d", "B=0xAB", "--set=bytes@0=@B", "t.bin"}, "invalid --set: bytes@0=@B\n"},
      // A name is looked up before the inputs are checked.
      {{"--set=u8@0=@N", "missing.bin"}, "no definition for N\n"},
      {{"--set=le32@6=1", "t.bin"},
       "--set field at 0x6 lies past the end of the output (0x8 bytes)\n"},
      {{"--set=bytes@7=AABB", "t.bin"},
       "--set field at 0x7 lies past the end of the output (0x8 bytes)\n"},
      {{"--set=text:1@FFFFFFFF=", "t.bin"},
       "--set field at 0xffffffff lies past the end of the output (0x8 bytes)\n"},
      // Fields are checked in command-line order.
      {{"--set=u8@8=1", "--crc=crc32@8", "t.bin"},
       "--set field at 0x8 lies past the end of the output (0x8 bytes)\n"},
      {{"--crc=crc32@8", "--set=u8@8=1", "t.bin"},
       "--crc field at 0x8 lies past the end of the output (0x8 bytes)\n"},
  };
  for (const Line &c : cases) {
    SCOPED_TRACE(c.out);
    TempDir dir;
    writeFile(dir / "t.bin", "12345678");
    writeFile(dir / "o.bin", "old image");
    auto r = tool::runRefused(dir.path(), c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.unchanged);
  }
}

// The output is read back and written in place: a device, a FIFO and
// standard output are refused before any input is read, by the message of
// the first of --set and --crc on the command line.
TEST(Set, NeedsAnOutputFile) {
  SKIP_ON_WINDOWS("no FIFOs and no /dev/stdout on Windows");
  TempDir dir;
  writeFile(dir / "t.bin", "12345678");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto r = run(dir.path(), {"--set=u8@0=1", "-o", tool::nullDevice(), "t.bin"});
  EXPECT_EQ(r.out, "--set needs an output file: " + tool::nullDevice() + "\n");
  EXPECT_EQ(r.status, 1);
  r = run(dir.path(), {"--set=u8@0=1", "--crc=crc32@4", "-o", "fifo", "t.bin"});
  EXPECT_EQ(r.out, "--set needs an output file: fifo\n");
  EXPECT_EQ(r.status, 1);
  r = run(dir.path(), {"--crc=crc32@4", "--set=u8@0=1", "-o", "fifo", "t.bin"});
  EXPECT_EQ(r.out, "--crc needs an output file: fifo\n");
  EXPECT_EQ(r.status, 1);
  // Standard output taken over: the message goes to standard error, and
  // nothing to standard output.
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  tool::Launch how;
  how.out = out[1];
  how.err = err[1];
  pid_t pid = tool::launch(dir.path(), {"--set=u8@0=1", "-o", "/dev/stdout", "t.bin"}, {}, how);
  close(out[1]);
  close(err[1]);
  std::string shown = tool::drain(out[0]);
  std::string errors = tool::drain(err[0]);
  close(out[0]);
  close(err[0]);
  int wstatus = tool::reap(pid);
  EXPECT_EQ(shown, "");
  EXPECT_EQ(errors, "--set needs an output file: /dev/stdout\n");
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1);
}

// An Intel HEX file's data records (types 00, 01 and 02 only) into `image`,
// which is grown with `fill` as they need.
void model(const std::string &text, std::string *image, char fill) {
  uint32_t base = 0;
  for (const std::string &line : tool::lines(text)) {
    if (line.size() < 11 || line[0] != ':') continue;
    auto byteAt = [&](size_t i) { return std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16); };
    size_t count = byteAt(0);
    uint32_t address = static_cast<uint32_t>(byteAt(1) << 8 | byteAt(2));
    unsigned long type = byteAt(3);
    if (type == 2) base = static_cast<uint32_t>((byteAt(4) << 8 | byteAt(5)) << 4);
    if (type != 0) continue;
    for (size_t i = 0; i < count; ++i) {
      size_t at = base + address + i;
      if (image->size() <= at) image->resize(at + 1, fill);
      (*image)[at] = static_cast<char>(byteAt(4 + i));
    }
  }
}

// The README's build stamp: a version text and a serial number under the
// CRC of an AVR application and its boot block, placed by address.
TEST(Set, ReadmeExample) {
  TempDir dir;
  std::string app = readFile(std::string(EXAMPLES) + "/avr-app.hex");
  std::string boot = readFile(std::string(EXAMPLES) + "/avr-boot.hex");
  writeFile(dir / "app.hex", app);
  writeFile(dir / "boot.hex", boot);
  auto r = run(dir.path(), {"--fill=FF", "-d", "VERSION=V1.4", "-d", "SERIAL=00001234",
                            "--format=intel", "--place=address", "app.hex", "boot.hex", "-b",
                            "2000", "--set=text:10@17E0=@VERSION", "--set=le32@17F0=@SERIAL",
                            "--crc=crc16-xmodem@17FE:0-17FE", "-o", "flash.bin"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string image;
  model(app, &image, '\xff');
  model(boot, &image, '\xff');
  ASSERT_EQ(image.size(), 0x180Au) << "the boot block ends the inputs";
  image.resize(0x2000, '\xff');
  image = over(image, 0x17E0, std::string("V1.4") + std::string(12, '\0'));
  image = over(image, 0x17F0, std::string("\x34\x12\x00\x00", 4));
  image = over(image, 0x17FE, bigEndian16(xmodem(image.substr(0, 0x17FE))));
  EXPECT_TRUE(readFile(dir / "flash.bin") == image);
}

} // namespace
