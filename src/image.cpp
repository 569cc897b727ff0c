// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "image.h"

#include <cstring>

void imageBegin(Image *image, uint8_t fill, uint64_t start, uint64_t end) {
  if (image->pages.pageBytes == 0) image->pages = pagesOf(PAGE_ADDRESSES);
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
  pagesRelease(&image->pages);
}

void imageFree(Image *image) {
  pagesFree(&image->pages);
}

uint8_t *imageSpan(Image *image, uint64_t address, uint32_t *room) {
  if (address < IMAGE_FLAT_SIZE) {
    *room = static_cast<uint32_t>(IMAGE_FLAT_SIZE - address);
    return image->flat.data() + address;
  }
  uint32_t offset = static_cast<uint32_t>(address & (PAGE_ADDRESSES - 1));
  *room = PAGE_ADDRESSES - offset;
  bool fresh;
  auto page = static_cast<uint8_t *>(
      pageMake(&image->pages, static_cast<uint32_t>(address >> PAGE_BITS), &fresh));
  if (page == nullptr) {
    image->failed = 1;
    return nullptr;
  }
  if (fresh) memset(page, image->fill, PAGE_ADDRESSES);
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
  const uint8_t *page = imagePage(image, address);
  return page != nullptr ? page[address & (PAGE_ADDRESSES - 1)] : image->fill;
}
