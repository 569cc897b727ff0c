// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The S-record reader: text to image.
//
// A record is a line that begins, after any white space, with
//
//   S<type><count><address><data>...<checksum>
//
// an upper-case S and a type digit, then pairs of hexadecimal digits: the
// count of the bytes of address, data and checksum, the address (high byte
// first: 2, 3 or 4 bytes by type), the data, and the checksum, which the
// reader never examines. The record runs to its line end, LF or CR LF. Any
// other line is text, passed over, and so is a line whose S is followed by
// anything but a digit. Characters that are not hexadecimal digits, white
// space among them, read as 0.
//
// The count governs. The data are the pairs between the address and the
// count's last pair; a line that holds fewer pairs stores the whole data
// bytes it holds, and pairs past the count's are not stored.
//
// S1, S2 and S3 store their data at their 16-, 24- or 32-bit address and up,
// without wrapping. S7, S8 and S9 end the data: nothing after them is
// stored, though the text is still read to its end. S0 (the header), S4, and
// S5 and S6 (counts of the data records) store nothing. The stretch is what
// data stored.
//
// The reader reports what it reads to an observer (observe.h), in the same
// reports as the Intel HEX reader, each record's header as an S-record has
// it. Where its bytes go, banks, window and guard, placement.h says;
// records.h stores them. It also tells whether the input held a record at
// all, and what the text before its first record reads as.
#ifndef CORVALITH_SREC_READER_H
#define CORVALITH_SREC_READER_H

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "hex.h"
#include "image.h"
#include "input.h"
#include "instream.h"
#include "observe.h"
#include "placement.h"
#include "readers/records.h"
#include "readers/sniff.h"

namespace srec {

// The bytes of an S-record's address, by its type; S4 has no layout.
constexpr uint8_t ADDRESS_BYTES[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

// White space within a line, which may stand before a record's S and after
// its last pair.
inline bool isBlank(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Whether the `n` characters at `p` hold no line feed; at least 16 can be
// read from `p`, whatever `n`.
[[gnu::always_inline]] inline bool noLineFeed(const uint8_t *p, size_t n) {
#if CORVALITH_SSE2
  const __m128i feed = _mm_set1_epi8('\n');
  auto feeds = [&](size_t at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at)), feed);
  };
  if (n < 16) return (static_cast<unsigned>(_mm_movemask_epi8(feeds(0))) & ((1u << n) - 1)) == 0;
  // Sixteen at a time, the last sixteen overlapping those before them: the
  // usual data, up to 24 bytes, in three at most.
  __m128i any = _mm_or_si128(feeds(0), feeds(n - 16));
  if (n > 32) any = _mm_or_si128(any, feeds(16));
  for (size_t at = 32; at + 16 < n; at += 16)
    any = _mm_or_si128(any, feeds(at));
  return _mm_movemask_epi8(any) == 0;
#else
  return memchr(p, '\n', n) == nullptr;
#endif
}

// Whether the first line feed after the record's fields begin at `f` is
// `f[feed]`, as far as the 16 characters after `f` and the 16 up to the
// feed show; the characters between them are left to the caller. `feed`
// is at least 17, and 16 characters can be read from `f + 1`.
[[gnu::always_inline]] inline bool feedAt(const uint8_t *f, size_t feed) {
#if CORVALITH_SSE2
  const __m128i lineFeed = _mm_set1_epi8('\n');
  auto feeds = [&](const uint8_t *p) {
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), lineFeed)));
  };
  return feeds(f + 1) == 0 && feeds(f + feed - 15) == 0x8000;
#else
  return f[feed] == '\n' && memchr(f + 1, '\n', 16) == nullptr &&
         memchr(f + feed - 15, '\n', 15) == nullptr;
#endif
}

// Passes over text up to the next record's S at the start of a line, and
// the S: `in->pos` is left at the type digit. With `inText`, the reading
// stands inside a line, whose rest is passed over first. Returns false at
// the end of the input.
template <class Observer>
[[gnu::noinline]] bool findLineMarkSlowly(InFile *in, Observer *observer, bool inText) {
  for (;;) {
    size_t n = in->len - in->pos;
    // An S is looked at together with the character after it.
    if (n < 2) n = inLookahead(in, 2);
    if (n == 0) return false;
    const uint8_t *p = in->data + in->pos;
    size_t k = 0;
    if (!inText) {
      while (k < n && isBlank(p[k]))
        ++k;
      if (k < n && p[k] == 'S') {
        if (k + 1 < n && isDecimal(p[k + 1])) {
          observeText(observer, p, k);
          in->pos += k + 1;
          return true;
        }
        // The S ends what is in memory: it is looked at again once more is.
        // A lone S at the front is the input's last character.
        if (k + 1 == n && k != 0) {
          observeText(observer, p, k);
          in->pos += k;
          continue;
        }
      }
      if (k < n && p[k] == '\n') {
        observeText(observer, p, k + 1);
        in->pos += k + 1;
        continue;
      }
      inText = k < n;
    }
    if (inText) {
      auto feed = static_cast<const uint8_t *>(memchr(p + k, '\n', n - k));
      if (feed != nullptr) {
        k = static_cast<size_t>(feed - p) + 1;
        inText = false;
      } else {
        k = n;
      }
    }
    observeText(observer, p, k);
    in->pos += k;
  }
}

