// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "hex.h"

#if defined(__SSE2__) && !CORVALITH_NO_SIMD
#include <emmintrin.h>
#define CORVALITH_SSE2 1
#else
#define CORVALITH_SSE2 0
#endif

namespace {

#if CORVALITH_SSE2
// The values of 16 characters taken as hexadecimal digits; `*digits` receives
// which of them are.
inline __m128i hexNibbles(const uint8_t *p, __m128i *digits) {
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  // '0' to '9', and 'a' to 'f' in either case, moved to the lowest signed
  // bytes.
  __m128i d = _mm_add_epi8(c, _mm_set1_epi8(static_cast<char>(0x80 - '0')));
  __m128i digit = _mm_cmplt_epi8(d, _mm_set1_epi8(-128 + 10));
  __m128i l = _mm_add_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)),
                           _mm_set1_epi8(static_cast<char>(0x80 - 'a')));
  __m128i letter = _mm_cmplt_epi8(l, _mm_set1_epi8(-128 + 6));
  *digits = _mm_or_si128(digit, letter);
  return _mm_add_epi8(_mm_and_si128(c, _mm_set1_epi8(0x0F)),
                      _mm_and_si128(letter, _mm_set1_epi8(9)));
}
#endif

} // namespace

bool hexPairsSum(const uint8_t *p, size_t size, uint32_t *sum) {
#if CORVALITH_SSE2
  if (size >= 16) {
    // Sixteen characters at a time, none read past the last; the nibbles are
    // summed lane by lane, modulo 256 as the sum is.
    __m128i digits;
    __m128i lanes = hexNibbles(p, &digits);
    __m128i all = digits;
    size_t at = 16;
    for (; at + 16 <= size; at += 16) {
      __m128i nibbles = hexNibbles(p + at, &digits);
      all = _mm_and_si128(all, digits);
      lanes = _mm_add_epi8(lanes, nibbles);
    }
    if (at < size) {
      // The rest, in the 16 characters that end the text: the lanes from
      // 16 - (size - at) on are new.
      alignas(16) static constexpr uint8_t NEW[32] = {
          0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
          0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      __m128i nibbles = hexNibbles(p + size - 16, &digits);
      all = _mm_and_si128(all, digits);
      lanes = _mm_add_epi8(
          lanes, _mm_and_si128(nibbles, _mm_loadu_si128(
                                            reinterpret_cast<const __m128i *>(NEW + (size - at)))));
    }
    if (_mm_movemask_epi8(all) != 0xFFFF) return false;
    // The first digit of a pair, in the even lanes, counts 16 times.
    const __m128i low = _mm_set1_epi16(static_cast<short>(0xFF00 - 0x10000));
    __m128i bytes = _mm_add_epi8(_mm_andnot_si128(low, _mm_slli_epi16(lanes, 4)),
                                 _mm_and_si128(low, lanes));
    __m128i total = _mm_sad_epu8(bytes, _mm_setzero_si128());
    *sum = static_cast<uint32_t>(_mm_cvtsi128_si32(total) + _mm_extract_epi16(total, 4)) & 0xFF;
    return true;
  }
#endif
  bool all = true;
  uint32_t total = 0;
  for (size_t i = 0; i < size; i += 2) {
    all &= IS_HEX[p[i]] & IS_HEX[p[i + 1]];
    total += pairAt(p + i);
  }
  if (!all) return false;
  *sum = total & 0xFF;
  return true;
}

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
