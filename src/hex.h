// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Hexadecimal digits: the one set of tables every reader and every option
// scanner uses, and the scanners of hexadecimal option values.
#ifndef CORVALITH_HEX_H
#define CORVALITH_HEX_H

#include <array>
#include <cstddef>
#include <cstdint>

constexpr char HEX_DIGITS[] = "0123456789ABCDEFabcdef";

// Whether a byte is a hexadecimal digit, in either case.
constexpr std::array<bool, 256> IS_HEX = [] {
  std::array<bool, 256> t{};
  for (const char *c = HEX_DIGITS; *c != '\0'; ++c)
    t[static_cast<uint8_t>(*c)] = true;
  return t;
}();

// Value of one hexadecimal digit; any other byte gives 0, as the tolerant
// reader reads it.
constexpr std::array<uint8_t, 256> HEX_VALUES = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 10; ++c)
    t['0' + c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; ++c) {
    t['A' + c] = static_cast<uint8_t>(10 + c);
    t['a' + c] = static_cast<uint8_t>(10 + c);
  }
  return t;
}();

constexpr int aton(int ch) {
  return HEX_VALUES[static_cast<uint8_t>(ch)];
}

// The byte that two characters stand for, indexed by both at once (first
// character in the low 8 bits): one load per pair instead of two lookups, a
// shift and an or. Only the rows of the hexadecimal digits are ever touched,
// a few cache lines.
inline constexpr std::array<uint8_t, 0x10000> PAIR_VALUES = [] {
  // A pair reads as 0 unless one of its characters is a digit; filling just
  // those rows and columns keeps the table cheap for the compiler to build.
  std::array<uint8_t, 0x10000> t{};
  for (int other = 0; other < 256; ++other) {
    for (const char *digit = HEX_DIGITS; *digit != '\0'; ++digit) {
      int d = static_cast<uint8_t>(*digit);
      t[static_cast<size_t>(d | other << 8)] = static_cast<uint8_t>(aton(d) << 4 | aton(other));
      t[static_cast<size_t>(other | d << 8)] = static_cast<uint8_t>(aton(other) << 4 | aton(d));
    }
  }
  return t;
}();

inline uint8_t pairAt(const uint8_t *p) {
  return PAIR_VALUES[p[0] | p[1] << 8];
}

// Whether the `size` characters at `p`, an even number of them, are all
// hexadecimal digits. `*sum` receives the sum of the bytes they stand for as
// pairs, modulo 256, when they are.
bool hexPairsSum(const uint8_t *p, size_t size, uint32_t *sum);

// The largest output size or offset an option may give.
constexpr uint32_t STRICT_SIZE_MAX = 0x7FFFFFFF;

// Reads one to `maxDigits` hexadecimal digits, after an optional 0x or 0X,
// and nothing else. Returns false, leaving `*value` alone, for any other text.
bool scanStrictHex(const char *text, int maxDigits, uint32_t *value);

// Reads a size the way "%x" scans it: leading white space, an optional sign,
// an optional 0x, then hexadecimal digits. Returns false, leaving `*size`
// alone, when no digit can be read. A value too long for 32 bits keeps its
// low 32 bits (its last eight digits), and the result is read as signed, so
// 80000000 and above are negative.
bool scanSize(const char *text, int32_t *size);

#endif
