// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// --crc's algorithms, fields and option values, against the catalogue's
// parameters and check values and an independent bitwise computation (and
// zlib's crc32, where the build found zlib).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(CRC_TEST_ZLIB) && __has_include(<zlib.h>)
#include <zlib.h>
#define HAVE_ZLIB 1
#endif

#include "crc.h"
#include "fields.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The catalogue, written out again here rather than taken from crc.h.
struct Entry {
  const char *name;
  bool sum;     // a sum: only width and check apply
  bool negated; // sum8-neg
  uint32_t width;
  uint32_t poly;
  uint32_t init;
  bool reflected;
  uint32_t xorout;
  uint32_t check;
  bool bigEndian; // natural stored order, for 16 and 32 bits
  uint32_t residue;
};
constexpr Entry CATALOGUE[] = {
    {"crc16-xmodem", false, false, 16, 0x1021, 0x0000, false, 0x0000, 0x31C3, true, 0},
    {"crc16-ccitt-false", false, false, 16, 0x1021, 0xFFFF, false, 0x0000, 0x29B1, true, 0},
    {"crc16-arc", false, false, 16, 0x8005, 0x0000, true, 0x0000, 0xBB3D, false, 0},
    {"crc16-modbus", false, false, 16, 0x8005, 0xFFFF, true, 0x0000, 0x4B37, false, 0},
    {"crc32", false, false, 32, 0x04C11DB7, 0xFFFFFFFF, true, 0xFFFFFFFF, 0xCBF43926, false,
     0x2144DF1C},
    {"crc32-mpeg2", false, false, 32, 0x04C11DB7, 0xFFFFFFFF, false, 0, 0x0376E6E7, true, 0},
    {"sum8", true, false, 8, 0, 0, false, 0, 0xDD, false, 0},
    {"sum8-neg", true, true, 8, 0, 0, false, 0, 0x23, false, 0},
    {"sum16", true, false, 16, 0, 0, false, 0, 0x01DD, false, 0},
};

const CrcAlgorithm *algorithm(std::string_view name) {
  for (const CrcAlgorithm &a : CRC_ALGORITHMS)
    if (a.name == name) return &a;
  return nullptr;
}

uint32_t reflectBits(uint32_t v, uint32_t width) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < width; ++i, v >>= 1)
    r = r << 1 | (v & 1);
  return r;
}

// The catalogue's model one bit at a time, most significant bit first, with
// the input bytes and the result reflected where the algorithm is.
uint32_t reference(const Entry &e, const uint8_t *p, size_t n) {
  uint64_t m = (uint64_t{1} << e.width) - 1;
  if (e.sum) {
    uint64_t s = 0;
    for (size_t i = 0; i < n; ++i)
      s += p[i];
    return static_cast<uint32_t>((e.negated ? 0 - s : s) & m);
  }
  uint64_t reg = e.init;
  for (size_t i = 0; i < n; ++i) {
    uint32_t byte = e.reflected ? reflectBits(p[i], 8) : p[i];
    for (int bit = 7; bit >= 0; --bit) {
      uint64_t top = (reg >> (e.width - 1)) & 1;
      reg = (reg << 1) & m;
      if (top ^ ((byte >> bit) & 1)) reg ^= e.poly;
    }
  }
  uint32_t out = static_cast<uint32_t>(reg);
  if (e.reflected) out = reflectBits(out, e.width);
  return (out ^ e.xorout) & static_cast<uint32_t>(m);
}

Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto &x : b)
    x = static_cast<uint8_t>(gen());
  return b;
}

const Bytes CHECK_TEXT = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(Crc, EveryAlgorithmGivesItsCheckValue) {
  ASSERT_EQ(std::size(CATALOGUE), CRC_ALGORITHMS.size());
  for (const Entry &e : CATALOGUE) {
    const CrcAlgorithm *a = algorithm(e.name);
    ASSERT_NE(a, nullptr) << e.name;
    EXPECT_EQ(crcCompute(a, CHECK_TEXT.data(), CHECK_TEXT.size()), e.check) << e.name;
    EXPECT_EQ(reference(e, CHECK_TEXT.data(), CHECK_TEXT.size()), e.check) << e.name;
    EXPECT_EQ(a->check, e.check) << e.name;
    EXPECT_EQ(a->width, e.width) << e.name;
  }
}

