// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The Intel HEX reader: text to image, in either dialect.
//
// A record is read from its text as
//
//   :CCAAAATT<data>...
//
// where CC is the byte count, AAAA the address (high byte first) and TT the
// type, each as pairs of hexadecimal digits. Everything before the ":" is
// passed over, and so is everything after the fields the reader takes, up to
// the next ":" (the checksum, which is never examined, and the line end).
// Digits that are not hexadecimal read as 0; the input may end anywhere.
//
// The classic dialect (the tool's own): type 0 carries CC data bytes; type 1
// stores nothing and does not stop the reading; types 2, 3 and 4 are
// substitution records, whose property name follows TT as plain characters:
//
//   :LLAAAA02NAME...  text: the value, LL bytes, padded with 0x00 or cut
//   :01AAAA03NAME...  byte: two hexadecimal digits of the value
//   :02AAAA04NAME...  word: four digits, stored low byte first
//
// Addresses are used as they stand, and every record but type 1 widens the
// covered stretch by its address and its count, even when it stores nothing.
//
// Standard Intel HEX: type 0 stores at the base plus its address, past 64 KiB
// boundaries without wrapping; type 1 ends the data (the text is still read
// to its end); types 2 and 4 with a count of 2 set the base (value x 16, or
// value << 16); every other record stores nothing. The stretch is what data
// stored.
//
// The reader reports what it reads to an observer: the text it passes over,
// the one store a record makes, before it is made, and each record once read
// (its store made). The observer is a
// template parameter; with NoObserver every report compiles to nothing. An
// observer never decides where a record starts or ends: the reader does.
#ifndef CORVALITH_IHX_READER_H
#define CORVALITH_IHX_READER_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "definitions.h"
#include "hex.h"
#include "image.h"
#include "instream.h"

enum class Dialect : uint8_t { Classic, Intel };

// How one input is read.
struct ReadSettings {
  Dialect dialect;
  uint8_t verbose;              // echo each filled field
  const DefinitionIndex *index; // the definitions, or null for none
  // Intel HEX: the addresses kept, LOW <= a < HIGH, after the banks' mapping;
  // with no window, stores stop once the stretch is wider than `guard`.
  uint8_t cropped;
  uint64_t low, high;
  uint64_t guard;
  // Intel HEX: an address of 0x10000 or more, in bank A >> 16 at offset
  // A & 0xFFFF, maps to bank * bankSize + offset - bankWindow when the offset
  // lies in the window; 0 for no banks.
  uint32_t bankSize;
  uint32_t bankWindow;
};

// Characters after a record's ":" that the reader has in memory before it
// reads the record, unless the input ends first: the longest record's
// fields, a checksum and a line end. An input's chunk must hold twice as
// many.
constexpr size_t READER_LOOKAHEAD = 528;

// What the reader took of one record, for its observer.
struct RecordText {
  const uint8_t *fields; // the characters after the ":"
  size_t avail;          // characters at `fields`; under READER_LOOKAHEAD
                         // only where the input ends after them
  size_t consumed;       // characters the reader took, from `fields` on
  uint8_t header[4];     // count, address high and low, type, as read
  uint8_t headerRead;    // all four were there
  uint8_t cut;           // the input ended inside the fields ("eof" printed)
  uint8_t ended;         // Intel HEX: an end-of-file record came before
  size_t nameSize;       // a substitution record's name, from fields + 8
  int32_t definition;    // the definition it found, or -1
  uint64_t address;      // where its first byte goes (Intel HEX: base added)
  // For an observer: the reader decoded and stored all of a data record's
  // bytes, every character of them a hexadecimal digit, and their sum.
  uint8_t decoded;
  uint32_t dataSum;
};

// How the reading ended.
struct ReadEnd {
  uint8_t cut;   // the input ended inside a record: "eof" was printed
  uint8_t error; // a read failed; what came before it stays
  // Intel HEX with banks: the first address outside every bank's window
  // (its byte was dropped), and the highest bank that held data.
  uint8_t outsideBanks;
  uint64_t outsideAddress;
  uint32_t highestBank;
};

// A data record read on the reader's usual path is reported through
// observeData(observer, fields, avail, header, address, decoded, dataSum):
// its header read whole, all of its data taken (8 + 2 x count characters),
// none of it cut; as observeRecord would have it, with nothing else set.

