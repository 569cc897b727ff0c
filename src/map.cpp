// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "map.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image.h"

namespace {

// Counts the distinct addresses a HEX input stored, collects the map's growing lists, and turns
// them into a JSON document. Counting starts with storedBegin for each input, goes through
// storedMark for each store, and ends with storedWithin, which sums bits over the pages allocated
// so far. The lists in RunMap grow through one shared append helper. mapWrite builds the whole
// document in a memory buffer through small put helpers, then passes it to the output file in a
// single call. Both halves record a failed allocation in a flag and carry on, so callers must look
// at it afterwards.
constexpr uint32_t PAGE_COUNT = static_cast<uint32_t>(IMAGE_LIMIT >> 16);

// Returns the bitmap page, creating it zeroed on first use, or null when memory ran out. `page`
// must be below PAGE_COUNT.
uint64_t *pageFor(StoredCount *count, uint32_t page) {
  if (count->pages == nullptr) {
    count->pages = static_cast<uint64_t **>(calloc(PAGE_COUNT, sizeof(uint64_t *)));
    // Left uninitialised, since only the first `allocatedCount` entries are ever read. A page is
    // listed once, when it is created, so PAGE_COUNT entries are enough.
    count->allocated = static_cast<uint32_t *>(malloc(PAGE_COUNT * sizeof(uint32_t)));
    if (count->pages == nullptr || count->allocated == nullptr) {
      free(count->pages);
      free(count->allocated);
      count->pages = nullptr;
      count->allocated = nullptr;
      return nullptr;
    }
  }
  if (count->pages[page] == nullptr) {
    count->pages[page] = static_cast<uint64_t *>(calloc(STORED_PAGE_WORDS, sizeof(uint64_t)));
    if (count->pages[page] == nullptr) return nullptr;
    count->allocated[count->allocatedCount++] = page;
  }
  return count->pages[page];
}

// The bits set in `x`, without the C++ runtime's helper that a builtin
// calls where the processor has no such instruction.
int64_t bitCount(uint64_t x) {
  // Each pair of bits becomes its own count: 11 gives 3 - 1 = 2. The next two steps add pairs into
  // nibbles and nibbles into bytes.
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  // The multiplication sums all eight byte counts into the top byte; the largest sum, 64, fits
  // there.
  return static_cast<int64_t>((x * 0x0101010101010101u) >> 56);
}

// The text of the document, grown as it is written.
struct Json {
  char *data;
  size_t size, capacity;
  bool failed;
};

// After a failure every later call does nothing, so writers need not check each step; mapWrite
// tests `failed` once at the end.
void put(Json *j, const char *text, size_t n) {
  if (j->failed) return;
  if (j->size + n > j->capacity) {
    size_t capacity = j->capacity != 0 ? j->capacity : 4096;
    while (capacity < j->size + n)
      capacity *= 2;
    auto data = static_cast<char *>(realloc(j->data, capacity));
    // The old block is still owned by `j->data` here, and mapWrite frees it.
    if (data == nullptr) {
      j->failed = true;
      return;
    }
    j->data = data;
    j->capacity = capacity;
  }
  memcpy(j->data + j->size, text, n);
  j->size += n;
}

void putText(Json *j, const char *text) {
  put(j, text, strlen(text));
}

void indent(Json *j, int level) {
  static const char SPACES[] = "                ";
  for (int i = 0; i < level; ++i)
    put(j, SPACES, 2);
}

// `"key": ` at `level`.
void key(Json *j, int level, const char *name) {
  indent(j, level);
  put(j, "\"", 1);
  putText(j, name);
  put(j, "\": ", 3);
}

void number(Json *j, int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters and a terminator.
  char text[24];
  int n = snprintf(text, sizeof text, "%" PRId64, value);
  put(j, text, static_cast<size_t>(n));
}

// The length of the valid UTF-8 sequence at `p` (of `n` bytes), or 0.
size_t utf8Length(const uint8_t *p, size_t n) {
  uint8_t b = p[0];
  size_t len;
  uint32_t min;
  if (b < 0x80) return 1;
  // C0 and C1 could only begin overlong forms, so two-byte sequences start at C2.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (n < len) return 0;
  // Keeps the lead byte's payload bits: five, four or three for lengths 2, 3 and 4. For E2 82 AC
  // this starts at 2, and the loop makes it 0x82, then 0x20AC.
  uint32_t cp = b & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[i] & 0x3F);
  }
  // Rejects what the lead byte alone cannot: overlong forms such as E0 80 80, surrogates, and
  // values past 10FFFF such as F4 90 80 80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// A JSON string as jq prints one: the short escapes, \u00XX for the other
