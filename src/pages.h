// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The one sparse page table: pages of PAGE_ADDRESSES consecutive addresses,
// each allocated the first time one of its addresses is needed, and found by
// its number through an open-addressing hash, with the page found last kept
// at hand. Memory follows the pages touched, whatever the addresses between
// them: a byte alone in 64 KiB costs one small page.
//
// A page holds whatever its owner keeps per address (the image's bytes,
// coverage bits, lines); the table knows only its size. Pages are cut from
// slabs of a few pages, each twice the one before up to SLAB_PAGES_MAX
// pages, so that making one seldom costs an allocation: memory still
// follows the pages made, within twice their size and one slab.
#ifndef CORVALITH_PAGES_H
#define CORVALITH_PAGES_H

#include <cstddef>
#include <cstdint>

constexpr uint32_t PAGE_BITS = 9;
constexpr uint32_t PAGE_ADDRESSES = uint32_t{1} << PAGE_BITS;

struct PageSlot {
  uint32_t number;
  void *page; // null for an empty slot
};

constexpr uint32_t SLAB_PAGES_MAX = 64;

struct PageTable {
  size_t pageBytes;          // what each page holds
  void *(*allocate)(size_t); // null for malloc; a test may fail it
  PageSlot *slots;           // `capacity` of them, a power of two
  uint32_t capacity;
  uint32_t *used; // the slots in use, in the order their pages came
  uint32_t count;
  uint32_t lastNumber; // the page found last, when lastPage is set
  void *lastPage;
  uint8_t failed; // memory ran out: a page was not made
  // The slabs the pages are cut from, each holding a pointer to the one
  // before, the next page not yet cut from the newest, how many are left in
  // it, and the pages of the next slab.
  void *slabs;
  uint8_t *spare;
  uint32_t spareCount;
  uint32_t slabPages;
};

// A table of pages of `pageBytes` each, with no page yet.
PageTable pagesOf(size_t pageBytes);

// The page `number`, or null when it was never made.
void *pageFind(const PageTable *table, uint32_t number);
void *pageMakeSlowly(PageTable *table, uint32_t number, bool *fresh);
// The page `number`, made when it is not there yet (`*fresh` is then set and
// its bytes are the caller's to set up). Null when memory ran out: `failed`
// is then set, and the table stays whole.
inline void *pageMake(PageTable *table, uint32_t number, bool *fresh) {
  if (table->lastPage != nullptr && table->lastNumber == number) {
    *fresh = false;
    return table->lastPage;
  }
  return pageMakeSlowly(table, number, fresh);
}

// Makes room for `pages` more pages at once, so that making them finds it
// there: one step for what would take several. Returns false, `failed` set
// and the table whole, when memory ran out.
bool pagesReserve(PageTable *table, uint32_t pages);

// The numbers of the pages made, ascending, in storage from malloc that the
// caller frees; null when out of memory (or when there are none).
uint32_t *pagesSorted(const PageTable *table);

// Hands every page of `from` whose number `to` lacks over to `to`, which
// then frees it, with the slabs of `from`; `from` keeps the pages both held,
// whose memory is then freed with `to`'s, and must not use them once `to`
// is released. Returns false, both tables as they were, when memory ran
// out.
bool pagesHandOver(PageTable *from, PageTable *to);

// Frees every page, keeping the table for the next use.
void pagesRelease(PageTable *table);
// Frees the pages and the table itself.
void pagesFree(PageTable *table);

#endif
