// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "written.h"

#include <bit>
#include <cstdlib>

namespace {

constexpr uint64_t ALL = ~uint64_t{0};

// The bits of a word for the offsets FROM <= o < TO, the word starting at
// offset BASE.
uint64_t wordMask(uint64_t base, uint64_t from, uint64_t to) {
  if (to <= base || from >= base + 64) return 0;
  uint64_t low = from > base ? from - base : 0;
  uint64_t high = to < base + 64 ? to - base : 64;
  if (low >= high) return 0;
  return (ALL >> (64 - (high - low))) << low;
}

// The word of written bits that holds `offset`, its page made when missing.
uint64_t *wordAt(Written *w, uint64_t offset) {
  if (w->pages.pageBytes == 0) w->pages = pagesOf(sizeof(WrittenPage));
  bool fresh = false;
  auto page = static_cast<WrittenPage *>(
      pageMake(&w->pages, static_cast<uint32_t>(offset >> WRITTEN_PAGE_BITS), &fresh));
  if (page == nullptr) return nullptr;
  if (fresh) page->bits = {};
  return &page->bits[static_cast<size_t>(offset % WRITTEN_PAGE_OFFSETS / 64)];
}

// Notes the set bits of `bits` as written, bit k at offset `offset` + k.
bool orBits(Written *w, uint64_t offset, uint64_t bits) {
  if (bits == 0) return true;
  unsigned shift = offset % 64;
  uint64_t *word = wordAt(w, offset);
  if (word == nullptr) return false;
  *word |= bits << shift;
  if (shift == 0 || bits >> (64 - shift) == 0) return true;
  word = wordAt(w, offset + 64);
  if (word == nullptr) return false;
  *word |= bits >> (64 - shift);
  return true;
}

// Notes the bits of `words` (word 0 for address `base`) for LOW <= a < HIGH
// as written at a + `shift`.
bool orWords(Written *w, const uint64_t *words, size_t count, uint64_t base, uint64_t low,
             uint64_t high, uint64_t shift) {
  for (size_t i = 0; i < count; ++i) {
    uint64_t at = base + 64 * i;
    uint64_t bits = words[i] & wordMask(at, low, high);
    if (bits == 0) continue;
    // From the first bit noted, which lies at or above LOW.
    auto first = static_cast<unsigned>(std::countr_zero(bits));
    if (!orBits(w, at + first - low + shift, bits >> first)) return false;
  }
  return true;
}

// The first offset at or after `at` in the page `number` whose bit is
// `set`, or the page's end.
uint64_t scanPage(const WrittenPage *page, uint32_t number, uint64_t at, bool set) {
  uint64_t base = uint64_t{number} << WRITTEN_PAGE_BITS;
  for (size_t i = static_cast<size_t>((at - base) / 64); i < page->bits.size(); ++i) {
    uint64_t bits = set ? page->bits[i] : ~page->bits[i];
    if (base + 64 * i < at) bits &= ALL << (at % 64);
    if (bits != 0) return base + 64 * i + static_cast<uint64_t>(std::countr_zero(bits));
  }
  return base + WRITTEN_PAGE_OFFSETS;
}

const WrittenPage *pageOf(const Written *w, uint32_t number) {
  return static_cast<const WrittenPage *>(pageFind(&w->pages, number));
}

} // namespace

bool writtenMark(Written *w, uint64_t offset, uint64_t count) {
  uint64_t end = offset + count;
  while (offset < end) {
    uint64_t *word = wordAt(w, offset);
    if (word == nullptr) return false;
    // The words of this page, to its end at most.
    uint64_t pageEnd = (offset | (WRITTEN_PAGE_OFFSETS - 1)) + 1;
    uint64_t stop = end < pageEnd ? end : pageEnd;
    for (uint64_t base = offset & ~uint64_t{63}; base < stop; base += 64)
      *word++ |= wordMask(base, offset, stop);
    offset = stop;
  }
  return true;
}