// The same, from the line end of the record before, where the next record
// usually begins at once.
template <class Observer>
[[gnu::always_inline]] inline bool findLineMark(InFile *in, Observer *observer) {
  const uint8_t *p = in->data + in->pos;
  if (in->len - in->pos >= 3 && p[0] == '\n' && p[1] == 'S' && isDecimal(p[2])) {
    observeText(observer, p, 1);
    in->pos += 2;
    return true;
  }
  return findLineMarkSlowly(in, observer, false);
}

// The `width` bytes of the address whose pairs begin at `p`.
[[gnu::always_inline]] inline uint32_t addressAt(const uint8_t *p, uint32_t width) {
  uint32_t address = static_cast<uint32_t>(pairAt(p) << 8 | pairAt(p + 2));
  if (width > 2) address = address << 8 | pairAt(p + 4);
  if (width > 3) address = address << 8 | pairAt(p + 6);
  return address;
}

// Where a run of usual records ended.
enum class RunEnd : uint8_t {
  AtRecord,   // at a record that is not the usual kind: the caller reads it
  AtFeed,     // at a line feed that no record's mark follows
  OutOfSight, // at a record that the look-ahead no longer holds
};

// Reads one usual record of an address `width` bytes wide, whose fields
// begin at `f`: data of four bytes at least, its line ending where its count
// says, and the look-ahead in memory. What the general path would do with
// it, with nothing left to decide. Returns where its line feed stands, or
// null, nothing stored, when it is not the usual kind. `count`, the record's,
// is `fixed` when that is not 0: sixteen bytes of data, the usual count, are
// read in steps fixed for it.
template <uint32_t width, uint32_t fixed, class Observer>
[[gnu::always_inline]] inline const uint8_t *
readUsualOne(const uint8_t *f, uint32_t count, const uint8_t *last, Image *image,
             const InputSpec *input, const ReadContext *context, reader::Direct *direct,
             ReadEnd *end, Observer *observer) {
  if constexpr (fixed != 0) count = fixed;
  size_t length = 3 + 2 * size_t{count};
  size_t cr = f[length] == '\r';
  if (count < 7 || !feedAt(f, length + cr)) return nullptr;
  uint32_t address = addressAt(f + 3, width);
  const uint8_t *data = f + 3 + 2 * width;
  uint32_t n = count - width - 1;
  if constexpr (std::is_same_v<Observer, NoObserver>) {
    // No line feed lies among data pairs that are all digits; data that
    // are not are left to the general path, none of them stored from the
    // first stretch that is not. Nobody is told of the record.
    if (uint8_t *to = reader::directTo(image, *direct, address, n)) {
      if (!decodeDigitPairs(to, data, n)) return nullptr;
      widen(image, address, address + n);
      return f + length + cr;
    }
  }
  // An observer is told of a store before it is made.
  if (!noLineFeed(data, 2 * size_t{n})) return nullptr;
  reader::Decoded d = {1, 0};
  reader::storeData(image, input, context, direct, address, data, n, &d, end, observer);
  uint8_t header[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(width), 0,
                       static_cast<uint8_t>(width - 1)};
  observeData(observer, f, static_cast<size_t>(last - f) + READER_LOOKAHEAD, header, address,
              d.decoded, d.dataSum);
  return f + length + cr;
}

// The same, for a record of `count`: sixteen bytes of data on a path of
// their own.
template <uint32_t width, class Observer>
[[gnu::always_inline]] inline const uint8_t *
readUsualWidth(const uint8_t *f, uint32_t count, const uint8_t *last, Image *image,
               const InputSpec *input, const ReadContext *context, reader::Direct *direct,
               ReadEnd *end, Observer *observer) {
  if (count == width + 17)
    return readUsualOne<width, width + 17>(f, count, last, image, input, context, direct, end,
                                           observer);
  return readUsualOne<width, 0>(f, count, last, image, input, context, direct, end, observer);
}

