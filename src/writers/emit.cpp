// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "emit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Pages are small, so consecutive ones are gathered into one block before
// they are written: a dense image takes as few writes as a flat one would.
constexpr size_t GATHER = 256 * 1024;

struct Gather {
  OutFile *out;
  uint8_t *block;
  size_t used;
};

bool flush(Gather *g) {
  bool ok = g->used == 0 || outWrite(g->out, g->block, g->used) == 0;
  g->used = 0;
  return ok;
}

bool put(Gather *g, const uint8_t *bytes, size_t size) {
  if (g->used + size > GATHER && !flush(g)) return false;
  memcpy(g->block + g->used, bytes, size);
  g->used += size;
  return true;
}

} // namespace

bool emitImage(const Image *image, OutFile *out, uint64_t from, uint64_t to) {
  if (from < IMAGE_FLAT_SIZE && from < to) {
    uint64_t stop = to < IMAGE_FLAT_SIZE ? to : IMAGE_FLAT_SIZE;
    if (outWrite(out, image->flat.data() + from, static_cast<size_t>(stop - from)) != 0)
      return false;
    from = stop;
  }
  if (from >= to) return true;
  // The pages in address order; between them, and around them, fill.
  const PageTable *pages = &image->pages;
  uint32_t *numbers = pagesSorted(pages);
  if (numbers == nullptr && pages->count != 0) {
    fputs("out of memory\n", stdout);
    return false;
  }
  static uint8_t block[GATHER];
  Gather g = {out, block, 0};
  bool ok = true;
  for (uint32_t i = 0; i < pages->count && ok && from < to; ++i) {
    uint64_t base = uint64_t{numbers[i]} << PAGE_BITS;
    uint64_t end = base + PAGE_ADDRESSES;
    if (end <= from) continue;
    if (base >= to) break;
    if (base > from) {
      ok = flush(&g) && outFill(out, image->fill, static_cast<int64_t>(base - from)) == 0;
      from = base;
    }
    uint64_t stop = end < to ? end : to;
    auto page = static_cast<const uint8_t *>(pageFind(pages, numbers[i]));
    ok = ok && put(&g, page + (from - base), static_cast<size_t>(stop - from));
    from = stop;
  }
  free(numbers);
  ok = ok && flush(&g);
  if (ok && from < to) ok = outFill(out, image->fill, static_cast<int64_t>(to - from)) == 0;
  return ok;
}
