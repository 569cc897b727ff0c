// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "usage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fields.h"
#include "pieces.h"

bool usageAdd(Usage *u, int64_t offset, int64_t length) {
  if (length <= 0) return true;
  if (u->count != 0) {
    UsedRun &last = u->runs[u->count - 1];
    if (last.offset + last.length == offset) {
      last.length += length;
      return true;
    }
  }
  if (u->count == u->room) {
    uint32_t more = u->room != 0 ? 2 * u->room : 64;
    void *bigger = realloc(u->runs, size_t{more} * sizeof(UsedRun));
    if (bigger == nullptr) {
      if (!u->failed) fputs("out of memory\n", stdout);
      u->failed = 1;
      return false;
    }
    u->runs = static_cast<UsedRun *>(bigger);
    u->room = more;
  }
  u->runs[u->count++] = {offset, length};
  return true;
}

namespace {

// The share of `used` in `length`, in whole percent, rounded down.
unsigned percent(int64_t used, int64_t length) {
  return length > 0 ? static_cast<unsigned>(used * 100 / length) : 0;
}

// The bar: a '#' for each full twentieth used, '.' for the rest.
void bar(char *text, int64_t used, int64_t length) {
  int64_t full = length > 0 ? used * 20 / length : 0;
  for (int64_t k = 0; k < 20; ++k)
    text[k] = k < full ? '#' : '.';
  text[20] = '\0';
}

// The last 12 bytes of `name`.
const char *tail(const char *name) {
  size_t n = strlen(name);
  return n > 12 ? name + (n - 12) : name;
}

// `value` as printf's "%0*llx" prints it, at least `width` digits; returns
// where it ends.
char *hexText(char *to, uint64_t value, int width) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value != 0);
  for (int k = n; k < width; ++k)
    *to++ = '0';
  while (n != 0)
    *to++ = digits[--n];
  return to;
}

// `value` in decimal, spaces before it up to `width` characters, or after
// it with `left`, as printf's "%*u" and "%-*u" print it.
char *decimalText(char *to, uint64_t value, int width, bool left) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  int pad = width > n ? width - n : 0;
  for (int k = 0; k < pad && !left; ++k)
    *to++ = ' ';
  while (n != 0)
    *to++ = digits[--n];
  for (int k = 0; k < pad && left; ++k)
    *to++ = ' ';
  return to;
}

// Puts `text` at `to`; returns where it ends.
char *textAt(char *to, const char *text, size_t n) {
  memcpy(to, text, n);
  return to + n;
}

// What a piece's or a bank's line holds after its name, as
// "0x%08llx-0x%08llx 0x%llx of 0x%llx used %3u%% [%s]\n" prints it, written
// out: a summary of many pieces would spend most of its time in printf.
// Prints the line from `line` to `to` and the rest.
void printFigures(char *line, char *to, int64_t offset, int64_t used, int64_t length) {
  char text[21];
  bar(text, used, length);
  to = hexText(textAt(to, "0x", 2), static_cast<uint64_t>(offset), 8);
  to = hexText(textAt(to, "-0x", 3), static_cast<uint64_t>(offset + length), 8);
  to = hexText(textAt(to, " 0x", 3), static_cast<uint64_t>(used), 1);
  to = hexText(textAt(to, " of 0x", 6), static_cast<uint64_t>(length), 1);
  to = decimalText(textAt(to, " used ", 6), percent(used, length), 3, false);
  to = textAt(textAt(textAt(to, "% [", 3), text, 20), "]\n", 2);
  fwrite(line, 1, static_cast<size_t>(to - line), stdout);
}

} // namespace

void usageFinish(Usage *u) {
  if (u->count == 0) return;
  std::sort(u->runs, u->runs + u->count,
            [](const UsedRun &a, const UsedRun &b) { return a.offset < b.offset; });
  uint32_t kept = 0;
  for (uint32_t i = 1; i < u->count; ++i) {
    UsedRun &last = u->runs[kept];
    const UsedRun &r = u->runs[i];
    if (r.offset <= last.offset + last.length) {
      if (r.offset + r.length > last.offset + last.length)
        last.length = r.offset + r.length - last.offset;
    } else {
      u->runs[++kept] = r;
    }
  }
  u->count = kept + 1;
}

