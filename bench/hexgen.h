// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Intel HEX and S-record text for the benchmarks: pseudo-random images
// written as records with correct checksums, so that every tool compared
// with Corvalith accepts them.
#ifndef CORVALITH_BENCH_HEXGEN_H
#define CORVALITH_BENCH_HEXGEN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The same seed gives the same bytes on every machine (xorshift32).
inline std::vector<uint8_t> randomBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed != 0 ? seed : 1;
  for (auto &b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

inline void appendPair(std::string *text, unsigned value) {
  constexpr char DIGITS[] = "0123456789ABCDEF";
  text->push_back(DIGITS[value >> 4 & 0xF]);
  text->push_back(DIGITS[value & 0xF]);
}

// Appends `bytes` at `base` as data records of `perRecord` bytes (the last
// may be shorter), one per line, with no end-of-file record. `base` plus the
// size must stay within 0x10000.
inline void appendIhxData(std::string *text, const std::vector<uint8_t> &bytes, size_t from,
                          size_t size, uint32_t base, size_t perRecord) {
  for (size_t at = 0; at < size; at += perRecord) {
    size_t count = size - at < perRecord ? size - at : perRecord;
    uint32_t address = base + static_cast<uint32_t>(at);
    unsigned sum = static_cast<unsigned>(count) + (address >> 8) + (address & 0xFF);
    text->push_back(':');
    appendPair(text, static_cast<unsigned>(count));
    appendPair(text, address >> 8 & 0xFF);
    appendPair(text, address & 0xFF);
    appendPair(text, 0);
    for (size_t i = 0; i < count; ++i) {
      appendPair(text, bytes[from + at + i]);
      sum += bytes[from + at + i];
    }
    appendPair(text, (0x100 - (sum & 0xFF)) & 0xFF);
    text->push_back('\n');
  }
}

// The same, then an end-of-file record.
inline void appendIhx(std::string *text, const std::vector<uint8_t> &bytes, uint32_t base,
                      size_t perRecord) {
  appendIhxData(text, bytes, 0, bytes.size(), base, perRecord);
  text->append(":00000001FF\n");
}

// `bytes` at address 0 as standard Intel HEX, however many: each 64 KiB
// after an extended linear address record of its number, then an
// end-of-file record.
inline void appendIhxLinear(std::string *text, const std::vector<uint8_t> &bytes,
                            size_t perRecord) {
  for (size_t block = 0; block * 0x10000 < bytes.size(); ++block) {
    auto number = static_cast<unsigned>(block);
    text->append(":02000004");
    appendPair(text, number >> 8 & 0xFF);
    appendPair(text, number & 0xFF);
    appendPair(text, (0x100 - ((6 + (number >> 8) + number) & 0xFF)) & 0xFF);
    text->push_back('\n');
    size_t size = bytes.size() - block * 0x10000;
    appendIhxData(text, bytes, block * 0x10000, size < 0x10000 ? size : 0x10000, 0, perRecord);
  }
  text->append(":00000001FF\n");
}

// The same as S-records: data records of `perRecord` bytes at `base` and
// up, one per line, then a termination record: S1 and S9 while the
// addresses fit 16 bits, S2 and S8 while they fit 24.
inline void appendSrec(std::string *text, const std::vector<uint8_t> &bytes, uint32_t base,
                       size_t perRecord) {
  bool wide = base + bytes.size() > 0x10000;
  unsigned width = wide ? 3 : 2;
  for (size_t at = 0; at < bytes.size(); at += perRecord) {
    size_t count = bytes.size() - at < perRecord ? bytes.size() - at : perRecord;
    uint32_t address = base + static_cast<uint32_t>(at);
    unsigned length = static_cast<unsigned>(count) + width + 1; // address, data, checksum
    unsigned sum = length + (address >> 16 & 0xFF) + (address >> 8 & 0xFF) + (address & 0xFF);
    text->append(wide ? "S2" : "S1");
    appendPair(text, length);
    if (wide) appendPair(text, address >> 16 & 0xFF);
    appendPair(text, address >> 8 & 0xFF);
    appendPair(text, address & 0xFF);
    for (size_t i = 0; i < count; ++i) {
      appendPair(text, bytes[at + i]);
      sum += bytes[at + i];
    }
    appendPair(text, ~sum & 0xFF);
    text->push_back('\n');
  }
  text->append(wide ? "S804000000FB\n" : "S9030000FC\n");
}

#endif
