// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "usage.h"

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

bool usageAddFields(Usage *u, const FieldList *fields) {
  for (uint32_t i = 0; i < fields->count; ++i) {
    const Field &f = fields->items[i];
    uint32_t at = f.kind == FieldKind::Set ? f.set.addr : f.crc.addr;
    uint32_t size = f.kind == FieldKind::Set ? f.set.size : crcFieldSize(&f.crc);
    if (!usageAdd(u, at, size)) return false;
  }
  return true;
}

namespace {

int byOffset(const void *a, const void *b) {
  int64_t x = static_cast<const UsedRun *>(a)->offset, y = static_cast<const UsedRun *>(b)->offset;
  return x < y ? -1 : x > y ? 1 : 0;
}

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

} // namespace

void usageFinish(Usage *u) {
  if (u->count == 0) return;
  qsort(u->runs, u->count, sizeof(UsedRun), byOffset);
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

namespace {

// The lines of a banked piece's banks that hold used bytes. Bank k is the
// mapped addresses k * SIZE up to (k + 1) * SIZE, within the piece's
// stretch or window.
void printBanks(const Piece &p, const Usage *usage) {
  char text[21];
  uint64_t bankSize = p.bankSize;
  for (uint64_t k = p.low / bankSize; k * bankSize < p.high; ++k) {
    uint64_t from = k * bankSize, to = from + bankSize;
    if (from < p.low) from = p.low;
    if (to > p.high) to = p.high;
    int64_t start = p.offset + static_cast<int64_t>(from - p.low);
    int64_t length = static_cast<int64_t>(to - from);
    int64_t bankUsed = usageCount(usage, start, start + length);
    if (bankUsed == 0) continue;
    bar(text, bankUsed, length);
    printf("  bank %-4u 0x%08llx-0x%08llx 0x%llx of 0x%llx used %3u%% [%s]\n",
           static_cast<unsigned>(k), static_cast<unsigned long long>(start),
           static_cast<unsigned long long>(start + length),
           static_cast<unsigned long long>(bankUsed), static_cast<unsigned long long>(length),
           percent(bankUsed, length), text);
  }
}

} // namespace

void summaryPrint(const Pieces *pieces, const Usage *usage, int64_t size) {
  char text[21];
  for (uint32_t i = 0; i < pieces->count; ++i) {
    const Piece &p = pieces->items[i];
    const char *name = p.kind == PieceKind::Gap       ? "gap"
                       : p.kind == PieceKind::Padding ? "padding"
                                                      : tail(p.input);
    int64_t used = usageCount(usage, p.offset, p.offset + p.length);
    bar(text, used, p.length);
    printf("%-12s 0x%08llx-0x%08llx 0x%llx of 0x%llx used %3u%% [%s]\n", name,
           static_cast<unsigned long long>(p.offset),
           static_cast<unsigned long long>(p.offset + p.length),
           static_cast<unsigned long long>(used), static_cast<unsigned long long>(p.length),
           percent(used, p.length), text);
    if (p.bankSize != 0 && p.high > p.low) printBanks(p, usage);
    if (p.dropped != 0)
      printf("  dropped 0x%llx bytes\n", static_cast<unsigned long long>(p.dropped));
  }
  // The free runs lie between the used ones, and around them.
  int64_t used = 0, at = 0, bestLength = 0, bestOffset = 0;
  for (uint32_t i = 0; i <= usage->count; ++i) {
    int64_t next = i < usage->count ? usage->runs[i].offset : size;
    if (next > size) next = size;
    if (next - at > bestLength) {
      bestLength = next - at;
      bestOffset = at;
    }
    if (i == usage->count) break;
    int64_t end = usage->runs[i].offset + usage->runs[i].length;
    if (end > size) end = size;
    if (end > next) used += end - next;
    if (end > at) at = end;
  }
  bar(text, used, size);
  printf("total        0x%llx of 0x%llx used %3u%% [%s], largest free run 0x%llx at 0x%llx\n",
         static_cast<unsigned long long>(used), static_cast<unsigned long long>(size),
         percent(used, size), text, static_cast<unsigned long long>(bestLength),
         static_cast<unsigned long long>(bestOffset));
}
