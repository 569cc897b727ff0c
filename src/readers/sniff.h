// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// What an input reads as, told by its first character other than white
// space: Intel HEX when it starts an Intel HEX record, S-records when it
// starts an S-record. A record, for this test and for the rule that an
// input of a record format must hold one, is its mark followed by a whole
// header: ':' and eight hexadecimal digits, or 'S', a digit and two
// hexadecimal digits. The test names the --format an input wants: for a raw
// input under --strict, and for an input that holds no record of the format
// it was read as.
#ifndef CORVALITH_SNIFF_H
#define CORVALITH_SNIFF_H

#include <cstddef>
#include <cstdint>

#include "hex.h"

enum class Sniffed : uint8_t {
  Undecided, // every character so far was white space, or the header is not complete yet
  Neither,
  IntelHex,
  Srec,
};

struct FormatSniff {
  uint8_t marked; // the first character other than white space came
  uint8_t mark;   // and was this
  uint8_t after;  // characters after it looked at
  Sniffed verdict;
};
constexpr FormatSniff SNIFF_START = {0, 0, 0, Sniffed::Undecided};

// Fed the input's first bytes in order, chunk after chunk; returns true once
// the verdict is in.
bool formatSniff(FormatSniff *sniff, const uint8_t *bytes, size_t size);

// The observer that feeds a sniff the text a reader passes over: a reader
// composes it with its own for the text before its first mark.
struct SniffObserver {
  FormatSniff *sniff;
};
inline void observeText(SniffObserver *o, const uint8_t *p, size_t n) {
  formatSniff(o->sniff, p, n);
}

inline bool isDecimal(uint8_t c) {
  return c >= '0' && c <= '9';
}

// Whether the `avail` characters after a record's mark at `fields` begin with
// a whole header: for Intel HEX eight hexadecimal digits, for an S-record a
// digit and two hexadecimal digits.
inline bool intelHeaderAt(const uint8_t *fields, size_t avail) {
  if (avail < 8) return false;
  bool all = true;
  for (int i = 0; i < 8; ++i)
    all &= IS_HEX[fields[i]] != 0;
  return all;
}
inline bool srecHeaderAt(const uint8_t *fields, size_t avail) {
  return avail >= 3 && isDecimal(fields[0]) && IS_HEX[fields[1]] && IS_HEX[fields[2]];
}

#endif