// Lengths around the table loop's sixteen-byte blocks and the folding's
// 64, long ones, at every alignment, in one piece and in uneven pieces, with
// the folding where the processor has it and without, against the model.
TEST(Crc, MatchesTheBitwiseModelOnRandomData) {
  const Bytes data = randomBytes(70000, 20);
  const size_t lengths[] = {0,  1,  2,   7,   15,  16,  17,  31,  32,  33,       63,
                            64, 65, 255, 256, 257, 271, 319, 320, 321, 65536 + 5};
  for (bool folding : {true, false}) {
    bool folds = crcAllowCarryless(folding);
    for (const Entry &e : CATALOGUE) {
      const CrcAlgorithm *a = algorithm(e.name);
      for (size_t n : lengths) {
        for (size_t offset = 0; offset < 8; ++offset) {
          const uint8_t *p = data.data() + offset;
          uint32_t expected = reference(e, p, n);
          ASSERT_EQ(crcCompute(a, p, n), expected)
              << e.name << " length " << n << " at " << offset << (folds ? " folded" : "");
          // Pieces of 1 to 41 bytes, and a short piece before a long one.
          CrcState s = crcStart(a);
          for (size_t done = 0, piece = 1; done < n; piece = piece * 3 % 41 + 1) {
            size_t take = std::min(piece, n - done);
            crcUpdate(&s, p + done, take);
            done += take;
          }
          ASSERT_EQ(crcFinish(&s), expected) << e.name << " in pieces, length " << n;
          s = crcStart(a);
          crcUpdate(&s, p, std::min<size_t>(n, 5));
          crcUpdate(&s, p + std::min<size_t>(n, 5), n - std::min<size_t>(n, 5));
          ASSERT_EQ(crcFinish(&s), expected) << e.name << " in two pieces, length " << n;
        }
      }
    }
  }
  crcAllowCarryless(true);
}

#ifdef HAVE_ZLIB
TEST(Crc, Crc32MatchesZlib) {
  const Bytes data = randomBytes(1 << 20, 21);
  for (bool folding : {true, false}) {
    crcAllowCarryless(folding);
    for (size_t n : {size_t{0}, size_t{3}, size_t{4099}, data.size()}) {
      uLong z = crc32(crc32(0, nullptr, 0), data.data(), static_cast<uInt>(n));
      EXPECT_EQ(crcCompute(algorithm("crc32"), data.data(), n), static_cast<uint32_t>(z)) << n;
    }
  }
  crcAllowCarryless(true);
}
#endif

// An output file in memory, read through crcComputeField's read-at function.
struct FakeFile {
  Bytes bytes;
  size_t maxRead = SIZE_MAX; // a larger read returns this many bytes
  bool failing = false;
};
FakeFile file;
constexpr int FAKE_FD = 7;

int64_t readFake(int fd, uint8_t *buffer, size_t size, uint64_t offset) {
  if (fd != FAKE_FD || file.failing) return -1;
  if (offset >= file.bytes.size()) return 0;
  size_t n = std::min({size, file.maxRead, static_cast<size_t>(file.bytes.size() - offset)});
  memcpy(buffer, file.bytes.data() + offset, n);
  return static_cast<int64_t>(n);
}

// The field's name is a view into `text`, which must outlive it.
CrcField parse(std::string_view text) {
  CrcField f = {};
  EXPECT_TRUE(crcParseField(text, &f)) << text;
  return f;
}

bool computeOnFile(const CrcField &f, size_t capacity, CrcResult *r) {
  Bytes buffer(capacity);
  return crcComputeField(&f, FAKE_FD, readFake, buffer.data(), capacity, r);
}