// The observer of a run without checks.
struct NoObserver {};
inline void observeText(NoObserver *, const uint8_t *, size_t) {}
inline void observeStore(NoObserver *, uint64_t, uint32_t, bool) {}
inline void observeRecord(NoObserver *, const RecordText &) {}
inline void observeData(NoObserver *, const uint8_t *, size_t, const uint8_t *, uint64_t, uint8_t,
                        uint32_t) {}

namespace reader {

inline void widen(Image *image, uint64_t from, uint64_t to) {
  if (from < image->start) image->start = from;
  if (to > image->end) image->end = to;
}

// Passes over the text up to the next ":", and the ":". Returns false at the
// end of the input.
template <class Observer>
[[gnu::always_inline]] inline bool findMark(InFile *in, Observer *observer) {
  for (;;) {
    const uint8_t *p = in->data + in->pos;
    size_t n = in->len - in->pos;
    // Between two records there are usually only the checksum and the line
    // end; looking at those few bytes is cheaper than a call.
    size_t k = 0;
    size_t stop = n < 8 ? n : 8;
    for (; k < stop && p[k] != ':'; ++k) {
    }
    if (k == stop && n > 8) {
      const void *mark = memchr(p + 8, ':', n - 8);
      k = mark != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(mark) - p) : n;
    }
    observeText(observer, p, k);
    if (k < n) {
      in->pos += k + 1;
      return true;
    }
    in->pos = in->len;
    if (inRefill(in) == 0) return false;
  }
}

// What the reader tells an observer of a data record's bytes.
struct Decoded {
  uint8_t decoded;  // all of them decoded and stored, every character a digit
  uint32_t dataSum; // their sum
};

// Stores `count` bytes decoded from the pairs at `p` at `address`, below
// IMAGE_LIMIT. Tells an observer, through `r`, whether they were all digits
// and what they add up to.
template <class Observer>
[[gnu::always_inline]] inline void storePairs(Image *image, uint64_t address, const uint8_t *p,
                                              uint32_t count, Decoded *r, Observer *observer) {
  observeStore(observer, address, count, false);
  constexpr bool observing = !std::is_same_v<Observer, NoObserver>;
  bool digits = true;
  uint32_t sum = 0;
  if (address + count <= IMAGE_FLAT_SIZE) {
    digits = decodePairs<observing>(image->flat.data() + address, p, count, &sum);
  } else {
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
  }
  if constexpr (observing) {
    r->decoded &= digits;
    r->dataSum += sum;
  }
}

// Stores the `count` data bytes of an Intel HEX record at `address` (the
// base added): mapped through the banks, kept within the crop window, and
// dropped past IMAGE_LIMIT. Widens the stretch by what it stores.
template <class Observer>
[[gnu::noinline]] void storeIntelMapped(Image *image, const ReadSettings *settings,
                                        uint64_t address, const uint8_t *p, uint32_t count,
                                        Decoded *r, ReadEnd *end, Observer *observer);

// `*simple` says that the input has no banks and no window, and has stored
// only in the flat block so far, so that its stretch is narrower than the
// guard; a store anywhere else clears it.
template <class Observer>
[[gnu::always_inline]] inline void
storeIntel(Image *image, const ReadSettings *settings, bool *simple, uint64_t address,
           const uint8_t *p, uint32_t count, Decoded *r, ReadEnd *end, Observer *observer) {
  r->decoded = 1;
  r->dataSum = 0;
  if (*simple && address + count <= IMAGE_FLAT_SIZE) {
    widen(image, address, address + count);
    storePairs(image, address, p, count, r, observer);
    return;
  }
  *simple = false;
  storeIntelMapped(image, settings, address, p, count, r, end, observer);
}

