// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// What the record readers share: how a reading ended, and how a record's
// data, pairs of hexadecimal digits, reach the image at its addresses
// (placement.h says where), with each store reported to the observer.
#ifndef CORVALITH_RECORDS_H
#define CORVALITH_RECORDS_H

#include <cstdint>
#include <type_traits>

#include "hex.h"
#include "image.h"
#include "input.h"
#include "observe.h"
#include "placement.h"
#include "readers/sniff.h"

// How the reading ended.
struct ReadEnd {
  uint8_t cut;   // the input ended inside a record: "eof" was printed
  uint8_t error; // a read failed; what came before it stays
  // Standard Intel HEX and S-records: whether a record of the input's format
  // came, its mark and a whole header (sniff.h), and what the text before
  // the first mark reads as, for an input that holds none.
  uint8_t recorded;
  Sniffed readsAs;
  PlaceReport place;
};

namespace reader {

// What the reader tells an observer of a data record's bytes.
struct Decoded {
  uint8_t decoded;  // all of them decoded and stored, every character a digit
  uint32_t dataSum; // their sum
};

// Stores `count` bytes decoded from the pairs at `p` at `to`, the memory of
// `address` and up, which holds them all. Tells an observer, through `r`,
// whether they were all digits and what they add up to.
template <class Observer>
[[gnu::always_inline]] inline void storeAt(uint8_t *to, uint64_t address, const uint8_t *p,
                                           uint32_t count, Decoded *r, Observer *observer) {
  observeStore(observer, address, count, false);
  constexpr bool observing = WATCHES_DECODING<Observer>;
  uint32_t sum = 0;
  bool digits = decodePairs<observing>(to, p, count, &sum);
  if constexpr (observing) {
    r->decoded &= digits;
    r->dataSum += sum;
  }
}

// The same at `address` of the flat block `flat`, which they must fit: every
// address a record of the classic dialect reaches does.
template <class Observer>
[[gnu::always_inline]] inline void storeFlat(uint8_t *flat, uint64_t address, const uint8_t *p,
                                             uint32_t count, Decoded *r, Observer *observer) {
  storeAt(flat + address, address, p, count, r, observer);
}

// Stores `count` bytes decoded from the pairs at `p` at `address`, below
// IMAGE_LIMIT, as storeFlat does, across the image's pages as needed.
template <class Observer>
[[gnu::always_inline]] inline void storePairs(Image *image, uint64_t address, const uint8_t *p,
                                              uint32_t count, Decoded *r, Observer *observer) {
  if (address + count <= IMAGE_FLAT_SIZE) {
    storeFlat(image->flat.data(), address, p, count, r, observer);
    return;
  }
  observeStore(observer, address, count, false);
  constexpr bool observing = WATCHES_DECODING<Observer>;
  bool digits = true;
  uint32_t sum = 0;
  while (count != 0) {
    uint32_t room;
    uint8_t *to = imageSpan(image, address, &room);
    uint32_t n = count < room ? count : room;
    if (to != nullptr) {
      digits &= decodePairs<observing>(to, p, n, &sum);
    } else {
      digits = false;
    }
    address += n;
    p += 2 * size_t{n};
    count -= n;
  }
  if constexpr (observing) {
    r->decoded &= digits;
    r->dataSum += sum;
  }
}

// Where a record's bytes may go straight into memory, placement having
// nothing to decide: the addresses [low, high), whose bytes are held from
// `at` on, in the flat block or in one page above it, for an input without
// banks. They lie within the input's window, if it has one; without, however
// many bytes are stored in them, the stretch stays within the guard. Empty
// (low == high) where that cannot be said.
struct Direct {
  uint64_t low, high;
  uint8_t *at;
  bool flat; // the whole flat block, the window of an input that stores there alone
};

// The direct addresses around `address`, as `image` stands: the flat block
// or `address`'s page, cut to the window or to where a store keeps the
// stretch within the guard, with `at` null when the page was not made yet,
// or not looked for (`find` false). Empty for an input with banks: its
// stores go through placeBytes.
inline Direct directAround(Image *image, const InputSpec *input, const ReadContext *context,
                           uint64_t address, bool find = true) {
  Direct none = {0, 0, nullptr, false};
  if (input->banks.set || address >= IMAGE_LIMIT) return none;
  uint64_t region = address < IMAGE_FLAT_SIZE ? 0 : address & ~uint64_t{PAGE_ADDRESSES - 1};
  Direct d = {region, address < IMAGE_FLAT_SIZE ? IMAGE_FLAT_SIZE : region + PAGE_ADDRESSES,
              nullptr, false};
  // Within a window, every store inside it is kept, whatever the stretch.
  // Without one, stores within [end - guard, start + guard], no wider than
  // the guard, keep a stretch no wider than the guard so, however they widen
  // it.
  uint64_t guard = context->guard;
  if (input->crop.set) {
    d.low = d.low > input->crop.low ? d.low : input->crop.low;
    d.high = d.high < input->crop.high ? d.high : input->crop.high;
  } else if (image->start < image->end) {
    if (image->end - image->start > guard) return none;
    if (image->end > guard && d.low < image->end - guard) d.low = image->end - guard;
    if (d.high > image->start + guard) d.high = image->start + guard;
  }
  if (!input->crop.set && d.high > d.low + guard) d.high = d.low + guard;
  if (d.low >= d.high) return none;
  d.flat = d.low == 0 && d.high == IMAGE_FLAT_SIZE;
  if (region != 0 && !find) return d;
  auto base = region == 0 ? image->flat.data()
                          : static_cast<uint8_t *>(pageFind(
                                &image->pages, static_cast<uint32_t>(region >> PAGE_BITS)));
  if (base != nullptr) d.at = base + (d.low - region);
  return d;
}

// Stores the `count` data bytes decoded from the pairs at `p` that belong at
// `address`, where placement puts them: straight into the flat block or a
// page, made as needed, when they lie in the direct addresses around
// `address`, which then become `*direct`; through placeBytes otherwise.
// Widens the stretch by what it stores.
template <class Observer>
[[gnu::noinline]] void storePlaced(Image *image, const InputSpec *input, const ReadContext *context,
                                   Direct *direct, uint64_t address, const uint8_t *p,
                                   uint32_t count, Decoded *r, ReadEnd *end, Observer *observer) {
  // The page is made as it is looked for.
  Direct d = directAround(image, input, context, address, false);
  if (d.low <= address && address + count <= d.high) {
    uint32_t room;
    if (d.at == nullptr) d.at = imageSpan(image, d.low, &room);
    if (d.at != nullptr) {
      *direct = d;
      widen(image, address, address + count);
      storeAt(d.at + (address - d.low), address, p, count, r, observer);
      return;
    }
  }
  // A run that counts the bytes dropped (--summary, --map) keeps the
  // coverage, so has an observer; a run without one places as before.
  constexpr bool noting = !std::is_same_v<Observer, NoObserver>;
  bool whole = placeBytes<noting>(
      image, input->crop, input->banks, context->guard, address, count,
      &end->place, [&](uint64_t to, uint32_t skip, uint32_t n) __attribute__((always_inline)) {
        storePairs(image, to, p + 2 * size_t{skip}, n, r, observer);
      });
  r->decoded &= whole;
  *direct = directAround(image, input, context, address);
  if (direct->at == nullptr) *direct = {0, 0, nullptr, false};
}

// Where the `count` bytes at `address` are held, when they all lie in
// `direct`; null otherwise.
[[gnu::always_inline]] inline uint8_t *directTo(Image *image, const Direct &direct,
                                                uint64_t address, uint32_t count) {
  // The usual case first, in the fewest steps: a flat block of its own.
  if (direct.flat)
    return address + count <= IMAGE_FLAT_SIZE ? image->flat.data() + address : nullptr;
  if (address < direct.low || address + count > direct.high) return nullptr;
  return direct.at + (address - direct.low);
}

// The same, straight into memory when the bytes lie in `*direct`, which the
// reader begins as directAround(image, input, context, 0) and keeps from one
// record to the next.
template <class Observer>
[[gnu::always_inline]] inline void storeData(Image *image, const InputSpec *input,
                                             const ReadContext *context, Direct *direct,
                                             uint64_t address, const uint8_t *p, uint32_t count,
                                             Decoded *r, ReadEnd *end, Observer *observer) {
  r->decoded = 1;
  r->dataSum = 0;
  if (uint8_t *to = directTo(image, *direct, address, count)) {
    widen(image, address, address + count);
    storeAt(to, address, p, count, r, observer);
    return;
  }
  storePlaced(image, input, context, direct, address, p, count, r, end, observer);
}

} // namespace reader

#endif
