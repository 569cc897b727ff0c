// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Where an input's bytes go, for every reader: the banks that map its
// addresses (--banks), the window it keeps (--crop) and the guard against a
// stretch gone wide. A reader hands each run of bytes it decodes to
// placeBytes, which cuts it into the runs that land at consecutive addresses
// and hands those back to be stored.
#ifndef CORVALITH_PLACEMENT_H
#define CORVALITH_PLACEMENT_H

#include <cstdint>

#include "image.h"
#include "usage.h"

// An input without a crop window is refused when its stretch is wider: an
// address record gone wrong would otherwise make an image of gigabytes.
constexpr uint64_t STRETCH_GUARD = 0x4000000;

// A window of addresses, LOW <= a < HIGH (--crop).
struct Window {
  uint8_t set;
  uint32_t low;
  uint32_t high;
};

// Banks of SIZE bytes seen at WINDOW in each 64 KiB above the first
// (--banks): an address of 0x10000 or more, in bank A >> 16 at offset
// A & 0xFFFF, maps to bank * SIZE + offset - WINDOW when the offset lies in
// the window.
struct BankLayout {
  uint8_t set;
  uint32_t size;
  uint32_t window;
};

// What placing an input's bytes found.
struct PlaceReport {
  // The first address outside every bank's window (its byte was dropped),
  // and the highest bank that held data.
  uint8_t outsideBanks;
  uint64_t outsideAddress;
  uint32_t highestBank;
  // --summary and --map: the addresses of the bytes dropped outside the --crop window
  // or past IMAGE_LIMIT are noted here; null for none.
  Usage *dropped;
};

// Notes the `n` addresses from `address` on as dropped.
inline void noteDropped(PlaceReport *report, uint64_t address, uint64_t n) {
  if (report->dropped != nullptr && n != 0)
    usageAdd(report->dropped, static_cast<int64_t>(address), static_cast<int64_t>(n));
}
// Notes the addresses of the run TO <= a < END outside FROM <= a < STOP,
// what the window keeps of it (empty when the run misses the window), as
// dropped.
inline void noteCropped(PlaceReport *report, uint64_t to, uint64_t end, uint64_t from,
                        uint64_t stop) {
  noteDropped(report, to, (from < end ? from : end) - to);
  uint64_t above = stop > to ? stop : to;
  if (end > above) noteDropped(report, above, end - above);
}

inline void widen(Image *image, uint64_t from, uint64_t to) {
  if (from < image->start) image->start = from;
  if (to > image->end) image->end = to;
}

// Places the `count` bytes that belong at `address` and up: mapped through
// `banks`, kept within `crop`, dropped past IMAGE_LIMIT, and, without a
// window, no longer stored once the stretch is wider than `guard` (the input
// is refused then, so what it holds no longer matters). For each run that
// lands at consecutive addresses, widens the image's stretch and calls
// `store(to, skip, n)`: the n bytes from the skip-th on go to `to`. Returns
// whether every byte was stored. With NOTING, the addresses dropped outside
// the window or past IMAGE_LIMIT are noted in `report->dropped` too, when it
// is given; without, the placement does no more than place.
template <bool NOTING = false, class Store>
bool placeBytes(Image *image, const Window &crop, const BankLayout &banks, uint64_t guard,
                uint64_t address, uint32_t count, PlaceReport *report, Store store) {
  bool whole = true;
  if (address >= IMAGE_LIMIT) {
    if constexpr (NOTING) noteDropped(report, address, count);
    return false;
  }
  if (count > IMAGE_LIMIT - address) {
    if constexpr (NOTING) noteDropped(report, IMAGE_LIMIT, address + count - IMAGE_LIMIT);
    count = static_cast<uint32_t>(IMAGE_LIMIT - address);
    whole = false;
  }
  uint32_t skip = 0;
  while (count != 0) {
    // The run of bytes that map to consecutive addresses from `to`.
    uint64_t to = address;
    uint32_t run = count;
    if (banks.set) {
      uint32_t offset = static_cast<uint32_t>(address & 0xFFFF);
      uint32_t bank = static_cast<uint32_t>(address >> 16);
      if (bank == 0) {
        run = count < 0x10000 - offset ? count : 0x10000 - offset;
      } else if (offset < banks.window || offset >= banks.window + banks.size) {
        // Outside the window: dropped, up to the window or the next bank.
        uint32_t next = offset < banks.window ? banks.window : 0x10000;
        run = count < next - offset ? count : next - offset;
        if (!report->outsideBanks) {
          report->outsideBanks = 1;
          report->outsideAddress = address;
        }
        whole = false;
        address += run;
        skip += run;
        count -= run;
        continue;
      } else {
        to = uint64_t{bank} * banks.size + (offset - banks.window);
        run =
            count < banks.window + banks.size - offset ? count : banks.window + banks.size - offset;
      }
      if (bank > report->highestBank) report->highestBank = bank;
    }
    uint64_t from = to, stop = to + run;
    if (crop.set) {
      from = from > crop.low ? from : crop.low;
      stop = stop < crop.high ? stop : crop.high;
    }
    if (from < stop && stop <= IMAGE_LIMIT) {
      widen(image, from, stop);
      if (crop.set || image->end - image->start <= guard)
        store(from, skip + static_cast<uint32_t>(from - to), static_cast<uint32_t>(stop - from));
      else
        whole = false;
    }
    if (stop - from != run) {
      whole = false;
      if constexpr (NOTING) noteCropped(report, to, to + run, from, stop);
    }
    address += run;
    skip += run;
    count -= run;
  }
  return whole;
}

#endif
