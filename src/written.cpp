// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "written.h"

namespace {

bool coverageHas(const Coverage *c, uint64_t address) {
  if (address < IMAGE_FLAT_SIZE)
    return (c->stored[static_cast<size_t>(address / 64)] >> (address % 64) & 1) != 0;
  auto page = static_cast<const StoredPage *>(
      pageFind(&c->pages, static_cast<uint32_t>(address >> PAGE_BITS)));
  return page != nullptr &&
         (page->stored[static_cast<size_t>(address % PAGE_ADDRESSES / 64)] >> (address % 64) & 1) !=
             0;
}

bool groupHas(const Group *g, uint64_t address) {
  auto page = static_cast<const OwnerPage *>(
      pageFind(&g->owners, static_cast<uint32_t>(address >> PAGE_BITS)));
  return page != nullptr &&
         (page->stored[static_cast<size_t>(address % PAGE_ADDRESSES / 64)] >> (address % 64) & 1) !=
             0;
}

} // namespace

bool writtenMark(Written *w, uint64_t offset, uint64_t count) {
  if (w->pages.pageBytes == 0) w->pages = pagesOf(sizeof(StoredPage));
  for (uint64_t end = offset + count; offset < end; ++offset) {
    bool fresh = false;
    auto page = static_cast<StoredPage *>(
        pageMake(&w->pages, static_cast<uint32_t>(offset >> PAGE_BITS), &fresh));
    if (page == nullptr) return false;
    if (fresh) page->stored = {};
    page->stored[static_cast<size_t>(offset % PAGE_ADDRESSES / 64)] |= uint64_t{1} << (offset % 64);
  }
  return true;
}

bool writtenFromCoverage(Written *w, const Coverage *c, uint64_t low, uint64_t high,
                         uint64_t offset) {
  for (uint64_t a = low; a < high; ++a)
    if (coverageHas(c, a) && !writtenMark(w, a - low + offset, 1)) return false;
  return true;
}

bool writtenFromGroup(Written *w, const Group *g) {
  for (uint64_t a = g->low; a < g->high; ++a)
    if (groupHas(g, a) && !writtenMark(w, a - g->origin, 1)) return false;
  return true;
}

bool writtenHas(const Written *w, uint64_t offset) {
  if (w->pages.pageBytes == 0) return false;
  auto page = static_cast<const StoredPage *>(
      pageFind(&w->pages, static_cast<uint32_t>(offset >> PAGE_BITS)));
  return page != nullptr &&
         (page->stored[static_cast<size_t>(offset % PAGE_ADDRESSES / 64)] >> (offset % 64) & 1) !=
             0;
}

void writtenFree(Written *w) {
  if (w->pages.pageBytes != 0) pagesFree(&w->pages);
}