// The check text followed by room for a field: what is stored there, in
// natural and in overridden order, and the verbose line.
TEST(CrcField, StoresTheValueInItsOrder) {
  struct Case {
    const char *value;
    Bytes stored;
    const char *verbose;
  };
  const Case cases[] = {
      {"crc16-xmodem@9", {0x31, 0xC3}, "crc16-xmodem at 0x9 over (0000:0009): 31c3\n"},
      {"crc16-xmodem-le@9", {0xC3, 0x31}, "crc16-xmodem-le at 0x9 over (0000:0009): 31c3\n"},
      {"crc16-ccitt-false-be@9",
       {0x29, 0xB1},
       "crc16-ccitt-false-be at 0x9 over (0000:0009): 29b1\n"},
      {"crc16-arc@9", {0x3D, 0xBB}, "crc16-arc at 0x9 over (0000:0009): bb3d\n"},
      {"crc16-modbus-be@9", {0x4B, 0x37}, "crc16-modbus-be at 0x9 over (0000:0009): 4b37\n"},
      {"crc32@9", {0x26, 0x39, 0xF4, 0xCB}, "crc32 at 0x9 over (0000:0009): cbf43926\n"},
      {"crc32-be@9", {0xCB, 0xF4, 0x39, 0x26}, "crc32-be at 0x9 over (0000:0009): cbf43926\n"},
      {"crc32-mpeg2@9",
       {0x03, 0x76, 0xE6, 0xE7},
       "crc32-mpeg2 at 0x9 over (0000:0009): 0376e6e7\n"},
      {"crc32-mpeg2-le@9",
       {0xE7, 0xE6, 0x76, 0x03},
       "crc32-mpeg2-le at 0x9 over (0000:0009): 0376e6e7\n"},
      {"sum8@9", {0xDD}, "sum8 at 0x9 over (0000:0009): dd\n"},
      {"sum8-neg@9", {0x23}, "sum8-neg at 0x9 over (0000:0009): 23\n"},
      {"sum16@9", {0xDD, 0x01}, "sum16 at 0x9 over (0000:0009): 01dd\n"},
      {"sum16-be@9", {0x01, 0xDD}, "sum16-be at 0x9 over (0000:0009): 01dd\n"},
  };
  for (const Case &c : cases) {
    file = {};
    file.bytes = CHECK_TEXT;
    file.bytes.resize(13, 0xEE);
    CrcField f = parse(c.value);
    CrcResult r = {};
    ASSERT_TRUE(computeOnFile(f, 4096, &r)) << c.value;
    ASSERT_EQ(crcFieldSize(&f), c.stored.size()) << c.value;
    EXPECT_EQ(Bytes(r.bytes.begin(), r.bytes.begin() + c.stored.size()), c.stored) << c.value;
    std::array<char, CRC_VERBOSE_MAX> line;
    EXPECT_EQ(crcFormatVerbose(line.data(), line.size(), &f, &r),
              static_cast<int>(strlen(c.verbose)));
    EXPECT_STREQ(line.data(), c.verbose);
  }
}

// The natural order is the one in which the CRC over the data followed by
// its stored value gives the algorithm's residue.
TEST(CrcField, NaturalOrderGivesTheResidue) {
  for (const Entry &e : CATALOGUE) {
    if (e.sum) continue;
    file = {};
    file.bytes = randomBytes(1000, 22);
    std::string value = std::string(e.name) + "@3E8";
    CrcField f = parse(value);
    CrcResult r = {};
    file.bytes.resize(1000 + crcFieldSize(&f));
    ASSERT_TRUE(computeOnFile(f, 4096, &r)) << e.name;
    EXPECT_EQ(r.value, reference(e, file.bytes.data(), 1000)) << e.name;
    std::copy_n(r.bytes.begin(), crcFieldSize(&f), file.bytes.begin() + 1000);
    EXPECT_EQ(reference(e, file.bytes.data(), file.bytes.size()), e.residue) << e.name;
  }
}

// A field inside its range is read as zeros, in whichever blocks it falls
// and however short the reads are; the bytes around it are read as they are.
TEST(CrcField, OwnBytesReadAsZeroInsideItsRange) {
  const Bytes data = randomBytes(300, 23);
  Bytes zeroed = data;
  std::fill_n(zeroed.begin() + 0x81, 4, 0);
  const Entry &e = CATALOGUE[4]; // crc32
  ASSERT_STREQ(e.name, "crc32");
  uint32_t expected = reference(e, zeroed.data() + 0x10, 0x120 - 0x10);
  ASSERT_NE(expected, reference(e, data.data() + 0x10, 0x120 - 0x10));
  for (size_t capacity : {1, 3, 4, 5, 64, 1 << 20}) {
    for (size_t maxRead : {size_t{2}, SIZE_MAX}) {
      file = {};
      file.bytes = data;
      file.maxRead = maxRead;
      CrcResult r = {};
      ASSERT_TRUE(computeOnFile(parse("crc32@81:10-120"), capacity, &r)) << capacity;
      EXPECT_EQ(r.value, expected) << "blocks of " << capacity << ", reads of " << maxRead;
      EXPECT_TRUE(std::equal(data.begin(), data.end(), file.bytes.begin())) << "file changed";
    }
  }
  // A field that only overlaps the range's end.
  file = {};
  file.bytes = data;
  CrcResult r = {};
  ASSERT_TRUE(computeOnFile(parse("sum16@FF:0-100"), 64, &r));
  uint32_t s = 0;
  for (size_t i = 0; i < 0xFF; ++i)
    s += data[i];
  EXPECT_EQ(r.value, s & 0xFFFF);
}