bool writtenFromCoverage(Written *w, const Coverage *c, uint64_t low, uint64_t high,
                         uint64_t offset) {
  if (low < IMAGE_FLAT_SIZE && low < high) {
    size_t first = static_cast<size_t>(low / 64);
    uint64_t top = high < IMAGE_FLAT_SIZE ? high : IMAGE_FLAT_SIZE;
    size_t last = static_cast<size_t>((top + 63) / 64);
    if (!orWords(w, c->stored.data() + first, last - first, uint64_t{first} * 64, low, high,
                 offset))
      return false;
  }
  for (uint32_t i = 0; i < c->pages.count; ++i) {
    const PageSlot &slot = c->pages.slots[c->pages.used[i]];
    uint64_t base = uint64_t{slot.number} << PAGE_BITS;
    if (base + PAGE_ADDRESSES <= low || base >= high) continue;
    if (!orWords(w, static_cast<const StoredPage *>(slot.page)->stored.data(), COVERAGE_PAGE_WORDS,
                 base, low, high, offset))
      return false;
  }
  return true;
}

bool writtenFromGroup(Written *w, const Group *g) {
  for (uint32_t i = 0; i < g->owners.count; ++i) {
    const PageSlot &slot = g->owners.slots[g->owners.used[i]];
    uint64_t base = uint64_t{slot.number} << PAGE_BITS;
    if (base + PAGE_ADDRESSES <= g->low || base >= g->high) continue;
    // Address a lies at offset a - origin, which is a - LOW + (LOW - origin).
    if (!orWords(w, static_cast<const OwnerPage *>(slot.page)->stored.data(), PAGE_ADDRESSES / 64,
                 base, g->low, g->high, g->low - g->origin))
      return false;
  }
  return true;
}

void writtenFree(Written *w) {
  if (w->pages.pageBytes != 0) pagesFree(&w->pages);
}

bool writtenRunsBegin(WrittenRuns *runs, const Written *w) {
  *runs = {w, nullptr, 0, 0};
  if (w->pages.count == 0) return true;
  runs->numbers = pagesSorted(&w->pages);
  if (runs->numbers == nullptr) return false;
  runs->at = uint64_t{runs->numbers[0]} << WRITTEN_PAGE_BITS;
  return true;
}

bool writtenRunNext(WrittenRuns *runs, uint64_t *start, uint64_t *end, uint64_t *stretchEnd) {
  const Written *w = runs->written;
  uint32_t count = w->pages.count;
  // The first written offset from `at` on.
  uint64_t s = 0;
  for (;; ++runs->index) {
    if (runs->index >= count) return false;
    uint32_t number = runs->numbers[runs->index];
    uint64_t base = uint64_t{number} << WRITTEN_PAGE_BITS;
    if (runs->at < base) runs->at = base;
    s = scanPage(pageOf(w, number), number, runs->at, true);
    if (s < base + WRITTEN_PAGE_OFFSETS) break;
  }
  // Its end, across consecutive pages.
  uint64_t e = s;
  for (;;) {
    uint32_t number = runs->numbers[runs->index];
    e = scanPage(pageOf(w, number), number, e, false);
    bool next = runs->index + 1 < count && runs->numbers[runs->index + 1] == number + 1;
    if (e < (uint64_t{number} + 1) << WRITTEN_PAGE_BITS || !next) break;
    ++runs->index;
  }
  runs->at = e;
  // The stretch of consecutive pages goes on past the run's page.
  uint32_t k = runs->index;
  while (k + 1 < count && runs->numbers[k + 1] == runs->numbers[k] + 1)
    ++k;
  *start = s;
  *end = e;
  *stretchEnd = (uint64_t{runs->numbers[k]} + 1) << WRITTEN_PAGE_BITS;
  return true;
}

void writtenRunsEnd(WrittenRuns *runs) {
  free(runs->numbers);
  runs->numbers = nullptr;
}

uint64_t writtenEnd(const Written *w) {
  uint64_t end = 0;
  for (uint32_t i = 0; i < w->pages.count; ++i) {
    const PageSlot &slot = w->pages.slots[w->pages.used[i]];
    uint64_t base = uint64_t{slot.number} << WRITTEN_PAGE_BITS;
    if (base + WRITTEN_PAGE_OFFSETS <= end) continue;
    const auto *page = static_cast<const WrittenPage *>(slot.page);
    for (size_t k = page->bits.size(); k-- > 0;) {
      if (page->bits[k] == 0) continue;
      uint64_t last = base + 64 * k + 63 - static_cast<uint64_t>(std::countl_zero(page->bits[k]));
      if (last + 1 > end) end = last + 1;
      break;
    }
  }
  return end;
}
