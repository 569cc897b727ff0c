// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// --crc's algorithms.
//
// Every CRC here is computed in a 32-bit register with slicing tables: a
// table for each of the sixteen byte positions of a block, so that a block
// takes sixteen independent look-ups instead of sixteen dependent steps. A
// reflected CRC keeps its register in the low bits, as catalogues give it. A
// normal one keeps it at the top, its polynomial moved up with it, and with
// its bytes swapped, as are its tables' entries: so on a little-endian
// processor both kinds take the same loop over bytes in memory order.
//
// Long blocks on x86-64 processors with carry-less multiplication are folded
// instead, 64 bytes at a time, into 128 bits that keep the remainder of the
// bytes so far: the product of each 64-bit half with a constant x^k mod P
// moves that half k bits on, for any polynomial P. The 128 bits left are then
// fed to the table loop like any other sixteen bytes.
//
// A CRC's tables, 16 KiB for each polynomial and direction, and its folding
// constants are made at its first use, into zeroed static storage: a run that
// computes none touches none of them, and the binary carries none.
#include "crc.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) && __has_include(<cpuid.h>) && !CORVALITH_NO_SIMD
#include <cpuid.h>
#include <immintrin.h>
#define CRC_CARRYLESS 1
#else
#define CRC_CARRYLESS 0
#endif

namespace {

using CrcTable = std::array<uint32_t, 256>;
using CrcTables = std::array<CrcTable, 16>;

constexpr uint32_t reflect(uint32_t value, uint32_t width) {
  uint32_t out = 0;
  for (uint32_t i = 0; i < width; ++i)
    out |= ((value >> i) & 1u) << (width - 1 - i);
  return out;
}

// A normal CRC's register is moved up by this much, its top bit to bit 31.
constexpr uint32_t topShift(const CrcAlgorithm *a) {
  return 32u - a->width;
}

// The order of a register and the table entries as the loop holds them.
uint32_t held(const CrcAlgorithm *a, uint32_t reg) {
  return a->kind == CrcKind::NORMAL ? __builtin_bswap32(reg) : reg;
}

// The tables of `a`, a CRC: table 0 holds each byte's step, table k the step
// of a byte followed by k zero bytes.
void buildTables(const CrcAlgorithm *a, CrcTables *t) {
  if (a->kind == CrcKind::REFLECTED) {
    uint32_t poly = reflect(a->poly, a->width);
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t c = b;
      for (int i = 0; i < 8; ++i)
        c = (c & 1u) ? (c >> 1) ^ poly : c >> 1;
      (*t)[0][b] = c;
    }
    for (uint32_t k = 1; k < 16; ++k)
      for (uint32_t b = 0; b < 256; ++b)
        (*t)[k][b] = ((*t)[k - 1][b] >> 8) ^ (*t)[0][(*t)[k - 1][b] & 0xFFu];
  } else {
    uint32_t poly = a->poly << topShift(a);
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t c = b << 24;
      for (int i = 0; i < 8; ++i)
        c = (c & 0x80000000u) ? (c << 1) ^ poly : c << 1;
      (*t)[0][b] = c;
    }
    for (uint32_t k = 1; k < 16; ++k)
      for (uint32_t b = 0; b < 256; ++b)
        (*t)[k][b] = ((*t)[k - 1][b] << 8) ^ (*t)[0][(*t)[k - 1][b] >> 24];
    for (CrcTable &table : *t)
      for (uint32_t &entry : table)
        entry = __builtin_bswap32(entry);
  }
}

// The table loop, over the register as held: the next byte in memory meets
// the register's low byte.
uint32_t load32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return std::endian::native == std::endian::little ? v : __builtin_bswap32(v);
}

uint32_t sliced(const CrcTables &t, uint32_t crc, const uint8_t *p, size_t n) {
  for (; n >= 16; p += 16, n -= 16) {
    uint32_t a = load32(p) ^ crc;
    uint32_t b = load32(p + 4);
    uint32_t c = load32(p + 8);
    uint32_t d = load32(p + 12);
    crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
          t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
          t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
          t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
  }
  for (; n > 0; ++p, --n)
    crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
  return crc;
}

// Folding constants: x^(d + 64) mod P and x^d mod P for the fold of one
// 16-byte block by d = 512 bits (four blocks on) and by d = 128 bits (one
// block on), as the multiplication takes them: for a reflected CRC both are
// bit-reversed in 64 bits and one power lower, as a product of two reversed
// 64-bit numbers comes out reversed in 128 bits and one bit short.
struct Fold {
  uint64_t by4[2];
  uint64_t by1[2];
};