template <class Observer>
void storeIntelMapped(Image *image, const ReadSettings *settings, uint64_t address,
                      const uint8_t *p, uint32_t count, Decoded *r, ReadEnd *end,
                      Observer *observer) {
  bool whole = true;
  if (address >= IMAGE_LIMIT) return;
  if (count > IMAGE_LIMIT - address) {
    count = static_cast<uint32_t>(IMAGE_LIMIT - address);
    whole = false;
  }
  while (count != 0) {
    // The run of bytes that map to consecutive addresses from `to`.
    uint64_t to = address;
    uint32_t run = count;
    if (settings->bankSize != 0) {
      uint32_t offset = static_cast<uint32_t>(address & 0xFFFF);
      uint32_t bank = static_cast<uint32_t>(address >> 16);
      uint32_t window = settings->bankWindow, size = settings->bankSize;
      if (bank == 0) {
        run = count < 0x10000 - offset ? count : 0x10000 - offset;
      } else if (offset < window || offset >= window + size) {
        // Outside the window: dropped, up to the window or the next bank.
        uint32_t next = offset < window ? window : 0x10000;
        run = count < next - offset ? count : next - offset;
        if (!end->outsideBanks) {
          end->outsideBanks = 1;
          end->outsideAddress = address;
        }
        whole = false;
        address += run;
        p += 2 * size_t{run};
        count -= run;
        continue;
      } else {
        to = uint64_t{bank} * size + (offset - window);
        run = count < window + size - offset ? count : window + size - offset;
      }
      if (bank > end->highestBank) end->highestBank = bank;
    }
    uint64_t from = to, stop = to + run;
    if (settings->cropped) {
      from = from > settings->low ? from : settings->low;
      stop = stop < settings->high ? stop : settings->high;
    }
    if (from < stop && stop <= IMAGE_LIMIT) {
      widen(image, from, stop);
      if (settings->cropped || image->end - image->start <= settings->guard)
        storePairs(image, from, p + 2 * (from - to), static_cast<uint32_t>(stop - from), r,
                   observer);
      else
        whole = false; // the input is refused: what it holds no longer matters
    }
    if (stop - from != run) whole = false;
    address += run;
    p += 2 * size_t{run};
    count -= run;
  }
  r->decoded &= whole;
}

// Fills a substitution record's field from the definition found, and echoes
// it when verbose.
template <class Observer>
void substitute(Image *image, const ReadSettings *settings, const RecordText &r,
                Observer *observer) {
  uint8_t field[256];
  int type = r.header[3];
  uint32_t count = r.header[0];
  std::string_view value = settings->index->defs[r.definition].value;
  uint32_t size = fillField(field, type, count, value);
  observeStore(observer, r.address, size, true);
  imageStore(image, r.address, field, size);
  if (!settings->verbose) return;
  auto name = reinterpret_cast<const char *>(r.fields + 8);
  int nameSize = static_cast<int>(r.nameSize);
  switch (type) {
  case 2: {
    int shown = static_cast<int>(strnlen(reinterpret_cast<const char *>(field), count));
    printf("[%.*s]->[%.*s], ", nameSize, name, shown, reinterpret_cast<const char *>(field));
    break;
  }
  case 3:
    printf("[%.*s]->[%02x], ", nameSize, name, field[0]);
    break;
  default:
    printf("[%.*s]->[%02x%02x], ", nameSize, name, field[1], field[0]);
    break;
  }
}

} // namespace reader

