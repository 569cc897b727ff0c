// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The pieces of the Intel HEX reader, for the converter and its tests.
#ifndef CORVALITH_IHXREADER_H
#define CORVALITH_IHXREADER_H

#include <array>
#include <cstdint>
#include <string_view>

#include "fileio.h"
#include "ihx2bin.h"

// A record's address is at most 0xFFFF and its count at most 255, so data and
// substitution fields can reach 255 bytes past the 64 KiB address space. The
// image keeps those bytes too, so no record is ever stored outside it.
constexpr uint32_t IMAGE_SIZE = 0x10000 + 0xFF;

struct Memory {
  uint32_t start; // lowest covered address
  uint32_t end;   // one past the highest covered byte
  std::array<uint8_t, IMAGE_SIZE> buffer;
  int32_t type;     // record in hand
  uint32_t address; // advanced while data is stored
  uint32_t length;
  uint8_t cut;  // set when the input ended inside a record ("eof" printed)
  uint8_t fill; // what every byte of `buffer` that no record stored holds
};

constexpr std::array<bool, 256> IS_HEX = [] {
  std::array<bool, 256> t{};
  for (const char *c = "0123456789ABCDEFabcdef"; *c != '\0'; ++c)
    t[static_cast<uint8_t>(*c)] = true;
  return t;
}();

// Characters of a property name, and how many a name may have.
constexpr char NAME_CHARS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
constexpr size_t NAME_MAX_CHARS = 255;

constexpr std::array<bool, 256> IS_NAME_CHAR = [] {
  std::array<bool, 256> t{};
  for (const char *c = NAME_CHARS; *c != '\0'; ++c)
    t[static_cast<uint8_t>(*c)] = true;
  return t;
}();

// Value of one hexadecimal digit; any other byte gives 0.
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

int getByte(InFile *in);
// Reads the records of `in` into `memory`. Returns 0 when the stream was read
// to its end, 1 when a read failed (the records before the failure stay).
int ihx2mem(InFile *in, const ConvertInfo *info, Memory *memory);
// Reads a substitution record's name and, when `index` (null for no
// definitions) has a definition for it, fills the field at memory->address.
void replace(InFile *in, const ConvertInfo *info, const DefinitionIndex *index, Memory *memory);
// Fills the field of a substitution record of `type` (2, 3 or 4) and `count`
// at `field` from `value`: text padded or cut to `count` bytes, a byte, or a
// word stored low byte first. Returns the number of bytes stored.
uint32_t fillField(uint8_t *field, int32_t type, uint32_t count, std::string_view value);
// Everything ihx2bin does once the input is open: set `memory` to a blank
// image of `info->fill` bytes, read the records, report a read error and the
// covered stretch, and append the stretch to `info->out`. Returns the number
// of bytes appended.
int ihxConvert(InFile *in, ConvertInfo *info, Memory *memory);
// The same on an image whose buffer is all `memory->fill` (all zeros, as
// static storage starts), which it leaves that way again by clearing only
// where the input stored bytes. This is what the tool runs: one image serves
// every input without a 64 KiB clear for each. An image blank with another
// byte than `info->fill` is refilled whole first.
int ihxConvertInPlace(InFile *in, ConvertInfo *info, Memory *memory);

#endif