uint64_t xPowerMod(uint32_t power, const CrcAlgorithm *a) {
  uint64_t full = uint64_t{1} << a->width | a->poly;
  uint64_t r = 1;
  for (uint32_t i = 0; i < power; ++i) {
    r <<= 1;
    if (r >> a->width & 1) r ^= full;
  }
  return r;
}

uint64_t reverse64(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i, v >>= 1)
    r = r << 1 | (v & 1);
  return r;
}

void buildFold(const CrcAlgorithm *a, Fold *f) {
  bool r = a->kind == CrcKind::REFLECTED;
  auto constant = [&](uint32_t power) {
    return r ? reverse64(xPowerMod(power - 1, a)) : xPowerMod(power, a);
  };
  // The multiplication pairs the low halves and the high halves. A normal
  // CRC's high half is its leading one; a reflected CRC's leading half is in
  // its low half.
  f->by4[0] = constant(r ? 512 + 64 : 512);
  f->by4[1] = constant(r ? 512 : 512 + 64);
  f->by1[0] = constant(r ? 128 + 64 : 128);
  f->by1[1] = constant(r ? 128 : 128 + 64);
}

// Where each algorithm's tables go: CRCs of one polynomial and direction
// share a slot (crc16-xmodem and crc16-ccitt-false, crc16-arc and
// crc16-modbus), and the sums have none (-1).
struct SlotMap {
  std::array<int8_t, CRC_ALGORITHMS.size()> of;
  size_t count;
};
constexpr SlotMap SLOTS = [] {
  SlotMap m = {};
  for (size_t i = 0; i < CRC_ALGORITHMS.size(); ++i) {
    const CrcAlgorithm &a = CRC_ALGORITHMS[i];
    m.of[i] = -1;
    if (a.kind != CrcKind::REFLECTED && a.kind != CrcKind::NORMAL) continue;
    for (size_t j = 0; j < i && m.of[i] < 0; ++j)
      if (CRC_ALGORITHMS[j].kind == a.kind && CRC_ALGORITHMS[j].poly == a.poly &&
          CRC_ALGORITHMS[j].width == a.width)
        m.of[i] = m.of[j];
    if (m.of[i] < 0) m.of[i] = static_cast<int8_t>(m.count++);
  }
  return m;
}();

struct TableSlot {
  bool built;
  Fold fold;
  CrcTables tables;
};
constinit std::array<TableSlot, SLOTS.count> slots = {};

const TableSlot *slotFor(const CrcAlgorithm *a) {
  int8_t i = SLOTS.of[static_cast<size_t>(a - CRC_ALGORITHMS.data())];
  if (i < 0) return nullptr;
  TableSlot &slot = slots[static_cast<size_t>(i)];
  if (!slot.built) {
    buildTables(a, &slot.tables);
    buildFold(a, &slot.fold);
    slot.built = true;
  }
  return &slot;
}

// Blocks shorter than this take the table loop alone.
constexpr size_t FOLD_MIN = 256;

// Whether the folding is used: not yet known, on, or off (not there, or
// turned off with crcAllowCarryless).
enum class Carryless : uint8_t { UNKNOWN, ON, OFF };
constinit Carryless carryless = Carryless::UNKNOWN;

bool processorHasCarryless() {
#if CRC_CARRYLESS
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (c & bit_SSSE3);
#else
  return false;
#endif
}

#if CRC_CARRYLESS
#define CARRYLESS_TARGET __attribute__((target("pclmul,ssse3")))

// One block `x` moved on by the constants' distance, plus the block there.
CARRYLESS_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Sixteen bytes as 128 bits of the remainder: a normal CRC's are reversed,
// so that the first byte is the top, as its first bit is the remainder's top.
template <bool NORMAL> CARRYLESS_TARGET inline __m128i order(__m128i x) {
  if (!NORMAL) return x;
  return _mm_shuffle_epi8(x, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

template <bool NORMAL> CARRYLESS_TARGET inline __m128i load(const uint8_t *at) {
  return order<NORMAL>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)));
}