// Reads the records of `in` into `image`, which imageBegin has made blank
// with the stretch [0xFFFF, 0) for the classic dialect and empty for Intel
// HEX. Prints "eof" where the input ends inside a record's fields (the
// classic reader's one message) and the verbose echoes of filled fields.
namespace reader {

// The record loop of one dialect: each is compiled on its own, so that
// neither pays for the other's code.
template <bool intel, class Observer>
ReadEnd readRecords(InFile *in, const ReadSettings *settings, Image *image, Observer *observer) {
  ReadEnd result = {};
  bool simple = settings->bankSize == 0 && !settings->cropped && settings->guard >= IMAGE_FLAT_SIZE;
  uint64_t base = 0;
  bool ended = false;
  // The fields of a record that the input ends inside, padded with NUL, which
  // reads as the digit 0: a lone high digit at the end makes a byte.
  uint8_t tail[READER_LOOKAHEAD + 2];
  while (findMark(in, observer)) {
    size_t avail = in->len - in->pos;
    if (avail < READER_LOOKAHEAD) avail = inLookahead(in, READER_LOOKAHEAD);
    if (avail >= READER_LOOKAHEAD) {
      // The usual record, data with all of its fields in memory, on a path
      // of its own: what the general path below would do with it, with
      // nothing left to decide.
      const uint8_t *f = in->data + in->pos;
      uint8_t header[4] = {pairAt(f), pairAt(f + 2), pairAt(f + 4), pairAt(f + 6)};
      if (header[3] == 0 && !(intel && ended)) {
        uint32_t count = header[0];
        uint32_t offset = static_cast<uint32_t>(header[1] << 8 | header[2]);
        uint64_t address = intel ? base + offset : offset;
        Decoded d = {1, 0};
        if (!intel) {
          widen(image, offset, offset + count);
          storePairs(image, offset, f + 8, count, &d, observer);
        } else if (count != 0) {
          storeIntel(image, settings, &simple, address, f + 8, count, &d, &result, observer);
        } else {
          d.decoded = 0;
        }
        in->pos += 8 + 2 * size_t{count};
        observeData(observer, f, avail, header, address, d.decoded, d.dataSum);
        continue;
      }
    }
    RecordText r = {};
    r.fields = in->data + in->pos;
    r.avail = avail;
    r.definition = -1;
    r.ended = ended;
    if (avail < READER_LOOKAHEAD) {
      memcpy(tail, r.fields, avail);
      memset(tail + avail, 0, sizeof tail - avail);
      r.fields = tail;
    }
    const uint8_t *f = r.fields;
    // A byte is read when its first digit is there.
    size_t bytesThere = (avail + 1) / 2;
    for (int k = 0; k < 4; ++k)
      r.header[k] = pairAt(f + 2 * k);
    r.headerRead = bytesThere >= 4;
    r.consumed = avail < 8 ? avail : 8;
    if (!r.headerRead) {
      r.cut = !in->error;
    } else {
      uint32_t count = r.header[0];
      uint32_t offset = static_cast<uint32_t>(r.header[1] << 8 | r.header[2]);
      int type = r.header[3];
      r.address = intel ? base + offset : offset;
      if (type == 0) {
        size_t chars = avail - r.consumed;
        size_t want = 2 * size_t{count};
        size_t taken = chars < want ? chars : want;
        auto stored = static_cast<uint32_t>((taken + 1) / 2);
        r.consumed += taken;
        r.cut = stored < count && !in->error;
        Decoded d = {1, 0};
        if (!intel) {
          widen(image, offset, offset + count);
          storePairs(image, offset, f + 8, stored, &d, observer);
        } else if (!ended && stored != 0) {
          storeIntel(image, settings, &simple, r.address, f + 8, stored, &d, &result, observer);
        } else {
          d.decoded = 0;
        }
        if constexpr (!std::is_same_v<Observer, NoObserver>) {
          r.decoded = d.decoded && stored == count;
          r.dataSum = d.dataSum;
        }
      } else if (intel) {
        if (type == 1) {
          ended = true;
        } else if ((type == 2 || type == 4) && count == 2) {
          size_t chars = avail - r.consumed;
          size_t taken = chars < 4 ? chars : 4;
          r.consumed += taken;
          if ((taken + 1) / 2 < 2) {
            r.cut = !in->error;
          } else {
            uint32_t value = static_cast<uint32_t>(pairAt(f + 8) << 8 | pairAt(f + 10));
            base = type == 2 ? uint64_t{value} << 4 : uint64_t{value} << 16;
          }
        }
      } else if (type != 1) {
        widen(image, offset, offset + count);
        if (type >= 2 && type <= 4) {
          // The name, and the character that ends it, unless the name has
          // its full length or the input ends.
          size_t chars = avail - r.consumed;
          size_t n = 0;
          while (n < chars && n < NAME_MAX_CHARS && IS_NAME_CHAR[f[8 + n]])
            ++n;
          r.nameSize = n;
          r.consumed += n < chars && n < NAME_MAX_CHARS ? n + 1 : n;
          if (settings->index != nullptr)
            r.definition = findDefinition(
                settings->index, std::string_view(reinterpret_cast<const char *>(f + 8), n));
          if (r.definition >= 0) substitute(image, settings, r, observer);
        }
      }
    }
    in->pos += r.consumed;
    if (r.cut) fputs("eof", stdout);
    observeRecord(observer, r);
    if (r.cut || (avail < READER_LOOKAHEAD && in->error)) {
      result.cut = r.cut;
      break;
    }
  }
  result.error = in->error;
  return result;
}

} // namespace reader

template <class Observer>
ReadEnd readHex(InFile *in, const ReadSettings *settings, Image *image, Observer *observer) {
  if (settings->dialect == Dialect::Intel)
    return reader::readRecords<true>(in, settings, image, observer);
  return reader::readRecords<false>(in, settings, image, observer);
}

#endif
