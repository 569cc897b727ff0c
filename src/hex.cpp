// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "hex.h"

bool scanStrictHex(const char *text, int maxDigits, uint32_t *value) {
  auto p = reinterpret_cast<const uint8_t *>(text);
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  uint32_t read = 0;
  int digits = 0;
  for (; IS_HEX[*p] && digits < maxDigits; ++p, ++digits)
    read = read << 4 | static_cast<uint32_t>(aton(*p));
  if (digits == 0 || *p != '\0') return false;
  *value = read;
  return true;
}

bool scanSize(const char *text, int32_t *size) {
  auto p = reinterpret_cast<const uint8_t *>(text);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && IS_HEX[p[2]]) p += 2;
  if (!IS_HEX[*p]) return false;
  uint32_t value = 0;
  for (; IS_HEX[*p]; ++p)
    value = value << 4 | static_cast<uint32_t>(aton(*p));
  if (negative) value = 0u - value;
  *size = static_cast<int32_t>(value);
  return true;
}