// control characters and DEL, and here also for each byte that is not part
// of valid UTF-8.
void putString(Json *j, const char *text, size_t n) {
  auto p = reinterpret_cast<const uint8_t *>(text);
  put(j, "\"", 1);
  size_t i = 0;
  while (i < n) {
    uint8_t b = p[i];
    size_t len = utf8Length(p + i, n - i);
    const char *shortForm = nullptr;
    switch (b) {
    case '"':
      shortForm = "\\\"";
      break;
    case '\\':
      shortForm = "\\\\";
      break;
    case '\b':
      shortForm = "\\b";
      break;
    case '\f':
      shortForm = "\\f";
      break;
    case '\n':
      shortForm = "\\n";
      break;
    case '\r':
      shortForm = "\\r";
      break;
    case '\t':
      shortForm = "\\t";
      break;
    default:
      break;
    }
    if (shortForm != nullptr) {
      putText(j, shortForm);
      ++i;
    } else if (len == 0 || b < 0x20 || b == 0x7F) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", b);
      put(j, escape, 6);
      ++i;
    } else {
      put(j, text + i, len);
      i += len;
    }
  }
  put(j, "\"", 1);
}

const char *kindName(PieceKind kind) {
  switch (kind) {
  case PieceKind::Ihx:
    return "ihx";
  case PieceKind::Intel:
    return "intel";
  case PieceKind::Raw:
    return "raw";
  case PieceKind::Gap:
    return "gap";
  // Leaves the switch for the final return, which also names any kind without a case of its own.
  case PieceKind::Padding:
    break;
  }
  return "padding";
}

void numberEntry(Json *j, int level, const char *name, int64_t value, bool last = false) {
  key(j, level, name);
  number(j, value);
  putText(j, last ? "\n" : ",\n");
}

void piece(Json *j, const RunMap *map, const MapPiece &p, const ConvertDefinition *defs) {
  bool hex = p.kind == PieceKind::Ihx || p.kind == PieceKind::Intel;
  numberEntry(j, 3, "offset", p.offset);
  numberEntry(j, 3, "length", p.length);
  key(j, 3, "kind");
  putString(j, kindName(p.kind), strlen(kindName(p.kind)));
  putText(j, ",\n");
  if (p.input != nullptr) {
    key(j, 3, "input");
    putString(j, p.input, strlen(p.input));
    putText(j, ",\n");
  }
  if (hex) {
    numberEntry(j, 3, "low", static_cast<int64_t>(p.low));
    numberEntry(j, 3, "high", static_cast<int64_t>(p.high));
  }
  // JSON allows no trailing comma, so this is the last entry exactly when no substitutions follow.
  numberEntry(j, 3, "stored", p.stored, p.subsCount == 0);
  if (p.subsCount == 0) return;
  key(j, 3, "substitutions");
  putText(j, "[\n");
  for (uint32_t i = 0; i < p.subsCount; ++i) {
    // Two lookups: the piece's range selects entries of `map->subs`, and each entry is a position
    // in `defs`.
    const ConvertDefinition &d = defs[map->subs[p.subsFirst + i]];
    indent(j, 4);
    putString(j, d.name.data(), d.name.size());
    putText(j, i + 1 < p.subsCount ? ",\n" : "\n");
  }
  indent(j, 3);
  putText(j, "]\n");
}

} // namespace

namespace {

// Appends `item` to the `*count` items at `*items`, which has room for
// `*room`, growing it as needed. Returns false, once printing "out of
// memory", when it cannot grow.
template <class T>
bool append(RunMap *map, T **items, uint32_t *count, uint32_t *room, const T &item) {
  // Room goes 0, 16, 32, 64 and so on. If growing fails, the old array and its count stay valid.
  if (*count == *room) {
    uint32_t more = *room != 0 ? 2 * *room : 16;
    void *bigger = realloc(*items, size_t{more} * sizeof(T));
    if (bigger == nullptr) {
      if (!map->failed) fputs("out of memory\n", stdout);
      map->failed = 1;
      return false;
    }
    *items = static_cast<T *>(bigger);
    *room = more;
  }
  (*items)[(*count)++] = item;
  return true;
}

} // namespace

bool mapAddPiece(RunMap *map, const MapPiece &piece) {
  // Nothing to add counts as success; negative lengths are dropped too.
  if (piece.length <= 0) return true;
  return append(map, &map->pieces, &map->pieceCount, &map->pieceRoom, piece);
}

// A piece refers to its definitions as one contiguous range, so those of one piece must be added
// together.
bool mapAddSubstitution(RunMap *map, int32_t definition) {
  return append(map, &map->subs, &map->subCount, &map->subRoom, definition);
}

// mapWrite pairs values with fields by index, so add them in field order, one for each field it
// will be given.
bool mapAddCrc(RunMap *map, uint32_t value) {
  return append(map, &map->crcValues, &map->crcCount, &map->crcRoom, value);
}

