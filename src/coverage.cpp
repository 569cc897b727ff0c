// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "coverage.h"

#include <bit>
#include <cstring>

namespace {

// The bits set in `x`, without the C++ runtime's helper that a builtin
// calls where the processor has no such instruction.
int64_t bitCount(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int64_t>((x * 0x0101010101010101u) >> 56);
}

// The mask of the bits from `a % 64` for `n` (at most 64 - a % 64).
uint64_t maskOf(uint64_t a, uint64_t n) {
  return (n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1)) << (a & 63);
}

// Sets the bits of the addresses [from, to) of `words`, which begin at
// `base`, the words between the ends at once. Returns the bits that were
// set already.
uint64_t setRange(uint64_t *words, uint64_t base, uint64_t from, uint64_t to) {
  uint64_t first = (from - base) >> 6, last = (to - 1 - base) >> 6;
  if (first == last) {
    uint64_t mask = maskOf(from, to - from), old = words[first];
    words[first] = old | mask;
    return old & mask;
  }
  uint64_t head = maskOf(from, 64 - (from & 63)), tail = maskOf(0, ((to - 1) & 63) + 1);
  uint64_t twice = (words[first] & head) | (words[last] & tail);
  words[first] |= head;
  words[last] |= tail;
  for (uint64_t w = first + 1; w < last; ++w) {
    twice |= words[w];
    words[w] = ~uint64_t{0};
  }
  return twice;
}

// Clears the bits of the addresses [from, to) of `words`, which begin at 0:
// the words between the ends at once.
void clearRange(uint64_t *words, uint64_t from, uint64_t to) {
  uint64_t first = from >> 6, last = (to - 1) >> 6;
  if (first == last) {
    words[first] &= ~maskOf(from, to - from);
    return;
  }
  words[first] &= ~maskOf(from, 64 - (from & 63));
  if (last > first + 1) memset(words + first + 1, 0, (last - first - 1) * sizeof(uint64_t));
  words[last] &= ~maskOf(last << 6, to - (last << 6));
}

int64_t countRange(const uint64_t *words, uint64_t base, uint64_t from, uint64_t to) {
  uint64_t first = (from - base) >> 6, last = (to - 1 - base) >> 6;
  if (first == last) return bitCount(words[first] & maskOf(from, to - from));
  int64_t total = bitCount(words[first] & maskOf(from, 64 - (from & 63))) +
                  bitCount(words[last] & maskOf(0, ((to - 1) & 63) + 1));
  for (uint64_t w = first + 1; w < last; ++w)
    total += bitCount(words[w]);
  return total;
}

} // namespace

void coverageBegin(Coverage *c) {
  if (c->pages.pageBytes == 0) {
    c->pages = pagesOf(sizeof(StoredPage));
    c->linePages = pagesOf(sizeof(LinePage));
  }
  c->failed = 0;
  c->lineNext = 0;
  c->runLow = c->runHigh = 0;
  c->markedCount = c->markedHigh = 0;
  c->markedLow = UINT64_MAX;
  c->markedTwice = 0;
  for (uint32_t i = 0; i < c->orderCount; ++i)
    c->seen[static_cast<size_t>(c->order[i])] = 0;
  c->orderCount = 0;
}

void coverageEnd(Coverage *c, uint64_t low, uint64_t high) {
  if (high > IMAGE_FLAT_SIZE) high = IMAGE_FLAT_SIZE;
  if (low < high) {
    // Where nothing went to the bits, nothing is cleared.
    if (c->markedCount != 0) clearRange(c->stored.data(), low, high);
    if (c->substitutedKept) clearRange(c->substituted.data(), low, high);
  }
  c->substitutedKept = 0;
  pagesRelease(&c->pages);
  pagesRelease(&c->linePages);
}

void coverageFree(Coverage *c) {
  pagesFree(&c->pages);
  pagesFree(&c->linePages);
}

