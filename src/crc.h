// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The checksums and CRCs of --crc: the algorithms only.
//
// The algorithms are named by their catalogue names and defined by the usual
// parameters (CRC_ALGORITHMS). A value is computed incrementally over blocks
// of bytes (crcStart, crcUpdate, crcFinish). Nothing here runs, and no table
// is built, unless a CRC is computed: each CRC's lookup tables are built
// into zeroed static storage at its first use.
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

// The algorithm named `name`, a lower-case name of CRC_ALGORITHMS, with
// -le or -be after it to choose the stored order of a 16- or 32-bit value
// (an 8-bit one takes neither); `*order` receives that order, or the
// algorithm's natural one. Null for any other name.
const CrcAlgorithm *crcFind(std::string_view name, CrcOrder *order);

#endif
