// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The -d definitions: the list, its index by name, and how a substitution
// record's field is filled from a value.
#ifndef CORVALITH_DEFINITIONS_H
#define CORVALITH_DEFINITIONS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// One -d definition: the text before and after the argument's first "=".
// Both are views into the argument, which lives for the whole run.
struct ConvertDefinition {
  std::string_view name;
  std::string_view value;
};

// The most definitions a run may give.
constexpr uint32_t DEFINITIONS_MAX = 1024;

// Characters of a property name, and how many a name may have.
constexpr char NAME_CHARS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
constexpr size_t NAME_MAX_CHARS = 255;

constexpr std::array<bool, 256> IS_NAME_CHAR = [] {
  std::array<bool, 256> t{};
  for (const char *c = NAME_CHARS; *c != '\0'; ++c)
    t[static_cast<uint8_t>(*c)] = true;
  return t;
}();

// The definitions by name, built once for a run: an open-addressing hash
// table of positions in the definition list (plus 1; 0 is an empty slot).
// Only the first definition of a name is entered, so it is the one found.
struct DefinitionIndex {
  const ConvertDefinition *defs;
  uint32_t size;
  std::array<uint16_t, 2 * DEFINITIONS_MAX> slots;
};

// Fills `index` with the first DEFINITIONS_MAX of `size` definitions.
void indexDefinitions(DefinitionIndex *index, const ConvertDefinition *defs, uint32_t size);
// The position in the list of the first definition named `name`, or -1.
int32_t findDefinition(const DefinitionIndex *index, std::string_view name);

// Fills the field of a substitution record of `type` (2, 3 or 4) and `count`
// at `field` from `value`: text padded or cut to `count` bytes, a byte, or a
// word stored low byte first. Returns the number of bytes stored.
uint32_t fillField(uint8_t *field, int type, uint32_t count, std::string_view value);

#endif
