// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The image of one record-format input: what its records stored, address by
// address, and the stretch they cover.
//
// Addresses are 32-bit. The lowest 128 KiB are one flat block, which holds
// every address a record of the classic dialect can reach (0xFFFF plus a
// count of 255), so that reading one costs one index per record. Above it
// the image is made of small pages (pages.h), allocated as the first byte is
// stored in them: memory grows with the data stored, not with the addresses
// spanned. A byte no record stored reads as the image's fill byte.
#ifndef CORVALITH_IMAGE_H
#define CORVALITH_IMAGE_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "pages.h"

constexpr uint32_t IMAGE_FLAT_SIZE = 0x20000;
// One past the highest address: bytes that would land there are dropped.
constexpr uint64_t IMAGE_LIMIT = uint64_t{1} << 32;

struct Image {
  uint64_t start;  // lowest covered address
  uint64_t end;    // one past the highest covered byte
  uint8_t fill;    // what every byte no record stored holds
  uint8_t failed;  // memory for a page ran out: a store was lost
  PageTable pages; // above the flat block, PAGE_ADDRESSES bytes each
  std::array<uint8_t, IMAGE_FLAT_SIZE> flat;
};

// Makes `image` blank, every byte `fill`, with an empty stretch [start, end).
// The image must be zeroed or have been used before: only the bytes an
// earlier input stored are cleared again.
void imageBegin(Image *image, uint8_t fill, uint64_t start, uint64_t end);
// Gives back what the last input stored, so that the next imageBegin finds
// the image blank; frees the pages above the flat block.
void imageRelease(Image *image);
// Frees all the image holds, at the end of the run.
void imageFree(Image *image);

// Where the bytes from `address` on are stored, with room for `*room` of
// them (up to the end of the block or page). Null when the page cannot be
// allocated; `failed` is then set.
uint8_t *imageSpan(Image *image, uint64_t address, uint32_t *room);
// Stores `count` bytes at `address`, across pages as needed; bytes at or past
// IMAGE_LIMIT are dropped.
void imageStore(Image *image, uint64_t address, const uint8_t *bytes, uint32_t count);
// The byte at `address`.
uint8_t imageByte(const Image *image, uint64_t address);
// The page that holds `address`, at or above IMAGE_FLAT_SIZE, or null when
// nothing was stored in it.
inline const uint8_t *imagePage(const Image *image, uint64_t address) {
  return static_cast<const uint8_t *>(
      pageFind(&image->pages, static_cast<uint32_t>(address >> PAGE_BITS)));
}

#endif
