// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "pages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

uint32_t slotFor(uint32_t number, uint32_t capacity) {
  return (number * 0x9E3779B1u) & (capacity - 1);
}

void *allocateWith(const PageTable *table, size_t size) {
  return table->allocate != nullptr ? table->allocate(size) : malloc(size);
}

// The same, every byte zero: memory fresh from the system comes so, and is
// not cleared again.
void *allocateZeroed(const PageTable *table, size_t size) {
  if (table->allocate == nullptr) return calloc(1, size);
  void *memory = table->allocate(size);
  if (memory != nullptr) memset(memory, 0, size);
  return memory;
}

// Doubles the slots, or makes the first 64, and more, in one step, until
// `pages` fill no more than half of them. Returns false, the table as it
// was, when memory ran out.
bool grow(PageTable *t, uint32_t pages) {
  uint32_t capacity = t->capacity != 0 ? 2 * t->capacity : 64;
  while (2 * uint64_t{pages} > capacity)
    capacity *= 2;
  auto slots = static_cast<PageSlot *>(allocateZeroed(t, sizeof(PageSlot) * capacity));
  auto used = static_cast<uint32_t *>(allocateWith(t, sizeof(uint32_t) * capacity));
  if (slots == nullptr || used == nullptr) {
    free(slots);
    free(used);
    return false;
  }
  for (uint32_t i = 0; i < t->count; ++i) {
    const PageSlot &old = t->slots[t->used[i]];
    uint32_t at = slotFor(old.number, capacity);
    while (slots[at].page != nullptr)
      at = (at + 1) & (capacity - 1);
    slots[at] = old;
    used[i] = at;
  }
  free(t->slots);
  free(t->used);
  t->slots = slots;
  t->used = used;
  t->capacity = capacity;
  return true;
}

// Room before the first page of a slab for the link to the slab before,
// which keeps every page as aligned as malloc's memory.
constexpr size_t SLAB_LINK = 16;

// A new page's memory, cut from the newest slab, or from a new one when it
// is used up; null when memory ran out.
void *cut(PageTable *t) {
  if (t->spareCount == 0) {
    uint32_t pages = t->slabPages != 0 ? t->slabPages : 1;
    auto slab = static_cast<uint8_t *>(allocateWith(t, SLAB_LINK + pages * t->pageBytes));
    if (slab == nullptr) return nullptr;
    memcpy(slab, &t->slabs, sizeof t->slabs);
    t->slabs = slab;
    t->spare = slab + SLAB_LINK;
    t->spareCount = pages;
    t->slabPages = pages < SLAB_PAGES_MAX ? 2 * pages : SLAB_PAGES_MAX;
  }
  void *page = t->spare;
  t->spare += t->pageBytes;
  --t->spareCount;
  return page;
}

// Frees every slab.
void freeSlabs(PageTable *t) {
  while (t->slabs != nullptr) {
    void *before;
    memcpy(&before, t->slabs, sizeof before);
    free(t->slabs);
    t->slabs = before;
  }
  t->spare = nullptr;
  t->spareCount = 0;
  t->slabPages = 0;
}

// Puts `page` in a free slot for `number`, which the table does not hold,
// with room for it.
void place(PageTable *t, uint32_t number, void *page) {
  uint32_t at = slotFor(number, t->capacity);
  while (t->slots[at].page != nullptr)
    at = (at + 1) & (t->capacity - 1);
  t->slots[at] = {number, page};
  t->used[t->count++] = at;
}

} // namespace

PageTable pagesOf(size_t pageBytes) {
  PageTable table = {};
  table.pageBytes = pageBytes;
  return table;
}

void *pageFind(const PageTable *t, uint32_t number) {
  if (t->count == 0) return nullptr;
  for (uint32_t at = slotFor(number, t->capacity);; at = (at + 1) & (t->capacity - 1)) {
    const PageSlot &slot = t->slots[at];
    if (slot.page == nullptr) return nullptr;
    if (slot.number == number) return slot.page;
  }
}

