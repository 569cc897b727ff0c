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

// Stores `count` bytes decoded from the pairs at `p` at `address` of the
// flat block `flat`, which they must fit: every address a record of the
// classic dialect reaches does. Tells an observer, through `r`, whether they
// were all digits and what they add up to.
template <class Observer>
[[gnu::always_inline]] inline void storeFlat(uint8_t *flat, uint64_t address, const uint8_t *p,
                                             uint32_t count, Decoded *r, Observer *observer) {
  observeStore(observer, address, count, false);
  constexpr bool observing = WATCHES_DECODING<Observer>;
  uint32_t sum = 0;
  bool digits = decodePairs<observing>(flat + address, p, count, &sum);
  if constexpr (observing) {
    r->decoded &= digits;
    r->dataSum += sum;
  }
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

// Stores the `count` data bytes decoded from the pairs at `p` that belong at
// `address`, where placement puts them. Widens the stretch by what it
// stores.
template <class Observer>
[[gnu::noinline]] void storePlaced(Image *image, const InputSpec *input, const ReadContext *context,
                                   uint64_t address, const uint8_t *p, uint32_t count, Decoded *r,
                                   ReadEnd *end, Observer *observer) {
  // A run that counts the bytes dropped (--summary, --map) keeps the
  // coverage, so has an observer; a run without one places as before.
  constexpr bool noting = !std::is_same_v<Observer, NoObserver>;
  bool whole = placeBytes<noting>(image, input->crop, input->banks, context->guard, address, count,
                                  &end->place, [&](uint64_t to, uint32_t skip, uint32_t n) {
                                    storePairs(image, to, p + 2 * size_t{skip}, n, r, observer);
                                  });
  r->decoded &= whole;
}

// The same, with a shortcut: `*simple` says that the input has no banks and
// no window, and has stored only in the flat block so far, so that its
// stretch is narrower than the guard; a store anywhere else clears it.
template <class Observer>
[[gnu::always_inline]] inline void storeData(Image *image, const InputSpec *input,
                                             const ReadContext *context, bool *simple,
                                             uint64_t address, const uint8_t *p, uint32_t count,
                                             Decoded *r, ReadEnd *end, Observer *observer) {
  r->decoded = 1;
  r->dataSum = 0;
  if (*simple && address + count <= IMAGE_FLAT_SIZE) {
    widen(image, address, address + count);
    storePairs(image, address, p, count, r, observer);
    return;
  }
  *simple = false;
  storePlaced(image, input, context, address, p, count, r, end, observer);
}

} // namespace reader

#endif
