// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Hexadecimal digits: the one set of tables every reader and every option
// scanner uses, and the scanners of hexadecimal option values.
#ifndef CORVALITH_HEX_H
#define CORVALITH_HEX_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr char HEX_DIGITS[] = "0123456789ABCDEFabcdef";

// Whether a byte is a hexadecimal digit, in either case: 1 or 0, so that
// the answers for several bytes can be and-ed.
constexpr std::array<uint8_t, 256> IS_HEX = [] {
  std::array<uint8_t, 256> t{};
  for (const char *c = HEX_DIGITS; *c != '\0'; ++c)
    t[static_cast<uint8_t>(*c)] = 1;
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

#if defined(__SSE2__) && !CORVALITH_NO_SIMD
#include <emmintrin.h>
#define CORVALITH_SSE2 1
#else
#define CORVALITH_SSE2 0
#endif

namespace hex {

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

// The bytes that the 16 characters at `p` stand for as 8 pairs, each in a
// 16-bit lane, a pair with a character that is not a digit reading as
// pairAt reads it; `*digits` receives which characters are digits.
inline __m128i pairBytes(const uint8_t *p, __m128i *digits) {
  __m128i values = hexNibbles(p, digits);
  __m128i nibbles = _mm_and_si128(values, *digits);
  const __m128i lowByte = _mm_set1_epi16(0x00FF);
  return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(nibbles, lowByte), 4),
                      _mm_srli_epi16(nibbles, 8));
}
#endif

} // namespace hex

// Whether the `size` characters at `p`, an even number of them, are all
// hexadecimal digits. `*sum` receives the sum of the bytes they stand for as
// pairs, modulo 256, when they are.
inline bool hexPairsSum(const uint8_t *p, size_t size, uint32_t *sum) {
#if CORVALITH_SSE2
  if (size >= 16) {
    // Sixteen characters at a time, none read past the last; the nibbles are
    // summed lane by lane, modulo 256 as the sum is.
    __m128i digits;
    __m128i lanes = hex::hexNibbles(p, &digits);
    __m128i all = digits;
    size_t at = 16;
    for (; at + 16 <= size; at += 16) {
      __m128i nibbles = hex::hexNibbles(p + at, &digits);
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
      __m128i nibbles = hex::hexNibbles(p + size - 16, &digits);
      all = _mm_and_si128(all, digits);
      lanes = _mm_add_epi8(
          lanes, _mm_and_si128(nibbles, _mm_loadu_si128(
                                            reinterpret_cast<const __m128i *>(NEW + (size - at)))));
    }
    if (_mm_movemask_epi8(all) != 0xFFFF) return false;
    // The first digit of a pair, in the even lanes, counts 16 times.
    const __m128i low = _mm_set1_epi16(static_cast<short>(0xFF00 - 0x10000));
    __m128i bytes =
        _mm_add_epi8(_mm_andnot_si128(low, _mm_slli_epi16(lanes, 4)), _mm_and_si128(low, lanes));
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

// Decodes `count` pairs from `p` into `to`, each as pairAt reads it. Returns
// whether every character was a hexadecimal digit. With SUM, adds the bytes
// to `*sum`.
template <bool SUM = false>
[[gnu::always_inline]] inline bool decodePairs(uint8_t *to, const uint8_t *p, uint32_t count,
                                               uint32_t *sum = nullptr) {
  uint32_t i = 0;
  bool all = true;
  uint32_t total = 0;
#if CORVALITH_SSE2
  // Sixteen pairs at a time, then eight: the nibbles of the digits, each
  // pair's two made one byte.
  const __m128i lowByte = _mm_set1_epi16(0x00FF);
  const __m128i zero = _mm_setzero_si128();
  __m128i ok = _mm_set1_epi8(-1);
  __m128i sums = zero;
  auto pairs = [&](const uint8_t *at) {
    __m128i digits;
    __m128i values = hex::hexNibbles(at, &digits);
    __m128i nibbles = _mm_and_si128(values, digits);
    ok = _mm_and_si128(ok, digits);
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(nibbles, lowByte), 4),
                        _mm_srli_epi16(nibbles, 8));
  };
  for (; i + 16 <= count; i += 16) {
    __m128i first = pairs(p + 2 * i);
    __m128i second = pairs(p + 2 * i + 16);
    __m128i bytes = _mm_packus_epi16(first, second);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i), bytes);
    if constexpr (SUM) sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
  }
  if (i + 8 <= count) {
    __m128i bytes = _mm_packus_epi16(pairs(p + 2 * i), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(to + i), bytes);
    if constexpr (SUM) sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
    i += 8;
  }
  all = _mm_movemask_epi8(ok) == 0xFFFF;
  if constexpr (SUM)
    total = static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
#endif
  for (; i < count; ++i) {
    to[i] = pairAt(p + 2 * i);
    all &= IS_HEX[p[2 * i]] & IS_HEX[p[2 * i + 1]];
    if constexpr (SUM) total += to[i];
  }
  if constexpr (SUM) *sum += total;
  return all;
}