void storedBegin(StoredCount *count) {
  // Only listed pages are freed; the two tables stay for the next input. With zeroed counts
  // neither loop touches anything.
  for (uint32_t i = 0; i < count->allocatedCount; ++i) {
    free(count->pages[count->allocated[i]]);
    count->pages[count->allocated[i]] = nullptr;
  }
  count->allocatedCount = 0;
  count->failed = 0;
  // Clears just the flags that were set, which needs `order` intact until the loop is done.
  for (uint32_t i = 0; i < count->orderCount; ++i)
    count->seen[static_cast<size_t>(count->order[i])] = 0;
  count->orderCount = 0;
}

void storedMark(StoredCount *count, uint64_t address, uint32_t size) {
  uint64_t end = address + size;
  if (end > IMAGE_LIMIT) end = IMAGE_LIMIT;
  while (address < end) {
    auto page = static_cast<uint32_t>(address >> 16);
    uint64_t *bits = pageFor(count, page);
    uint64_t pageEnd = (uint64_t{page} + 1) << 16;
    uint64_t stop = end < pageEnd ? end : pageEnd;
    if (bits == nullptr) {
      // The loop still moves on to the remaining pages; this page's addresses go uncounted.
      count->failed = 1;
    } else {
      for (uint64_t a = address; a < stop;) {
        auto bit = static_cast<uint32_t>(a & 63);
        // Takes the bits up to the end of the word or the range. Four addresses from 0x3E set bits
        // 62 and 63 of word 0, then bits 0 and 1 of word 1.
        uint64_t n = stop - a < 64 - bit ? stop - a : 64 - bit;
        // A full word is a separate case because shifting a 64-bit value by 64 is undefined.
        uint64_t mask = (n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1)) << bit;
        // OR-ing makes an address stored twice count once.
        bits[(a & 0xFFFF) >> 6] |= mask;
        a += n;
      }
    }
    address = stop;
  }
}

int64_t storedWithin(const StoredCount *count, uint64_t low, uint64_t high) {
  int64_t total = 0;
  if (high > IMAGE_LIMIT) high = IMAGE_LIMIT;
  for (uint32_t i = 0; i < count->allocatedCount; ++i) {
    uint32_t page = count->allocated[i];
    uint64_t from = uint64_t{page} << 16, to = from + (uint64_t{1} << 16);
    // A page wholly outside the range ends up with `from` at or above `to`, and the loop below
    // skips it.
    if (from < low) from = low;
    if (to > high) to = high;
    const uint64_t *bits = count->pages[page];
    for (uint64_t a = from; a < to;) {
      auto bit = static_cast<uint32_t>(a & 63);
      uint64_t n = to - a < 64 - bit ? to - a : 64 - bit;
      uint64_t mask = (n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1)) << bit;
      total += bitCount(bits[(a & 0xFFFF) >> 6] & mask);
      a += n;
    }
  }
  return total;
}

int mapWrite(const RunMap *map, const char *output, int64_t size, uint8_t fill,
             const ConvertDefinition *defs, const CrcField *crcs, uint32_t crcCount, OutFile *out) {
  Json j = {};
  putText(&j, "{\n");
  key(&j, 1, "output");
  putString(&j, output, strlen(output));
  putText(&j, ",\n");
  numberEntry(&j, 1, "size", size);
  // Numbers are printed in decimal, so a fill of FF appears as 255.
  numberEntry(&j, 1, "fill", fill);
  key(&j, 1, "pieces");
  if (map->pieceCount == 0) {
    putText(&j, "[],\n");
  } else {
    putText(&j, "[\n");
    for (uint32_t i = 0; i < map->pieceCount; ++i) {
      indent(&j, 2);
      putText(&j, "{\n");
      piece(&j, map, map->pieces[i], defs);
      indent(&j, 2);
      putText(&j, i + 1 < map->pieceCount ? "},\n" : "}\n");
    }
    indent(&j, 1);
    putText(&j, "],\n");
  }
  key(&j, 1, "crc");
  if (crcCount == 0) {
    putText(&j, "[]\n");
  } else {
    putText(&j, "[\n");
    for (uint32_t i = 0; i < crcCount; ++i) {
      const CrcField &f = crcs[i];
      indent(&j, 2);
      putText(&j, "{\n");
      key(&j, 3, "algo");
      putString(&j, f.name.data(), f.name.size());
      putText(&j, ",\n");
      numberEntry(&j, 3, "at", f.addr);
      numberEntry(&j, 3, "low", f.low);
      numberEntry(&j, 3, "high", f.high);
      numberEntry(&j, 3, "value", map->crcValues[i], true);
      indent(&j, 2);
      putText(&j, i + 1 < crcCount ? "},\n" : "}\n");
    }
    indent(&j, 1);
    putText(&j, "]\n");
  }
  putText(&j, "}\n");
  int failed = 0;
  // Nothing reaches `out` unless the whole document fitted in memory.
  if (j.failed) {
    fputs("out of memory\n", stdout);
    failed = 1;
  } else {
    failed = outWrite(out, j.data, j.size);
  }
  free(j.data);
  return failed;
}