void coverageMarkNow(Coverage *c, uint64_t address, uint64_t size) {
  uint64_t end = address + size;
  if (end > IMAGE_LIMIT) end = IMAGE_LIMIT;
  if (address >= end) return;
  c->markedCount += end - address;
  if (address < c->markedLow) c->markedLow = address;
  if (end > c->markedHigh) c->markedHigh = end;
  uint64_t twice = 0;
  if (address < IMAGE_FLAT_SIZE) {
    uint64_t stop = end < IMAGE_FLAT_SIZE ? end : IMAGE_FLAT_SIZE;
    twice |= setRange(c->stored.data(), 0, address, stop);
    address = stop;
  }
  while (address < end) {
    auto number = static_cast<uint32_t>(address >> PAGE_BITS);
    uint64_t base = uint64_t{number} << PAGE_BITS;
    uint64_t stop = end < base + PAGE_ADDRESSES ? end : base + PAGE_ADDRESSES;
    bool fresh;
    auto page = static_cast<StoredPage *>(pageMake(&c->pages, number, &fresh));
    if (page == nullptr) {
      c->failed = 1;
    } else {
      if (fresh) page->stored.fill(0);
      twice |= setRange(page->stored.data(), base, address, stop);
    }
    address = stop;
  }
  c->markedTwice |= static_cast<uint8_t>(twice != 0);
}

void coverageMarkSlowly(Coverage *c, uint64_t address, uint32_t size) {
  coverageMarkNow(c, c->runLow, c->runHigh - c->runLow);
  c->runLow = address;
  c->runHigh = address + size;
}

void coverageSettle(Coverage *c, bool bits) {
  if (!bits && c->markedCount == 0) return;
  coverageMarkNow(c, c->runLow, c->runHigh - c->runLow);
  c->runLow = c->runHigh;
}

int64_t coverageCount(const Coverage *c, uint64_t low, uint64_t high) {
  if (high > IMAGE_LIMIT) high = IMAGE_LIMIT;
  // The run still in hand, which holds all the input stored when it is not
  // empty, and what the runs noted in the bits, when none fell on another
  // and all lie inside.
  uint64_t from = c->runLow > low ? c->runLow : low;
  uint64_t to = c->runHigh < high ? c->runHigh : high;
  auto total = static_cast<int64_t>(from < to ? to - from : 0);
  if (!c->markedTwice && (c->markedCount == 0 || (low <= c->markedLow && c->markedHigh <= high)))
    return total + static_cast<int64_t>(c->markedCount);
  if (low < IMAGE_FLAT_SIZE && low < high)
    total += countRange(c->stored.data(), 0, low, high < IMAGE_FLAT_SIZE ? high : IMAGE_FLAT_SIZE);
  for (uint32_t i = 0; i < c->pages.count; ++i) {
    const PageSlot &slot = c->pages.slots[c->pages.used[i]];
    uint64_t from = uint64_t{slot.number} << PAGE_BITS, to = from + PAGE_ADDRESSES;
    if (from < low) from = low;
    if (to > high) to = high;
    if (from < to)
      total += countRange(static_cast<const StoredPage *>(slot.page)->stored.data(),
                          uint64_t{slot.number} << PAGE_BITS, from, to);
  }
  return total;
}

