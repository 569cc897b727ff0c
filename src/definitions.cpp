// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "definitions.h"

#include <cstring>

#include "hex.h"

namespace {

uint32_t nameHash(std::string_view name) {
  uint32_t h = 2166136261u; // FNV-1a
  for (char c : name)
    h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
}

// With DEFINITIONS_MAX at 1024 this is 2047, all ones in binary, so masking wraps a slot number;
// that needs DEFINITIONS_MAX to stay a power of two.
constexpr uint32_t SLOT_MASK = 2 * DEFINITIONS_MAX - 1;

// Digit `k` of a value read as hexadecimal; positions past its end count as 0.
int valueDigit(std::string_view value, size_t k) {
  return k < value.size() ? aton(value[k]) : 0;
}

} // namespace

void indexDefinitions(DefinitionIndex *index, const ConvertDefinition *defs, uint32_t size) {
  index->defs = defs;
  index->slots.fill(0);
  if (size > DEFINITIONS_MAX) size = DEFINITIONS_MAX;
  index->size = size;
  for (uint32_t i = 0; i < size; ++i) {
    // At most half the slots are ever taken, so a free one is always found.
    uint32_t slot = nameHash(defs[i].name) & SLOT_MASK;
    for (; index->slots[slot] != 0; slot = (slot + 1) & SLOT_MASK)
      if (defs[index->slots[slot] - 1].name == defs[i].name) break;
    // Position 0 is stored as 1, and the largest entry, 1024, fits 16 bits. A slot already holding
    // the same name is left alone, so the earlier definition wins.
    if (index->slots[slot] == 0) index->slots[slot] = static_cast<uint16_t>(i + 1);
  }
}

int32_t findDefinition(const DefinitionIndex *index, std::string_view name) {
  // Probes in the order indexDefinitions used; as entries are never removed, an empty slot proves
  // the name absent.
  for (uint32_t slot = nameHash(name) & SLOT_MASK; index->slots[slot] != 0;
       slot = (slot + 1) & SLOT_MASK) {
    int32_t at = index->slots[slot] - 1;
    if (index->defs[at].name == name) return at;
  }
  return -1;
}

uint32_t fillField(uint8_t *field, int type, uint32_t count, std::string_view value) {
  switch (type) {
  case 2: {
    // With `count` 8, "abc" gives three characters and five zero bytes; a value of 8 or more
    // leaves no terminating zero.
    uint32_t copied = value.size() < count ? static_cast<uint32_t>(value.size()) : count;
    memcpy(field, value.data(), copied);
    memset(field + copied, 0, count - copied);
    return count;
  }
  case 3:
    // Digits fill from the left, so "7" gives 0x70, not 0x07.
    field[0] = static_cast<uint8_t>(valueDigit(value, 0) * 16 + valueDigit(value, 1));
    return 1;
  case 4:
    // "1234" stores 0x34, then 0x12; "12" reads as 0x1200.
    field[1] = static_cast<uint8_t>(valueDigit(value, 0) * 16 + valueDigit(value, 1));
    field[0] = static_cast<uint8_t>(valueDigit(value, 2) * 16 + valueDigit(value, 3));
    return 2;
  default:
    return 0;
  }
}