// Reads the usual records from the one whose fields begin at `*at`, one
// after another, while each begins at or before `last`, each address width
// compiled on its own; `*at` is left where the run ended.
template <class Observer>
[[gnu::always_inline]] inline RunEnd
readUsual(const uint8_t **at, const uint8_t *last, Image *image, const InputSpec *input,
          const ReadContext *context, reader::Direct *direct, ReadEnd *end, Observer *observer) {
  const uint8_t *f = *at;
  RunEnd stop = RunEnd::OutOfSight;
  while (f <= last) {
    const uint8_t *feed = nullptr;
    uint32_t count = pairAt(f + 1);
    switch (f[0]) {
    case '1':
      feed = readUsualWidth<2>(f, count, last, image, input, context, direct, end, observer);
      break;
    case '2':
      feed = readUsualWidth<3>(f, count, last, image, input, context, direct, end, observer);
      break;
    case '3':
      feed = readUsualWidth<4>(f, count, last, image, input, context, direct, end, observer);
      break;
    default:
      break;
    }
    if (feed == nullptr) {
      stop = RunEnd::AtRecord;
      break;
    }
    // The next record usually begins right after the line feed, which the
    // look-ahead still holds.
    if (feed[1] != 'S' || !isDecimal(feed[2])) {
      f = feed;
      stop = RunEnd::AtFeed;
      break;
    }
    observeText(observer, feed, 1);
    f = feed + 2;
  }
  *at = f;
  return stop;
}

} // namespace srec

// Reads the records of `in` into `image`, which imageBegin has made blank
// with an empty stretch. Prints nothing.
template <class Observer>
ReadEnd readSrec(InFile *in, const InputSpec *input, const ReadContext *context, Image *image,
                 Observer *observer) {
  ReadEnd result = {};
  result.place.dropped = context->dropped;
  reader::Direct direct = reader::directAround(image, input, context, 0);
  bool ended = false;
  bool recorded = false;
  // The usual path below is taken once a record has come and until the
  // termination record, so that it need not look for either.
  bool aside = true;
  // The text before the first record goes to the sniff too.
  FormatSniff lead = SNIFF_START;
  SniffObserver sniffer = {&lead};
  Both<SniffObserver, Observer> first = {&sniffer, observer};
  bool found = srec::findLineMarkSlowly(in, &first, false);
  while (found) {
    size_t avail = in->len - in->pos;
    if (avail < READER_LOOKAHEAD) avail = inLookahead(in, READER_LOOKAHEAD);
    const uint8_t *f = in->data + in->pos;
    uint32_t type = f[0] - '0';
    if (avail >= READER_LOOKAHEAD && !aside) {
      const uint8_t *last = in->data + in->len - READER_LOOKAHEAD;
      srec::RunEnd stop =
          srec::readUsual(&f, last, image, input, context, &direct, &result, observer);
      in->pos = static_cast<size_t>(f - in->data);
      if (stop == srec::RunEnd::AtFeed) {
        found = srec::findLineMarkSlowly(in, observer, false);
        continue;
      }
      if (stop == srec::RunEnd::OutOfSight) continue;
      avail = in->len - in->pos;
      type = f[0] - '0';
    }
    RecordText r = {};
    r.fields = f;
    r.avail = avail;
    r.definition = -1;
    r.ended = ended;
    // The record's line, and its characters up to its line end, LF or CR LF,
    // or the end of the input. A line longer than what is in memory goes on
    // past any record's fields.
    auto feed = static_cast<const uint8_t *>(memchr(f, '\n', avail));
    size_t line = feed != nullptr ? static_cast<size_t>(feed - f) : avail;
    bool goesOn = feed == nullptr && avail >= READER_LOOKAHEAD;
    size_t chars = !goesOn && line > 1 && f[line - 1] == '\r' ? line - 1 : line;
    r.consumed = line;
    uint32_t width = srec::ADDRESS_BYTES[type];
    recorded = recorded || srecHeaderAt(f, avail);
    r.headerRead = chars >= 3;
    if (r.headerRead) {
      uint32_t count = pairAt(f + 1);
      r.header[0] = static_cast<uint8_t>(count);
      r.header[1] = static_cast<uint8_t>(width);
      r.header[3] = static_cast<uint8_t>(type);
      if (type >= 1 && type <= 3) {
        // The data are the pairs from the address's end to the count's
        // last, the checksum, or to the line's last pair.
        size_t pairs = (chars - 3) / 2;
        size_t dataEnd = pairs < count ? pairs : (count != 0 ? count - 1 : 0);
        auto stored = static_cast<uint32_t>(dataEnd > width ? dataEnd - width : 0);
        if (pairs >= width) r.address = srec::addressAt(f + 3, width);
        reader::Decoded d = {1, 0};
        if (!ended && stored != 0)
          reader::storeData(image, input, context, &direct, r.address, f + 3 + 2 * width, stored,
                            &d, &result, observer);
      }
    }
    if (type >= 7) ended = true;
    aside = ended || !recorded;
    in->pos += r.consumed;
    observeRecord(observer, r);
    found =
        goesOn ? srec::findLineMarkSlowly(in, observer, true) : srec::findLineMark(in, observer);
  }
  result.error = in->error;
  result.recorded = recorded;
  result.readsAs = lead.verdict;
  return result;
}

#endif