void coverageRuns(const Coverage *c, uint64_t low, uint64_t high,
                  void (*emit)(void *context, uint64_t address, uint64_t n), void *context) {
  if (high > IMAGE_LIMIT) high = IMAGE_LIMIT;
  // Settled with nothing in the bits, the run in hand is all there is.
  if (c->markedCount == 0) {
    uint64_t from = c->runLow > low ? c->runLow : low;
    uint64_t to = c->runHigh < high ? c->runHigh : high;
    if (from < to) emit(context, from, to - from);
    return;
  }
  uint64_t runStart = 0, runEnd = 0; // the run being gathered, empty at first
  auto note = [&](uint64_t from, uint64_t to) {
    if (from != runEnd) {
      if (runEnd != runStart) emit(context, runStart, runEnd - runStart);
      runStart = from;
    }
    runEnd = to;
  };
  for (uint64_t a = low; a < high;) {
    // The block of bits that holds `a`: the flat one or a page, or none.
    const uint64_t *words;
    uint64_t base, stop;
    if (a < IMAGE_FLAT_SIZE) {
      words = c->stored.data();
      base = 0;
      stop = IMAGE_FLAT_SIZE;
    } else {
      auto number = static_cast<uint32_t>(a >> PAGE_BITS);
      base = uint64_t{number} << PAGE_BITS;
      stop = base + PAGE_ADDRESSES;
      auto page = static_cast<const StoredPage *>(pageFind(&c->pages, number));
      words = page != nullptr ? page->stored.data() : nullptr;
    }
    if (stop > high) stop = high;
    if (words == nullptr) a = stop;
    while (a < stop) {
      uint64_t n = 64 - (a & 63) < stop - a ? 64 - (a & 63) : stop - a;
      uint64_t mask = maskOf(a, n);
      uint64_t bits = words[(a - base) >> 6] & mask;
      if (bits == mask) {
        // Whole words stored, the usual case, go at once.
        uint64_t to = a + n;
        while (stop - to >= 64 && words[(to - base) >> 6] == ~uint64_t{0})
          to += 64;
        note(a, to);
        a = to;
        continue;
      }
      // Each stretch of set bits in the word.
      uint64_t word0 = a & ~uint64_t{63};
      while (bits != 0) {
        auto first = static_cast<uint64_t>(std::countr_zero(bits));
        auto ones = static_cast<uint64_t>(std::countr_one(bits >> first));
        note(word0 + first, word0 + first + ones);
        bits = first + ones < 64 ? bits & (~uint64_t{0} << (first + ones)) : 0;
      }
      a += n;
    }
  }
  if (runEnd != runStart) emit(context, runStart, runEnd - runStart);
}

namespace {

// Writes the usual stores kept into the line layer.
void linesSettle(Coverage *c) {
  if (c->lineNext == 0) return;
  auto step = static_cast<uint32_t>(c->lineNext >> 32);
  auto last = static_cast<uint32_t>(c->lineNext);
  uint64_t a = c->lineLow;
  for (uint32_t line = c->lineFirst; line != last; ++line, a += step) {
    memset(c->line.data() + a, 0, step * sizeof c->line[0]);
    c->line[a] = line;
  }
  c->lineNext = 0;
}

} // namespace

void coverageLinesSlowly(Coverage *c, uint32_t line, uint64_t address, uint32_t count) {
  linesSettle(c);
  c->lineLow = address;
  c->lineFirst = line;
  c->lineNext = (uint64_t{count} << 32 | line) + 1;
}

bool coverageBlock(Coverage *c, uint64_t address, CoverageBlock *block) {
  // What is kept of the usual stores goes to the line layer before any
  // other store begins a run of its own.
  linesSettle(c);
  if (address < IMAGE_FLAT_SIZE) {
    *block = {0, IMAGE_FLAT_SIZE, c->stored.data(), c->substituted.data(), c->line.data()};
    return true;
  }
  auto number = static_cast<uint32_t>(address >> PAGE_BITS);
  bool fresh;
  auto lines = static_cast<LinePage *>(pageMake(&c->linePages, number, &fresh));
  if (lines == nullptr) {
    c->failed = 1;
    return false;
  }
  if (fresh) {
    lines->substituted.fill(0);
    lines->line.fill(0);
  }
  auto stored = static_cast<const StoredPage *>(pageFind(&c->pages, number));
  *block = {uint64_t{number} << PAGE_BITS, PAGE_ADDRESSES,
            stored != nullptr ? stored->stored.data() : nullptr, lines->substituted.data(),
            lines->line.data()};
  return true;
}