// The register as held after the `n` (at least 64) bytes at `p`.
template <bool NORMAL>
CARRYLESS_TARGET uint32_t folded(const TableSlot &slot, uint32_t crc, const uint8_t *p, size_t n) {
  // The register meets the first bytes, as it would in the table loop.
  __m128i x0 = order<NORMAL>(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)),
                                           _mm_cvtsi32_si128(static_cast<int>(crc))));
  __m128i x1 = load<NORMAL>(p + 16);
  __m128i x2 = load<NORMAL>(p + 32);
  __m128i x3 = load<NORMAL>(p + 48);
  p += 64;
  n -= 64;
  const __m128i by4 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(slot.fold.by4));
  const __m128i by1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(slot.fold.by1));
  for (; n >= 64; p += 64, n -= 64) {
    x0 = fold(x0, by4, load<NORMAL>(p));
    x1 = fold(x1, by4, load<NORMAL>(p + 16));
    x2 = fold(x2, by4, load<NORMAL>(p + 32));
    x3 = fold(x3, by4, load<NORMAL>(p + 48));
  }
  x1 = fold(x0, by1, x1);
  x2 = fold(x1, by1, x2);
  x3 = fold(x2, by1, x3);
  for (; n >= 16; p += 16, n -= 16)
    x3 = fold(x3, by1, load<NORMAL>(p));
  // The 128 bits as sixteen bytes of a message with the same remainder.
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(rest), order<NORMAL>(x3));
  return sliced(slot.tables, sliced(slot.tables, 0, rest, sizeof rest), p, n);
}
#endif

// The bytes' sum modulo 2^32, of which every width keeps its low bits.
uint32_t sum(uint32_t s, const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    s += p[i];
  return s;
}

constexpr uint32_t mask(uint32_t width) {
  return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

// The algorithm named `name`, with its order: its natural one, or the one an
// -le or -be after the name of a 16- or 32-bit algorithm asks for.
} // namespace

const CrcAlgorithm *crcFind(std::string_view name, CrcOrder *order) {
  for (const CrcAlgorithm &a : CRC_ALGORITHMS) {
    if (name == a.name) {
      *order = a.order;
      return &a;
    }
    if (a.width == 8 || name.size() != a.name.size() + 3 || !name.starts_with(a.name)) continue;
    std::string_view suffix(name.data() + a.name.size(), 3);
    if (suffix == "-le" || suffix == "-be") {
      *order = suffix == "-le" ? CrcOrder::LITTLE : CrcOrder::BIG;
      return &a;
    }
  }
  return nullptr;
}

bool crcAllowCarryless(bool allow) {
  carryless = allow && processorHasCarryless() ? Carryless::ON : Carryless::OFF;
  return carryless == Carryless::ON;
}

CrcState crcStart(const CrcAlgorithm *a) {
  if (carryless == Carryless::UNKNOWN) crcAllowCarryless(true);
  uint32_t init = a->init & mask(a->width);
  switch (a->kind) {
  case CrcKind::REFLECTED:
    return {a, slotFor(a), reflect(init, a->width)};
  case CrcKind::NORMAL:
    return {a, slotFor(a), held(a, init << topShift(a))};
  case CrcKind::SUM:
  case CrcKind::SUM_NEG:
    break;
  }
  return {a, nullptr, 0};
}

void crcUpdate(CrcState *s, const uint8_t *data, size_t size) {
  const CrcAlgorithm *a = s->algorithm;
  if (a->kind == CrcKind::SUM || a->kind == CrcKind::SUM_NEG) {
    s->reg = sum(s->reg, data, size);
    return;
  }
  auto slot = static_cast<const TableSlot *>(s->tables);
#if CRC_CARRYLESS
  if (size >= FOLD_MIN && carryless == Carryless::ON) {
    s->reg = a->kind == CrcKind::NORMAL ? folded<true>(*slot, s->reg, data, size)
                                        : folded<false>(*slot, s->reg, data, size);
    return;
  }
#endif
  s->reg = sliced(slot->tables, s->reg, data, size);
}

uint32_t crcFinish(const CrcState *s) {
  const CrcAlgorithm *a = s->algorithm;
  uint32_t m = mask(a->width);
  switch (a->kind) {
  case CrcKind::REFLECTED:
    return (s->reg ^ a->xorout) & m;
  case CrcKind::NORMAL:
    return ((held(a, s->reg) >> topShift(a)) ^ a->xorout) & m;
  case CrcKind::SUM:
    return s->reg & m;
  case CrcKind::SUM_NEG:
    return (0u - s->reg) & m;
  }
  return 0;
}

uint32_t crcCompute(const CrcAlgorithm *algorithm, const uint8_t *data, size_t size) {
  CrcState s = crcStart(algorithm);
  crcUpdate(&s, data, size);
  return crcFinish(&s);
}
