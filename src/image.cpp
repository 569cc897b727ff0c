// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "image.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t PAGE_COUNT = size_t{1} << (32 - IMAGE_PAGE_BITS);

uint8_t *pageOf(const Image *image, uint64_t address) {
  return image->pages != nullptr ? image->pages[address >> IMAGE_PAGE_BITS] : nullptr;
}

} // namespace

void imageBegin(Image *image, uint8_t fill, uint64_t start, uint64_t end) {
  if (image->fill != fill) {
    image->flat.fill(fill);
    image->fill = fill;
  }
  image->start = start;
  image->end = end;
  image->failed = 0;
}

void imageRelease(Image *image) {
  // Every store lies at or above the stretch's start and below its end plus
  // 2: a byte field ends within 1 and a word field within 2 of its record's
  // address, which the classic dialect's stretch may not include.
  uint64_t end = image->end + 2 < IMAGE_FLAT_SIZE ? image->end + 2 : IMAGE_FLAT_SIZE;
  if (end > image->start)
    memset(image->flat.data() + image->start, image->fill, end - image->start);
  for (uint32_t i = 0; i < image->allocatedCount; ++i) {
    free(image->pages[image->allocated[i]]);
    image->pages[image->allocated[i]] = nullptr;
  }
  image->allocatedCount = 0;
}

uint8_t *imageSpan(Image *image, uint64_t address, uint32_t *room) {
  if (address < IMAGE_FLAT_SIZE) {
    *room = static_cast<uint32_t>(IMAGE_FLAT_SIZE - address);
    return image->flat.data() + address;
  }
  size_t number = static_cast<size_t>(address >> IMAGE_PAGE_BITS);
  uint32_t offset = static_cast<uint32_t>(address & (IMAGE_PAGE_SIZE - 1));
  *room = IMAGE_PAGE_SIZE - offset;
  if (image->pages == nullptr) {
    image->pages = static_cast<uint8_t **>(calloc(PAGE_COUNT, sizeof(uint8_t *)));
    image->allocated = static_cast<uint32_t *>(malloc(PAGE_COUNT * sizeof(uint32_t)));
    if (image->pages == nullptr || image->allocated == nullptr) {
      free(image->pages);
      free(image->allocated);
      image->pages = nullptr;
      image->allocated = nullptr;
      image->failed = 1;
      return nullptr;
    }
  }
  uint8_t *page = image->pages[number];
  if (page == nullptr) {
    page = static_cast<uint8_t *>(malloc(IMAGE_PAGE_SIZE));
    if (page == nullptr) {
      image->failed = 1;
      return nullptr;
    }
    memset(page, image->fill, IMAGE_PAGE_SIZE);
    image->pages[number] = page;
    image->allocated[image->allocatedCount++] = static_cast<uint32_t>(number);
  }
  return page + offset;
}

void imageStore(Image *image, uint64_t address, const uint8_t *bytes, uint32_t count) {
  while (count != 0 && address < IMAGE_LIMIT) {
    uint32_t room;
    uint8_t *to = imageSpan(image, address, &room);
    uint32_t n = count < room ? count : room;
    if (to != nullptr) memcpy(to, bytes, n);
    address += n;
    bytes += n;
    count -= n;
  }
}

uint8_t imageByte(const Image *image, uint64_t address) {
  if (address < IMAGE_FLAT_SIZE) return image->flat[static_cast<size_t>(address)];
  const uint8_t *page = pageOf(image, address);
  return page != nullptr ? page[address & (IMAGE_PAGE_SIZE - 1)] : image->fill;
}

int imageAppend(const Image *image, OutFile *out, uint64_t from, uint64_t to) {
  if (from < IMAGE_FLAT_SIZE && from < to) {
    uint64_t stop = to < IMAGE_FLAT_SIZE ? to : IMAGE_FLAT_SIZE;
    if (outWrite(out, image->flat.data() + from, static_cast<size_t>(stop - from)) != 0) return 1;
    from = stop;
  }
  while (from < to) {
    uint64_t pageEnd = (from | (IMAGE_PAGE_SIZE - 1)) + 1;
    uint64_t stop = to < pageEnd ? to : pageEnd;
    const uint8_t *page = pageOf(image, from);
    // Runs of pages never stored go out in one fill.
    if (page == nullptr) {
      while (stop < to && pageOf(image, stop) == nullptr)
        stop = stop + IMAGE_PAGE_SIZE < to ? stop + IMAGE_PAGE_SIZE : to;
      if (outFill(out, image->fill, static_cast<int64_t>(stop - from)) != 0) return 1;
    } else if (outWrite(out, page + (from & (IMAGE_PAGE_SIZE - 1)),
                        static_cast<size_t>(stop - from)) != 0) {
      return 1;
    }
    from = stop;
  }
  return 0;
}
