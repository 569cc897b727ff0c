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
// may be shorter), one per line, then an end-of-file record. `base` plus the
// size must stay within 0x10000.
inline void appendIhx(std::string *text, const std::vector<uint8_t> &bytes, uint32_t base,
                      size_t perRecord) {
  for (size_t at = 0; at < bytes.size(); at += perRecord) {
    size_t count = bytes.size() - at < perRecord ? bytes.size() - at : perRecord;
    uint32_t address = base + static_cast<uint32_t>(at);
    unsigned sum = static_cast<unsigned>(count) + (address >> 8) + (address & 0xFF);
    text->push_back(':');
    appendPair(text, static_cast<unsigned>(count));
    appendPair(text, address >> 8 & 0xFF);
    appendPair(text, address & 0xFF);
    appendPair(text, 0);
    for (size_t i = 0; i < count; ++i) {
      appendPair(text, bytes[at + i]);
      sum += bytes[at + i];
    }
    appendPair(text, (0x100 - (sum & 0xFF)) & 0xFF);
    text->push_back('\n');
  }
  text->append(":00000001FF\n");
}

// The same as S-records: S1 data records of `perRecord` bytes at `base` and
// up, one per line, then an S9 termination record.
inline void appendSrec(std::string *text, const std::vector<uint8_t> &bytes, uint32_t base,
                       size_t perRecord) {
  for (size_t at = 0; at < bytes.size(); at += perRecord) {
    size_t count = bytes.size() - at < perRecord ? bytes.size() - at : perRecord;
    uint32_t address = base + static_cast<uint32_t>(at);
    unsigned length = static_cast<unsigned>(count) + 3; // address, data, checksum
    unsigned sum = length + (address >> 8 & 0xFF) + (address & 0xFF);
    text->append("S1");
    appendPair(text, length);
    appendPair(text, address >> 8 & 0xFF);
    appendPair(text, address & 0xFF);
    for (size_t i = 0; i < count; ++i) {
      appendPair(text, bytes[at + i]);
      sum += bytes[at + i];
    }
    appendPair(text, ~sum & 0xFF);
    text->push_back('\n');
  }
  text->append("S9030000FC\n");
}

#endif
