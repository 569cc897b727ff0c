// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "hex.h"

#include <cstring>

// Builds the strict pair table on demand and scans hexadecimal option text; both scanning loops
// shift digits into a uint32_t and write the result only on success.
std::array<uint16_t, 0x10000> CHECKED_PAIRS;

void checkedPairsReady() {
  // Once filled, the entry for "00" is PAIR_OK although its value is 0, so nonzero here means the
  // table is built.
  if (CHECKED_PAIRS['0' | '0' << 8] != 0) return;
  for (const char *a = HEX_DIGITS; *a != '\0'; ++a)
    for (const char *b = HEX_DIGITS; *b != '\0'; ++b)
      CHECKED_PAIRS[static_cast<size_t>(static_cast<uint8_t>(*a) | static_cast<uint8_t>(*b) << 8)] =
          static_cast<uint16_t>(PAIR_OK | static_cast<uint32_t>(aton(*a) << 4 | aton(*b)));
}

bool scanHex(std::string_view text, int maxDigits, uint32_t *value) {
  size_t at = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) at = 2;
  uint32_t read = 0;
  int digits = 0;
  for (; at < text.size() && IS_HEX[static_cast<uint8_t>(text[at])] && digits < maxDigits;
       ++at, ++digits)
    read = read << 4 | static_cast<uint32_t>(aton(text[at]));
  // With maxDigits 4, "12345" stops before the 5 and is refused here, as is a bare "0x".
  if (digits == 0 || at != text.size()) return false;
  *value = read;
  return true;
}

bool scanStrictHex(const char *text, int maxDigits, uint32_t *value) {
  return scanHex(std::string_view(text, strlen(text)), maxDigits, value);
}

bool scanSize(const char *text, int32_t *size) {
  auto p = reinterpret_cast<const uint8_t *>(text);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // The prefix is skipped only when a digit follows, so "0xg" scans as 0 instead of failing.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && IS_HEX[p[2]]) p += 2;
  if (!IS_HEX[*p]) return false;
  uint32_t value = 0;
  for (; IS_HEX[*p]; ++p)
    value = value << 4 | static_cast<uint32_t>(aton(*p));
  // Unsigned negation wraps: "-1" becomes 0xFFFFFFFF, stored as -1.
  if (negative) value = 0u - value;
  *size = static_cast<int32_t>(value);
  return true;
}