// Reads that fail or end before the range does leave the result alone.
TEST(CrcField, FailedReadsAreReported) {
  const CrcResult untouched = {0x12345678, {1, 2, 3, 4}};
  for (bool failing : {true, false}) {
    file = {};
    file.bytes = randomBytes(100, 24);
    file.failing = failing;
    CrcResult r = untouched;
    // Without failing reads, the file ends at 100, inside the range.
    EXPECT_FALSE(computeOnFile(parse("crc16-xmodem@0:10-200"), 16, &r)) << failing;
    EXPECT_EQ(r.value, untouched.value);
    EXPECT_EQ(r.bytes, untouched.bytes);
  }
}

// A range computed in parts, as a long one is, has the value it has in one:
// for every algorithm, with the field's own bytes across a part's end, with
// short reads, with the tables and with the folding; and a failed read in
// any part fails the whole.
TEST(CrcField, PartsJoinToTheWholeValue) {
  for (bool folding : {true, false}) {
    crcAllowCarryless(folding);
    for (const Entry &e : CATALOGUE) {
      std::string value = std::string(e.name) + "@3FE:5-1401";
      CrcField f = parse(value);
      for (size_t maxRead : {size_t{SIZE_MAX}, size_t{77}}) {
        file = {};
        file.bytes = randomBytes(0x1500, 25);
        file.maxRead = maxRead;
        CrcResult whole = {};
        ASSERT_TRUE(computeOnFile(f, 256, &whole)) << e.name;
        for (unsigned parts : {2u, 3u, 5u, 8u}) {
          Bytes buffer(256);
          CrcResult r = {};
          ASSERT_TRUE(crcComputeFieldInParts(&f, FAKE_FD, readFake, buffer.data(), buffer.size(),
                                             parts, &r))
              << e.name << " " << parts;
          EXPECT_EQ(r.value, whole.value) << e.name << " in " << parts << " parts";
          EXPECT_EQ(r.bytes, whole.bytes) << e.name << " in " << parts << " parts";
        }
      }
      // The file ends inside the last part.
      file.bytes.resize(0x1000);
      CrcResult r = {};
      Bytes buffer(256);
      EXPECT_FALSE(
          crcComputeFieldInParts(&f, FAKE_FD, readFake, buffer.data(), buffer.size(), 4, &r))
          << e.name;
    }
  }
  crcAllowCarryless(true);
  EXPECT_EQ(crcPartsFor(32 << 20), 1u);
  EXPECT_GE(crcPartsFor(uint64_t{512} << 20), 1u);
  EXPECT_LE(crcPartsFor(uint64_t{512} << 20), 16u);
}

TEST(CrcField, Checks) {
  struct Case {
    const char *value;
    uint64_t outputSize;
    FieldProblem problem;
  };
  const Case cases[] = {
      {"crc32@7FFC", 0x8000, FieldProblem::NONE},
      {"crc32@7FFD", 0x8000, FieldProblem::FIELD_PAST_END}, // in part
      {"crc16-arc@7FFF", 0x8000, FieldProblem::FIELD_PAST_END},
      {"sum8@7FFF", 0x8000, FieldProblem::NONE},
      {"sum8@8000:0-10", 0x8000, FieldProblem::FIELD_PAST_END},
      {"crc32@0:4-8000", 0x8000, FieldProblem::NONE},
      {"crc32@0:4-8001", 0x8000, FieldProblem::RANGE_PAST_END},
      {"crc32@9000", 0x8000, FieldProblem::FIELD_PAST_END}, // and its range: the field first
      {"crc32@FFFFFFFE:0-1", 0x8000, FieldProblem::FIELD_PAST_END},
      {"crc32@FFFFFFFC:0-1", 0x100000000, FieldProblem::NONE},
      {"crc32@FFFFFFFD:0-1", 0x100000000, FieldProblem::FIELD_PAST_END},
  };
  for (const Case &c : cases) {
    Field f = {FieldKind::Crc, parse(c.value), {}};
    EXPECT_EQ(fieldCheck(&f, c.outputSize), c.problem) << c.value;
  }
}