void *pageMakeSlowly(PageTable *t, uint32_t number, bool *fresh) {
  *fresh = false;
  void *page = pageFind(t, number);
  if (page == nullptr) {
    // At most half the slots are in use, so that a probe stays short.
    if (2 * (t->count + 1) > t->capacity && !grow(t, t->count + 1)) {
      t->failed = 1;
      return nullptr;
    }
    page = cut(t);
    if (page == nullptr) {
      t->failed = 1;
      return nullptr;
    }
    place(t, number, page);
    *fresh = true;
  }
  t->lastNumber = number;
  t->lastPage = page;
  return page;
}

uint32_t *pagesSorted(const PageTable *t) {
  if (t->count == 0) return nullptr;
  auto numbers = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * t->count));
  if (numbers == nullptr) return nullptr;
  bool ascending = true;
  for (uint32_t i = 0; i < t->count; ++i) {
    numbers[i] = t->slots[t->used[i]].number;
    ascending &= i == 0 || numbers[i - 1] < numbers[i];
  }
  // Pages usually come in the order of their addresses, as records do.
  if (!ascending) std::sort(numbers, numbers + t->count);
  return numbers;
}

bool pagesReserve(PageTable *t, uint32_t pages) {
  uint64_t total = uint64_t{t->count} + pages;
  if (2 * total <= t->capacity) return true;
  if (total > UINT32_MAX / 4 || !grow(t, static_cast<uint32_t>(total))) {
    t->failed = 1;
    return false;
  }
  return true;
}

bool pagesHandOver(PageTable *from, PageTable *to) {
  if (from->count == 0) return true;
  // Room for every page in `to`, and new slots for what `from` keeps, before
  // anything moves.
  if (2 * (to->count + from->count) > to->capacity && !grow(to, to->count + from->count))
    return false;
  // Usually `to` holds none of the pages, and every one moves: the slots
  // they leave are emptied where they are.
  bool shared = false;
  for (uint32_t i = 0; i < from->count && !shared; ++i)
    shared = pageFind(to, from->slots[from->used[i]].number) != nullptr;
  if (!shared) {
    for (uint32_t i = 0; i < from->count; ++i) {
      PageSlot &slot = from->slots[from->used[i]];
      place(to, slot.number, slot.page);
      slot.page = nullptr;
    }
    from->count = 0;
  } else {
    auto slots = static_cast<PageSlot *>(allocateZeroed(from, sizeof(PageSlot) * from->capacity));
    if (slots == nullptr) return false;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < from->count; ++i) {
      const PageSlot &slot = from->slots[from->used[i]];
      if (pageFind(to, slot.number) == nullptr) {
        place(to, slot.number, slot.page);
        continue;
      }
      uint32_t at = slotFor(slot.number, from->capacity);
      while (slots[at].page != nullptr)
        at = (at + 1) & (from->capacity - 1);
      slots[at] = slot;
      from->used[kept++] = at;
    }
    free(from->slots);
    from->slots = slots;
    from->count = kept;
  }
  from->lastPage = nullptr;
  // The slabs go with the pages: the oldest of `from` then links to the
  // newest of `to`.
  if (from->slabs != nullptr) {
    void *oldest = from->slabs;
    for (void *before; memcpy(&before, oldest, sizeof before), before != nullptr;)
      oldest = before;
    memcpy(oldest, &to->slabs, sizeof to->slabs);
    to->slabs = from->slabs;
    from->slabs = nullptr;
    from->spare = nullptr;
    from->spareCount = 0;
  }
  return true;
}

void pagesRelease(PageTable *t) {
  for (uint32_t i = 0; i < t->count; ++i)
    t->slots[t->used[i]].page = nullptr;
  freeSlabs(t);
  t->count = 0;
  t->lastPage = nullptr;
  t->failed = 0;
}

void pagesFree(PageTable *t) {
  pagesRelease(t);
  free(t->slots);
  free(t->used);
  t->slots = nullptr;
  t->used = nullptr;
  t->capacity = 0;
}
