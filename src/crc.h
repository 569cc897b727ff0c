// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// --crc: checksums and CRCs of the finished output, stored at an offset in it.
//
// The algorithms are named by their catalogue names and defined by the usual
// parameters (CRC_ALGORITHMS). A value is computed incrementally over blocks
// of bytes (crcStart, crcUpdate, crcFinish), and a field over an output file
// is computed by reading the file back in blocks (crcComputeField), with the
// field's own bytes read as 0x00. Nothing here runs, and no table is built,
// unless a CRC is computed: each CRC's lookup tables are built into zeroed
// static storage at its first use.
#ifndef CORVALITH_CRC_H
#define CORVALITH_CRC_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// How a value is computed.
enum class CrcKind : uint8_t {
  REFLECTED, // a CRC that takes each byte's least significant bit first
  NORMAL,    // a CRC that takes each byte's most significant bit first
  SUM,       // the bytes' sum, modulo 2^width
  SUM_NEG,   // the byte that makes the range's sum 0 modulo 2^width
};

// The order in which a value's bytes are stored; NONE for 8-bit values.
enum class CrcOrder : uint8_t { NONE, LITTLE, BIG };

// One algorithm. For a CRC, `poly` is the polynomial in normal (not
// reflected) form, `init` the register's value before the first byte, and the
// value is the register after the last, exclusive-ored with `xorout`; for a
// reflected CRC the register is reflected, as catalogues give it. `check` is
// the value over the nine bytes "123456789". `order` is the natural stored
// order: the one in which a CRC over the data followed by the stored value
// gives the algorithm's residue.
struct CrcAlgorithm {
  std::string_view name;
  CrcKind kind;
  uint8_t width; // bits: 8, 16 or 32
  uint32_t poly;
  uint32_t init;
  uint32_t xorout;
  uint32_t check;
  CrcOrder order;
};

inline constexpr std::array<CrcAlgorithm, 9> CRC_ALGORITHMS = {{
    {"crc16-xmodem", CrcKind::NORMAL, 16, 0x1021, 0x0000, 0x0000, 0x31C3, CrcOrder::BIG},
    {"crc16-ccitt-false", CrcKind::NORMAL, 16, 0x1021, 0xFFFF, 0x0000, 0x29B1, CrcOrder::BIG},
    {"crc16-arc", CrcKind::REFLECTED, 16, 0x8005, 0x0000, 0x0000, 0xBB3D, CrcOrder::LITTLE},
    {"crc16-modbus", CrcKind::REFLECTED, 16, 0x8005, 0xFFFF, 0x0000, 0x4B37, CrcOrder::LITTLE},
    {"crc32", CrcKind::REFLECTED, 32, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, 0xCBF43926,
     CrcOrder::LITTLE},
    {"crc32-mpeg2", CrcKind::NORMAL, 32, 0x04C11DB7, 0xFFFFFFFF, 0x00000000, 0x0376E6E7,
     CrcOrder::BIG},
    {"sum8", CrcKind::SUM, 8, 0, 0, 0, 0xDD, CrcOrder::NONE},
    {"sum8-neg", CrcKind::SUM_NEG, 8, 0, 0, 0, 0x23, CrcOrder::NONE},
    {"sum16", CrcKind::SUM, 16, 0, 0, 0, 0x01DD, CrcOrder::LITTLE},
}};

// A value being computed: crcStart, then crcUpdate over the bytes in order,
// in blocks of any size, then crcFinish.
struct CrcState {
  const CrcAlgorithm *algorithm;
  const void *tables; // the CRC's tables; null for a sum
  uint32_t reg;       // a CRC's register, as the tables hold it, or the sum
};

// Starts a value of `algorithm`, an entry of CRC_ALGORITHMS, building its
// tables at their first use (so the first use is not for two threads at once).
CrcState crcStart(const CrcAlgorithm *algorithm);
void crcUpdate(CrcState *state, const uint8_t *data, size_t size);
// The value over the bytes given so far, below 2^width.
uint32_t crcFinish(const CrcState *state);

// The algorithm's value over `size` bytes: the three calls above in one.
uint32_t crcCompute(const CrcAlgorithm *algorithm, const uint8_t *data, size_t size);

