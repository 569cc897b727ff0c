// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "sniff.h"

// Steps a small state machine one byte at a time, keeping its place in `sniff`, so a header split
// between chunks is still recognised; once the verdict is in, later bytes change nothing.
bool formatSniff(FormatSniff *sniff, const uint8_t *bytes, size_t size) {
  for (size_t i = 0; i < size && sniff->verdict == Sniffed::Undecided; ++i) {
    uint8_t c = bytes[i];
    if (!sniff->marked) {
      if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
      sniff->marked = 1;
      sniff->mark = c;
      if (c != ':' && c != 'S') sniff->verdict = Sniffed::Neither;
      continue;
    }
    // Cannot overflow: a verdict falls by the eighth character at the latest.
    ++sniff->after;
    if (sniff->mark == ':') {
      if (!IS_HEX[c])
        sniff->verdict = Sniffed::Neither;
      else if (sniff->after == 8)
        sniff->verdict = Sniffed::IntelHex;
    } else {
      // "S11" is undecided, "S113" is Srec, "SA" is Neither at once.
      bool fits = sniff->after == 1 ? isDecimal(c) : IS_HEX[c] != 0;
      if (!fits)
        sniff->verdict = Sniffed::Neither;
      else if (sniff->after == 3)
        sniff->verdict = Sniffed::Srec;
    }
  }
  return sniff->verdict != Sniffed::Undecided;
}