TEST(CrcOption, AcceptedValues) {
  struct Case {
    const char *value;
    const char *algorithm;
    CrcOrder order;
    uint32_t addr, low, high;
  };
  const Case cases[] = {
      {"crc32@7FFC", "crc32", CrcOrder::LITTLE, 0x7FFC, 0, 0x7FFC},
      {"crc32-be@7ffc", "crc32", CrcOrder::BIG, 0x7FFC, 0, 0x7FFC},
      {"crc16-xmodem@0x10", "crc16-xmodem", CrcOrder::BIG, 0x10, 0, 0x10},
      {"crc16-xmodem-le@0X1f:0x0-0XaBc", "crc16-xmodem", CrcOrder::LITTLE, 0x1F, 0, 0xABC},
      {"crc16-ccitt-false-le@FFFFFFFF:FFFFFFFE-FFFFFFFF", "crc16-ccitt-false", CrcOrder::LITTLE,
       0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF},
      {"sum8@0:0-1", "sum8", CrcOrder::NONE, 0, 0, 1},
      {"sum8-neg@00000001", "sum8-neg", CrcOrder::NONE, 1, 0, 1},
      {"sum16@10:8-9", "sum16", CrcOrder::LITTLE, 0x10, 8, 9},
      {"crc32-mpeg2-le@4:10-20", "crc32-mpeg2", CrcOrder::LITTLE, 4, 0x10, 0x20},
  };
  for (const Case &c : cases) {
    CrcField f = parse(c.value);
    ASSERT_NE(f.algorithm, nullptr) << c.value;
    EXPECT_EQ(f.algorithm, algorithm(c.algorithm)) << c.value;
    EXPECT_EQ(f.order, c.order) << c.value;
    EXPECT_EQ(f.addr, c.addr) << c.value;
    EXPECT_EQ(f.low, c.low) << c.value;
    EXPECT_EQ(f.high, c.high) << c.value;
    std::string_view text = c.value;
    EXPECT_EQ(f.name, text.substr(0, text.find('@'))) << c.value;
    EXPECT_LE(f.name.size(), CRC_NAME_MAX);
  }
}

TEST(CrcOption, RefusedValues) {
  const char *cases[] = {
      "", "crc32", "crc32@", "@10", "crc32@@10", "CRC32@10", "crc32-LE@10", "crc33@10", "crc16@10",
      "crc32-@10", "crc32-le-be@10", "crc32le@10", "sum8-le@10", "sum8-neg-be@10", "sum8-be@10",
      // LOW must be below HIGH, so @0 needs a range.
      "crc32@0", "crc32@10:5-5", "crc32@10:6-5", "crc32@0:0-0",
      // Hexadecimal numbers of one to eight digits and nothing else.
      "crc32@123456789", "crc32@0x123456789", "crc32@0x", "crc32@0x0x10", "crc32@x10", "crc32@g",
      "crc32@ 10", "crc32@10 ", "crc32@+10", "crc32@-10", "crc32@10@20",
      // The range.
      "crc32@10:", "crc32@10:5", "crc32@10:-5", "crc32@10:5-", "crc32@10:0-5:6", "crc32@10:0-5-6",
      "crc32@10:0x-5", "crc32@10:0:5", "crc32@10:100000000-100000001"};
  for (const char *value : cases) {
    CrcField f = {};
    f.addr = 0xA5A5;
    EXPECT_FALSE(crcParseField(value, &f)) << value;
    EXPECT_EQ(f.addr, 0xA5A5u) << value;
    EXPECT_EQ(f.algorithm, nullptr) << value;
  }
}

// Fields with the longest name and widest numbers fit CRC_VERBOSE_MAX.
TEST(CrcOption, VerboseLineOfWideNumbers) {
  CrcField f = parse("crc16-ccitt-false-le@FFFFFFFF:10000-FFFFFFFF");
  CrcResult r = {0x00AB, {}};
  std::array<char, CRC_VERBOSE_MAX> line;
  crcFormatVerbose(line.data(), line.size(), &f, &r);
  EXPECT_STREQ(line.data(), "crc16-ccitt-false-le at 0xffffffff over (10000:ffffffff): 00ab\n");
}

} // namespace