// Whether crcUpdate folds long blocks with the processor's carry-less
// multiplication (x86-64 processors with PCLMULQDQ and SSSE3) rather than
// taking them through the tables alone; it does wherever the processor can.
// `allow` false turns the folding off, for the tests and the benchmark to
// check and time the table loop; true turns it on again where the processor
// has it. Returns whether it is now used. The value computed is the same.
bool crcAllowCarryless(bool allow);

// One --crc=ALGO@ADDR[:LOW-HIGH]: the value of `algorithm` over the output's
// bytes at offsets low <= a < high, stored at `addr` in `order`. `name` is
// ALGO as given, with any -le or -be, for the verbose line.
struct CrcField {
  const CrcAlgorithm *algorithm;
  CrcOrder order;
  uint32_t addr;
  uint32_t low;
  uint32_t high;
  std::string_view name;
};

// Reads a --crc value into `*field`: a lower-case name of CRC_ALGORITHMS,
// with -le or -be after it to choose the stored order of a 16- or 32-bit
// value (an 8-bit one takes neither); "@"; ADDR; and optionally ":LOW-HIGH".
// ADDR, LOW and HIGH are one to eight hexadecimal digits after an optional 0x
// or 0X. The range defaults to 0-ADDR; LOW must be below HIGH. Returns false,
// leaving `*field` alone, for any other text: the caller then prints
// "invalid --crc: %s\n" with the whole value. `field->name` is a view into
// `text`.
bool crcParseField(std::string_view text, CrcField *field);

// Bytes that a field's value takes in the output: 1, 2 or 4.
inline uint32_t crcFieldSize(const CrcField *field) {
  return field->algorithm->width / 8u;
}

// Which error a field has over an output of `outputSize` bytes. A field that
// lies past the end even in part is found first:
//   FIELD_PAST_END "--crc field at 0x%x lies past the end of the output (0x%llx bytes)\n"
//                  with field->addr and the output's size;
//   RANGE_PAST_END "--crc range 0x%x-0x%x ends past the output (0x%llx bytes)\n"
//                  with field->low, field->high and the output's size.
enum class CrcProblem : uint8_t { NONE, FIELD_PAST_END, RANGE_PAST_END };
CrcProblem crcCheckField(const CrcField *field, uint64_t outputSize);

// A field's value and the bytes to store at field->addr, in its order.
struct CrcResult {
  uint32_t value;
  std::array<uint8_t, 4> bytes; // the first crcFieldSize() are stored
};

// Reads `size` bytes at `offset` of `fd` into `buffer`, as pread does:
// returns the number of bytes read (fewer at the end of the file, or for a
// short read), or -1 for an error.
using CrcReadAt = int64_t (*)(int fd, uint8_t *buffer, size_t size, uint64_t offset);

// Computes `field` over the output file open as `fd`, reading its range back
// through `readAt` in blocks of up to `capacity` (at least 1) bytes into
// `buffer`, where the field's own bytes are then set to 0x00, as they are
// read as 0x00 while the value is computed; the file is not written. The
// field must have passed crcCheckField for the file's size. Returns false
// when a read failed or the file ended inside the range; `*result` is then
// left alone. Several fields are computed in command-line order, each after
// the earlier ones' bytes were stored, so that each reads the output as the
// earlier ones left it.
bool crcComputeField(const CrcField *field, int fd, CrcReadAt readAt, uint8_t *buffer,
                     size_t capacity, CrcResult *result);

// The verbose line of a computed field, "%s at 0x%x over (%04x:%04x): %0*x\n":
// the name as given, ADDR, the range, and the value, most significant digit
// first, two digits per stored byte. crcFormatVerbose writes it into `line`
// (with a terminating NUL) and returns its length, or what the length would
// be when it does not fit, as snprintf does; CRC_VERBOSE_MAX bytes always
// hold it for a name of up to CRC_NAME_MAX characters, which every name that
// crcParseField accepts is. crcPrintVerbose prints it on standard output.
constexpr size_t CRC_NAME_MAX = 20;
constexpr size_t CRC_VERBOSE_MAX = 80;
int crcFormatVerbose(char *line, size_t size, const CrcField *field, const CrcResult *result);
void crcPrintVerbose(const CrcField *field, const CrcResult *result);

#endif
