// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// End-to-end tests of --crc: values stored in the finished output, checked
// against a plain bitwise computation here; the byte orders; a field inside
// its own range; fields in command-line order; and every error, each with
// nothing committed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tool_run.h"

namespace {

using tool::readFile;
using tool::run;
using tool::TempDir;
using tool::writeFile;

struct Reference {
  const char *name;
  int width;
  uint32_t poly, init;
  bool reflected;
  uint32_t xorout;
  bool bigEndian;
};

// The CRCs by their catalogue parameters.
const std::vector<Reference> CRCS = {
    {"crc16-xmodem", 16, 0x1021, 0, false, 0, true},
    {"crc16-ccitt-false", 16, 0x1021, 0xFFFF, false, 0, true},
    {"crc16-arc", 16, 0x8005, 0, true, 0, false},
    {"crc16-modbus", 16, 0x8005, 0xFFFF, true, 0, false},
    {"crc32", 32, 0x04C11DB7, 0xFFFFFFFF, true, 0xFFFFFFFF, false},
    {"crc32-mpeg2", 32, 0x04C11DB7, 0xFFFFFFFF, false, 0, true},
};

uint32_t reflect(uint32_t v, int bits) {
  uint32_t r = 0;
  for (int i = 0; i < bits; ++i)
    r |= ((v >> i) & 1u) << (bits - 1 - i);
  return r;
}

// One bit at a time, most significant first, reflecting where asked.
uint32_t bitwise(const Reference &c, const std::string &data) {
  uint64_t top = uint64_t{1} << (c.width - 1);
  uint64_t mask = (top << 1) - 1;
  uint64_t reg = c.init;
  for (unsigned char byte : data) {
    uint32_t b = c.reflected ? reflect(byte, 8) : byte;
    reg ^= uint64_t{b} << (c.width - 8);
    for (int k = 0; k < 8; ++k)
      reg = (reg & top) != 0 ? ((reg << 1) ^ c.poly) & mask : (reg << 1) & mask;
  }
  uint32_t value = static_cast<uint32_t>(reg);
  if (c.reflected) value = reflect(value, c.width);
  return (value ^ c.xorout) & static_cast<uint32_t>(mask);
}

std::string stored(uint32_t value, int width, bool bigEndian) {
  std::string bytes;
  for (int i = 0; i < width / 8; ++i) {
    int shift = bigEndian ? width - 8 - 8 * i : 8 * i;
    bytes += static_cast<char>(value >> shift & 0xFF);
  }
  return bytes;
}

// Runs the tool in a fresh directory holding `files`.
tool::Result runWith(TempDir &dir, const std::vector<std::pair<std::string, std::string>> &files,
                     const std::vector<std::string> &args) {
  for (const auto &[name, bytes] : files)
    writeFile(dir / name, bytes);
  return run(dir.path(), args);
}

TEST(Crc, EveryCrcOverAnImageAndItsByteOrders) {
  std::string body;
  for (int i = 0; i < 3000; ++i)
    body += static_cast<char>((i * 7 + i / 13) & 0xFF);
  for (const Reference &c : CRCS) {
    for (const char *order : {"", "-le", "-be"}) {
      SCOPED_TRACE(std::string(c.name) + order);
      TempDir dir;
      std::string name = std::string(c.name) + order;
      // The field at 0xBB8, after the body and two more bytes of padding.
      auto r = runWith(dir, {{"body.bin", body}},
                       {"-v", "-b", "BC0", "--crc=" + name + "@BBA", "-o", "o.bin", "body.bin"});
      std::string image = body + std::string(2, '\0');
      uint32_t value = bitwise(c, image);
      bool big = order[0] == '\0' ? c.bigEndian : order[1] == 'b';
      char line[80];
      snprintf(line, sizeof line, "%s at 0xbba over (0000:0bba): %0*x\n", name.c_str(), c.width / 4,
               value);
      EXPECT_EQ(r.out, "Generating file: o.bin\nimported file: body.bin, size=3000\n"
                       "Writing trailing bytes\n" +
                           std::string(line) + "Done.\n");
      EXPECT_EQ(r.status, 0);
      std::string want = image + stored(value, c.width, big);
      want.resize(0xBC0, '\0');
      EXPECT_TRUE(readFile(dir / "o.bin") == want);
    }
  }
}

TEST(Crc, SumsAndTheNaturalOrderGivesTheResidue) {
  TempDir dir;
  auto r = runWith(dir, {{"n.bin", "123456789"}},
                   {"-b", "11", "--crc=sum8@9", "--crc=sum8-neg@A:0-9", "--crc=sum16@B:0-9",
                    "--crc=crc32@D:0-9", "-o", "o.bin", "n.bin"});
  EXPECT_EQ(r.status, 0) << r.out;
  std::string image = readFile(dir / "o.bin");
  EXPECT_EQ(image, std::string("123456789\xdd\x23\xdd\x01\x26\x39\xf4\xcb", 17));
  // crc32 over the data followed by its value, stored in the natural
  // order, gives the algorithm's residue.
  EXPECT_EQ(bitwise(CRCS[4], image.substr(0, 9) + image.substr(13, 4)), 0x2144DF1Cu);
}

TEST(Crc, AFieldInsideItsRangeReadsAsZerosAndFieldsComeInOrder) {
  TempDir dir;
  // A header checksum over 0-8, then a whole-image CRC that covers it and
  // its own field.
  auto r =
      runWith(dir, {{"a.bin", "ABCDEFGH"}},
              {"-b", "10", "--crc=sum8@8", "--crc=crc16-xmodem@E:0-10", "-o", "o.bin", "a.bin"});
  EXPECT_EQ(r.status, 0) << r.out;
  std::string image = readFile(dir / "o.bin");
  ASSERT_EQ(image.size(), 16u);
  uint32_t sum = 0;
  for (char ch : std::string("ABCDEFGH"))
    sum += static_cast<unsigned char>(ch);
  EXPECT_EQ(static_cast<unsigned char>(image[8]), sum & 0xFF);
  std::string zeroed = image;
  zeroed[14] = zeroed[15] = '\0';
  EXPECT_EQ(image.substr(14), stored(bitwise(CRCS[0], zeroed), 16, true));
}

TEST(Crc, ErrorsCommitNothing) {
  struct Line {
    std::vector<std::string> args;
    std::string out;
  };
  // Values refused as they are read are rows of cli_test's long options'
  // table; these fields are refused against the output.
  const std::vector<Line> cases = {
      {{"--crc=crc32@6", "t.bin"},
       "--crc field at 0x6 lies past the end of the output (0x8 bytes)\n"},
      {{"--crc=crc16-arc@8", "t.bin"},
       "--crc field at 0x8 lies past the end of the output (0x8 bytes)\n"},
      {{"--crc=crc16-arc@0:2-9", "t.bin"},
       "--crc range 0x2-0x9 ends past the output (0x8 bytes)\n"},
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

TEST(Crc, NeedsAnOutputFileItCanReadBack) {
  SKIP_ON_WINDOWS("no FIFOs and no /dev/stdout on Windows");
  TempDir dir;
  writeFile(dir / "t.bin", "12345678");
  auto r = run(dir.path(), {"--crc=crc32@4", "-o", tool::nullDevice(), "t.bin"});
  EXPECT_EQ(r.out, "--crc needs an output file: " + tool::nullDevice() + "\n");
  EXPECT_EQ(r.status, 1);
  // A FIFO is refused before it is opened, which would wait for a reader.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  r = run(dir.path(), {"--crc=crc32@4", "-o", "fifo", "t.bin"});
  EXPECT_EQ(r.out, "--crc needs an output file: fifo\n");
  EXPECT_EQ(r.status, 1);
}

// The README's bootloader example: the application's CRC-32 in its last four
// bytes, over everything before them.
TEST(Crc, ReadmeExample) {
  TempDir dir;
  mkdir((dir / "examples").c_str(), 0755);
  writeFile(dir / "examples/app.ihx", readFile(std::string(EXAMPLES) + "/app.ihx"));
  auto r = run(dir.path(), {"--fill=FF", "-d", "SERIAL=01A2", "-d", "VERSION=V1.2", "-b", "8000",
                            "--crc=crc32@7FFC", "-o", "app.bin", "examples/app.ihx"});
  EXPECT_EQ(r.status, 0) << r.out;
  std::string image = readFile(dir / "app.bin");
  ASSERT_EQ(image.size(), 0x8000u);
  EXPECT_EQ(image.substr(0x7FFC), stored(bitwise(CRCS[4], image.substr(0, 0x7FFC)), 32, false));
}

} // namespace