// The two upper-case digits of each byte, the high one first: the table the
// record writers encode with.
inline constexpr std::array<std::array<char, 2>, 256> BYTE_DIGITS = [] {
  std::array<std::array<char, 2>, 256> t{};
  for (int b = 0; b < 256; ++b)
    t[static_cast<size_t>(b)] = {HEX_DIGITS[b >> 4], HEX_DIGITS[b & 15]};
  return t;
}();

// Writes the `count` bytes at `from` as 2 * `count` upper-case digits at
// `to`. Returns the sum of the bytes.
[[gnu::always_inline]] inline uint32_t encodePairs(char *to, const uint8_t *from, uint32_t count) {
  uint32_t i = 0;
  uint32_t total = 0;
#if CORVALITH_SSE2
  // Sixteen bytes at a time: each nibble, interleaved high one first, made a
  // digit by adding '0', and 7 more above 9.
  const __m128i low = _mm_set1_epi8(0x0F);
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  auto digits = [&](__m128i nibbles) {
    __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), _mm_set1_epi8(7));
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
  };
  for (; i + 16 <= count; i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
    __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), low);
    __m128i rest = _mm_and_si128(bytes, low);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 2 * i),
                     digits(_mm_unpacklo_epi8(high, rest)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 2 * i + 16),
                     digits(_mm_unpackhi_epi8(high, rest)));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
  }
  total = static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
#endif
  for (; i < count; ++i) {
    to[2 * i] = BYTE_DIGITS[from[i]][0];
    to[2 * i + 1] = BYTE_DIGITS[from[i]][1];
    total += from[i];
  }
  return total;
}

// Decodes `count` pairs from `p` into `to`, as decodePairs does, as long as
// they are digits: a stretch of pairs that holds any other character is not
// stored, nor anything after it. Returns whether every pair was stored.
[[gnu::always_inline]] inline bool decodeDigitPairs(uint8_t *to, const uint8_t *p, uint32_t count) {
  uint32_t i = 0;
#if CORVALITH_SSE2
  for (; i + 16 <= count; i += 16) {
    __m128i first, second;
    __m128i bytes = _mm_packus_epi16(hex::pairBytes(p + 2 * i, &first),
                                     hex::pairBytes(p + 2 * i + 16, &second));
    if (_mm_movemask_epi8(_mm_and_si128(first, second)) != 0xFFFF) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i), bytes);
  }
  if (i + 8 <= count) {
    __m128i digits;
    __m128i bytes = _mm_packus_epi16(hex::pairBytes(p + 2 * i, &digits), _mm_setzero_si128());
    if (_mm_movemask_epi8(digits) != 0xFFFF) return false;
    _mm_storel_epi64(reinterpret_cast<__m128i *>(to + i), bytes);
    i += 8;
  }
#endif
  for (; i < count; ++i) {
    if ((IS_HEX[p[2 * i]] & IS_HEX[p[2 * i + 1]]) == 0) return false;
    to[i] = pairAt(p + 2 * i);
  }
  return true;
}

// Whether the first 8 of the 16 characters readable at `p` are hexadecimal
// digits.
[[gnu::always_inline]] inline bool eightDigits(const uint8_t *p) {
#if CORVALITH_SSE2
  __m128i digits;
  hex::hexNibbles(p, &digits);
  return (_mm_movemask_epi8(digits) & 0xFF) == 0xFF;
#else
  bool all = true;
  for (int i = 0; i < 8; ++i)
    all &= IS_HEX[p[i]];
  return all;
#endif
}

// The largest output size or offset an option may give.
constexpr uint32_t STRICT_SIZE_MAX = 0x7FFFFFFF;

// Reads one to `maxDigits` hexadecimal digits, after an optional 0x or 0X,
// and nothing else. Returns false, leaving `*value` alone, for any other text.
bool scanHex(std::string_view text, int maxDigits, uint32_t *value);
bool scanStrictHex(const char *text, int maxDigits, uint32_t *value);

// A pair of hexadecimal digits (first in the low 8 bits) as strict reading
// judges it: its value with PAIR_OK set, any other pair 0. Built by
// checkedPairsReady, at the first strict run, rather than into the binary:
// 128 KiB of read-only data would be mapped in on every run, strict or not.
constexpr uint32_t PAIR_OK = 0x200;
extern std::array<uint16_t, 0x10000> CHECKED_PAIRS;
void checkedPairsReady();
inline uint32_t checkedPair(const uint8_t *p) {
  return CHECKED_PAIRS[p[0] | p[1] << 8];
}

// Reads a size the way "%x" scans it: leading white space, an optional sign,
// an optional 0x, then hexadecimal digits. Returns false, leaving `*size`
// alone, when no digit can be read. A value too long for 32 bits keeps its
// low 32 bits (its last eight digits), and the result is read as signed, so
// 80000000 and above are negative.
bool scanSize(const char *text, int32_t *size);

#endif
