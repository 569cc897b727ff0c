// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Intel HEX reader.
//
// A record is read from its text as
//
//   :CCAAAATT<data>...
//
// where CC is the byte count, AAAA the address (high byte first) and TT the
// type, each as pairs of hexadecimal digits. Everything before the ":" is
// skipped, and so is everything after the record's fields up to the next ":"
// (the checksum, which is never examined, and the line end). Type 0 carries CC
// data bytes; type 1 stores nothing and does not stop the reading; types 2, 3
// and 4 are substitution records, whose property name follows TT as plain
// characters:
//
//   :LLAAAA02NAME...  text: the value, LL bytes, padded with 0x00 or cut
//   :01AAAA03NAME...  byte: two hexadecimal digits of the value
//   :02AAAA04NAME...  word: four digits, stored low byte first
//
// Addresses are used as they stand: there is no segment or linear base.
// Every record but type 1 widens the covered stretch by its address and its
// count, even when it stores nothing.
//
// The text is parsed straight from the input's chunk buffer while a whole
// header or run of data pairs is in it; near a chunk's end the byte-wise
// reader takes over, so both paths see the stream exactly alike.
#include "ihx2bin.h"

#include <cstdio>
#include <cstring>

#include "ihxreader.h"

namespace {

// Reads an .ihx a chunk at a time; big enough that a typical file is a handful
// of reads, small enough to stay in the cache.
constexpr size_t CHUNK = 64 * 1024;

// The byte that two characters stand for, indexed by both at once (first
// character in the low 8 bits): one load per pair instead of two lookups, a
// shift and an or. Only the rows of the hexadecimal digits are ever touched,
// a few cache lines.
constexpr std::array<uint8_t, 0x10000> PAIR_VALUES = [] {
  // A pair reads as 0 unless one of its characters is a digit; filling just
  // those rows and columns keeps the table cheap for the compiler to build.
  constexpr char DIGITS[] = "0123456789ABCDEFabcdef";
  std::array<uint8_t, 0x10000> t{};
  for (int other = 0; other < 256; ++other) {
    for (const char *digit = DIGITS; *digit != '\0'; ++digit) {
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

// Digit `k` of a value read as hexadecimal; positions past its end count as 0.
inline int valueDigit(std::string_view value, size_t k) {
  return k < value.size() ? aton(value[k]) : 0;
}

// Skips to just after the next ":". Returns false at the end of the stream.
bool skipToMark(InFile *in) {
  // Between two records there are usually only the checksum and the line
  // end; looking at those few bytes is cheaper than a call.
  size_t stop = in->pos + 8 < in->len ? in->pos + 8 : in->len;
  for (; in->pos < stop; ++in->pos) {
    if (in->data[in->pos] == ':') {
      ++in->pos;
      return true;
    }
  }
  for (;;) {
    if (in->pos < in->len) {
      const void *mark = memchr(in->data + in->pos, ':', in->len - in->pos);
      if (mark != nullptr) {
        in->pos = static_cast<size_t>(static_cast<const uint8_t *>(mark) - in->data) + 1;
        return true;
      }
    }
    if (inRefill(in) == 0) return false;
  }
}

// Reads count, address and type. Returns false when the stream ended first.
bool readHeader(InFile *in, Memory *memory) {
  if (in->len - in->pos >= 8) {
    const uint8_t *p = in->data + in->pos;
    in->pos += 8;
    memory->length = pairAt(p);
    memory->address = static_cast<uint32_t>(pairAt(p + 2) << 8 | pairAt(p + 4));
    memory->type = pairAt(p + 6);
    return true;
  }
  int length = getByte(in);
  if (length < 0) return false;
  int high = getByte(in);
  if (high < 0) return false;
  int low = getByte(in);
  if (low < 0) return false;
  int type = getByte(in);
  if (type < 0) return false;
  memory->length = static_cast<uint32_t>(length);
  memory->address = static_cast<uint32_t>(high << 8 | low);
  memory->type = type;
  return true;
}

// Stores the data bytes of a type 0 record. Returns false when the stream
// ended before the last one.
bool readData(InFile *in, Memory *memory) {
  uint8_t *image = memory->buffer.data();
  while (memory->length != 0) {
    size_t pairs = (in->len - in->pos) / 2;
    if (pairs != 0) {
      uint32_t n = pairs < memory->length ? static_cast<uint32_t>(pairs) : memory->length;
      const uint8_t *p = in->data + in->pos;
      uint8_t *to = image + memory->address;
      for (uint32_t i = 0; i < n; ++i)
        to[i] = pairAt(p + 2 * i);
      in->pos += 2 * size_t{n};
      memory->address += n;
      memory->length -= n;
      continue;
    }
    int byte = getByte(in);
    if (byte < 0) return false;
    image[memory->address++] = static_cast<uint8_t>(byte);
    --memory->length;
  }
  return true;
}

} // namespace

int getByte(InFile *in) {
  if (in->eof) {
    if (!in->error) fputs("eof", stdout);
    return -1;
  }
  int high = inGet(in);
  if (high < 0) {
    if (!in->error) fputs("eof", stdout);
    return -1;
  }
  // A missing low digit counts as 0; a failed read does not.
  int low = inGet(in);
  if (low < 0 && in->error) return -1;
  return aton(high) * 16 + aton(low);
}

uint32_t fillField(uint8_t *field, int32_t type, uint32_t count, std::string_view value) {
  switch (type) {
  case 2: {
    uint32_t copied = value.size() < count ? static_cast<uint32_t>(value.size()) : count;
    memcpy(field, value.data(), copied);
    memset(field + copied, 0, count - copied);
    return count;
  }
  case 3:
    field[0] = static_cast<uint8_t>(valueDigit(value, 0) * 16 + valueDigit(value, 1));
    return 1;
  case 4:
    field[1] = static_cast<uint8_t>(valueDigit(value, 0) * 16 + valueDigit(value, 1));
    field[0] = static_cast<uint8_t>(valueDigit(value, 2) * 16 + valueDigit(value, 3));
    return 2;
  default:
    return 0;
  }
}

void replace(InFile *in, const ConvertInfo *info, const DefinitionIndex *index, Memory *memory) {
  char name[NAME_MAX_CHARS + 1];
  size_t size = 0;
  while (size < NAME_MAX_CHARS) {
    int c = inGet(in);
    if (c < 0 || !IS_NAME_CHAR[static_cast<uint8_t>(c)]) break;
    name[size++] = static_cast<char>(c);
  }
  name[size] = '\0';

  int32_t found = index != nullptr ? findDefinition(index, std::string_view(name, size)) : -1;
  if (found < 0) return;
  uint8_t *field = memory->buffer.data() + memory->address;
  uint32_t count = memory->length;
  fillField(field, memory->type, count, index->defs[found].value);
  if (!info->verbose) return;
  switch (memory->type) {
  case 2: {
    int shown = static_cast<int>(strnlen(reinterpret_cast<const char *>(field), count));
    printf("[%s]->[%.*s], ", name, shown, reinterpret_cast<const char *>(field));
    break;
  }
  case 3:
    printf("[%s]->[%02x], ", name, field[0]);
    break;
  case 4:
    printf("[%s]->[%02x%02x], ", name, field[1], field[0]);
    break;
  default:
    break;
  }
}

namespace {

uint32_t nameHash(std::string_view name) {
  uint32_t h = 2166136261u; // FNV-1a
  for (char c : name)
    h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
}

constexpr uint32_t SLOT_MASK = 2 * DEFINITIONS_MAX - 1;

} // namespace

void indexDefinitions(DefinitionIndex *index, const ConvertDefinition *defs, uint32_t size) {
  index->defs = defs;
  index->slots.fill(0);
  if (size > DEFINITIONS_MAX) size = DEFINITIONS_MAX;
  for (uint32_t i = 0; i < size; ++i) {
    // At most half the slots are ever taken, so a free one is always found.
    uint32_t slot = nameHash(defs[i].name) & SLOT_MASK;
    for (; index->slots[slot] != 0; slot = (slot + 1) & SLOT_MASK)
      if (defs[index->slots[slot] - 1].name == defs[i].name) break;
    if (index->slots[slot] == 0) index->slots[slot] = static_cast<uint16_t>(i + 1);
  }
}

int32_t findDefinition(const DefinitionIndex *index, std::string_view name) {
  for (uint32_t slot = nameHash(name) & SLOT_MASK; index->slots[slot] != 0;
       slot = (slot + 1) & SLOT_MASK) {
    int32_t at = index->slots[slot] - 1;
    if (index->defs[at].name == name) return at;
  }
  return -1;
}

int ihx2mem(InFile *in, const ConvertInfo *info, Memory *memory) {
  memory->start = 0xFFFF;
  memory->end = 0;
  memory->cut = 0;
  const DefinitionIndex *index = info->index;
  while (skipToMark(in)) {
    if (!readHeader(in, memory)) {
      memory->cut = 1;
      break;
    }
    if (memory->type != 1) {
      if (memory->address < memory->start) memory->start = memory->address;
      if (memory->address + memory->length > memory->end)
        memory->end = memory->address + memory->length;
    }
    if (memory->type == 0) {
      if (!readData(in, memory)) {
        memory->cut = 1;
        break;
      }
    } else if (memory->type >= 2 && memory->type <= 4) {
      if (index == nullptr && info->defsize != 0) {
        static DefinitionIndex own;
        indexDefinitions(&own, info->defs, info->defsize);
        index = &own;
      }
      replace(in, info, index, memory);
    }
  }
  if (in->error) memory->cut = 0; // a failed read prints no "eof"
  return in->error ? 1 : 0;
}

namespace {

// ihxConvert on an image whose buffer is already blank.
int convertBlank(InFile *in, ConvertInfo *info, Memory *memory) {
  if (ihx2mem(in, info, memory) != 0) {
    printf("cannot read input file: %s\n", info->filename);
    info->failed = 1;
  }
  info->cut = memory->cut;
  if (info->verbose) printf("(%04x:%04x)\n", memory->start, memory->end);
  if (memory->end <= memory->start) return 0;
  uint32_t size = memory->end - memory->start;
  if (outWrite(info->out, memory->buffer.data() + memory->start, size) != 0) return 0;
  return static_cast<int>(size);
}

// Returns the image to blank after convertBlank. Every byte that a
// record stores lies at or above its address, so at or above `start`, and
// below `end` plus 2: data and text fields end within the record's count,
// a byte field within 1 and a word field within 2 of the record's address.
void clearStored(Memory *memory) {
  uint32_t end = memory->end + 2 < IMAGE_SIZE ? memory->end + 2 : IMAGE_SIZE;
  if (end > memory->start)
    memset(memory->buffer.data() + memory->start, memory->fill, end - memory->start);
}

} // namespace

int ihxConvert(InFile *in, ConvertInfo *info, Memory *memory) {
  memset(memory, 0, sizeof *memory);
  memory->fill = info->fill;
  if (info->fill != 0) memory->buffer.fill(info->fill);
  return convertBlank(in, info, memory);
}

int ihxConvertInPlace(InFile *in, ConvertInfo *info, Memory *memory) {
  if (memory->fill != info->fill) {
    memory->fill = info->fill;
    memory->buffer.fill(info->fill);
  }
  int size = convertBlank(in, info, memory);
  clearStored(memory);
  return size;
}

int ihx2bin(ConvertInfo *info) {
  if (info->verbose) printf("importing ihx: %s, ", info->filename);
  static uint8_t chunk[CHUNK];
  InFile in;
  if (inOpen(&in, info->filename, chunk, sizeof chunk) != 0) {
    fputs("cannot open input file\n", stdout);
    printf("cannot open input file: %s\n", info->filename);
    info->failed = 1;
    return 0;
  }
  in.copy = info->copy;
  // One image serves every input. It starts as zeros (or, with a fill byte,
  // as that byte) and is cleared after each input only where that input
  // stored bytes, so a small image never touches (or pays for) the rest of
  // the 64 KiB.
  static Memory memory;
  int size = ihxConvertInPlace(&in, info, &memory);
  inClose(&in);
  return size;
}

bool scanStrictHex(const char *text, int maxDigits, uint32_t *value) {
  auto p = reinterpret_cast<const uint8_t *>(text);
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  uint32_t read = 0;
  int digits = 0;
  for (; IS_HEX[*p] && digits < maxDigits; ++p, ++digits)
    read = read << 4 | aton(*p);
  if (digits == 0 || *p != '\0') return false;
  *value = read;
  return true;
}