int64_t usageCount(const Usage *u, int64_t low, int64_t high) {
  // The first run that ends past LOW.
  uint32_t lo = 0, hi = u->count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (u->runs[mid].offset + u->runs[mid].length <= low)
      lo = mid + 1;
    else
      hi = mid;
  }
  int64_t total = 0;
  for (uint32_t i = lo; i < u->count && u->runs[i].offset < high; ++i) {
    int64_t from = u->runs[i].offset > low ? u->runs[i].offset : low;
    int64_t to = u->runs[i].offset + u->runs[i].length;
    if (to > high) to = high;
    if (from < to) total += to - from;
  }
  return total;
}

void usageFree(Usage *u) {
  free(u->runs);
  *u = Usage{};
}

bool usageWithFields(const Usage *stored, const FieldList *fields, Usage *used) {
  for (uint32_t i = 0; i < stored->count; ++i)
    if (!usageAdd(used, stored->runs[i].offset, stored->runs[i].length)) return false;
  for (uint32_t i = 0; i < fields->count; ++i) {
    const Field &f = fields->items[i];
    uint32_t at = f.kind == FieldKind::Set ? f.set.addr : f.crc.addr;
    uint32_t size = f.kind == FieldKind::Set ? f.set.size : crcFieldSize(&f.crc);
    if (!usageAdd(used, at, size)) return false;
  }
  usageFinish(used);
  return true;
}

bool bankNext(const Piece &p, const Usage *usage, uint64_t *next, BankUse *b) {
  uint64_t size = p.bankSize;
  if (size == 0) return false;
  uint64_t k = *next > p.low / size ? *next : p.low / size;
  for (; k * size < p.high; ++k) {
    uint64_t from = k * size, to = from + size;
    if (from < p.low) from = p.low;
    if (to > p.high) to = p.high;
    int64_t offset = p.offset + static_cast<int64_t>(from - p.low);
    int64_t length = static_cast<int64_t>(to - from);
    int64_t count = usageCount(usage, offset, offset + length);
    if (count == 0) continue;
    *b = {k, offset, length, count};
    *next = k + 1;
    return true;
  }
  *next = k;
  return false;
}

bool freeNext(const Usage *used, int64_t size, FreeCursor *c, UsedRun *run) {
  while (c->at < size) {
    int64_t from = c->at, next = size;
    if (c->run < used->count) {
      const UsedRun &r = used->runs[c->run++];
      if (r.offset < size) next = r.offset;
      if (r.offset + r.length > c->at) c->at = r.offset + r.length;
    } else {
      c->at = size;
    }
    if (next > from) {
      *run = {from, next - from};
      return true;
    }
  }
  return false;
}

void summaryPrint(const Pieces *pieces, const Usage *used, int64_t size) {
  using ull = unsigned long long;
  char text[21];
  // A name of 12 bytes at most, the figures of 100 characters at most.
  char line[160];
  for (uint32_t i = 0; i < pieces->count; ++i) {
    const Piece &p = pieces->items[i];
    const char *name = p.kind == PieceKind::Gap       ? "gap"
                       : p.kind == PieceKind::Padding ? "padding"
                                                      : tail(p.input);
    // "%-12s " and the figures.
    size_t n = strlen(name);
    char *to = textAt(line, name, n);
    while (to < line + 12)
      *to++ = ' ';
    *to++ = ' ';
    printFigures(line, to, p.offset, usageCount(used, p.offset, p.offset + p.length), p.length);
    uint64_t next = 0;
    BankUse b;
    while (bankNext(p, used, &next, &b)) {
      // "  bank %-4u " and the figures.
      to = decimalText(textAt(line, "  bank ", 7), b.bank, 4, true);
      *to++ = ' ';
      printFigures(line, to, b.offset, b.count, b.length);
    }
    if (p.dropped != 0) printf("  dropped 0x%llx bytes\n", ull(p.dropped));
  }
  // The largest free run is the first of the longest.
  int64_t free = 0;
  UsedRun best = {0, 0}, run;
  FreeCursor cursor = {};
  while (freeNext(used, size, &cursor, &run)) {
    free += run.length;
    if (run.length > best.length) best = run;
  }
  bar(text, size - free, size);
  printf("total        0x%llx of 0x%llx used %3u%% [%s], largest free run 0x%llx at 0x%llx\n",
         ull(size - free), ull(size), percent(size - free, size), text, ull(best.length),
         ull(best.offset));
}
