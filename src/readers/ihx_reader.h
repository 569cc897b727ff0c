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
// The reader reports what it reads to an observer (observe.h). Where the
// bytes of standard Intel HEX go, banks, window and guard, placement.h says;
// records.h stores them. It also tells whether standard Intel HEX held a
// record at all, and what the text before its first mark reads as.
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
#include "input.h"
#include "instream.h"
#include "observe.h"
#include "placement.h"
#include "readers/records.h"
#include "readers/sniff.h"

namespace reader {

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

// Fills a substitution record's field from the definition found, and echoes
// it when verbose.
template <class Observer>
void substitute(Image *image, const ReadContext *context, const RecordText &r, Observer *observer) {
  uint8_t field[256];
  int type = r.header[3];
  uint32_t count = r.header[0];
  std::string_view value = context->index->defs[r.definition].value;
  uint32_t size = fillField(field, type, count, value);
  observeStore(observer, r.address, size, true);
  imageStore(image, r.address, field, size);
  if (!context->verbose) return;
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
// What the record loop keeps from one record to the next.
struct ReadState {
  ReadEnd result;
  uint64_t base; // Intel HEX: the last address record's
  bool ended;    // Intel HEX: an end-of-file record came
  Direct direct; // see storeData
  // The classic dialect's stretch, kept here while its records are read and
  // given to the image at the end: nothing reads it meanwhile.
  uint64_t low, high;
};

// Any record but the usual one, whose `avail` characters after the ":" are
// in memory: read field by field. Returns false when the reading ends here.
template <bool intel, class Observer>
[[gnu::noinline]] bool readRecord(InFile *in, const InputSpec *input, const ReadContext *context,
                                  Image *image, Observer *observer, ReadState *st, size_t avail) {
  // The fields of a record that the input ends inside, padded with NUL, which
  // reads as the digit 0: a lone high digit at the end makes a byte.
  uint8_t tail[READER_LOOKAHEAD + 2];
  RecordText r = {};
  r.fields = in->data + in->pos;
  r.avail = avail;
  r.definition = -1;
  r.ended = st->ended;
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
    r.address = intel ? st->base + offset : offset;
    if (type == 0) {
      size_t chars = avail - r.consumed;
      size_t want = 2 * size_t{count};
      size_t taken = chars < want ? chars : want;
      auto stored = static_cast<uint32_t>((taken + 1) / 2);
      r.consumed += taken;
      r.cut = stored < count && !in->error;
      Decoded d = {1, 0};
      if (!intel) {
        if (offset < st->low) st->low = offset;
        if (offset + count > st->high) st->high = offset + count;
        storeFlat(image->flat.data(), offset, f + 8, stored, &d, observer);
      } else if (!st->ended && stored != 0) {
        storeData(image, input, context, &st->direct, r.address, f + 8, stored, &d, &st->result,
                  observer);
      } else {
        d.decoded = 0;
      }
      if constexpr (!std::is_same_v<Observer, NoObserver>) {
        r.decoded = d.decoded && stored == count;
        r.dataSum = d.dataSum;
      }
    } else if (intel) {
      if (type == 1) {
        st->ended = true;
      } else if ((type == 2 || type == 4) && count == 2) {
        size_t chars = avail - r.consumed;
        size_t taken = chars < 4 ? chars : 4;
        r.consumed += taken;
        if ((taken + 1) / 2 < 2) {
          r.cut = !in->error;
        } else {
          uint32_t value = static_cast<uint32_t>(pairAt(f + 8) << 8 | pairAt(f + 10));
          st->base = type == 2 ? uint64_t{value} << 4 : uint64_t{value} << 16;
        }
      }
    } else if (type != 1) {
      if (offset < st->low) st->low = offset;
      if (offset + count > st->high) st->high = offset + count;
      if (type >= 2 && type <= 4) {
        // The name, and the character that ends it, unless the name has
        // its full length or the input ends.
        size_t chars = avail - r.consumed;
        size_t n = 0;
        while (n < chars && n < NAME_MAX_CHARS && IS_NAME_CHAR[f[8 + n]])
          ++n;
        r.nameSize = n;
        r.consumed += n < chars && n < NAME_MAX_CHARS ? n + 1 : n;
        if (context->index != nullptr)
          r.definition = findDefinition(context->index,
                                        std::string_view(reinterpret_cast<const char *>(f + 8), n));
        if (r.definition >= 0) substitute(image, context, r, observer);
      }
    }
  }
  in->pos += r.consumed;
  if (r.cut) fputs("eof", stdout);
  observeRecord(observer, r);
  if (r.cut || (avail < READER_LOOKAHEAD && in->error)) {
    st->result.cut = r.cut;
    return false;
  }
  return true;
}

// Where, among the 16 characters at `p`, the first ":" stands; 16 when
// none of them is one.
[[gnu::always_inline]] inline size_t markWithin16(const uint8_t *p) {
#if CORVALITH_SSE2
  auto marks = static_cast<unsigned>(_mm_movemask_epi8(
      _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), _mm_set1_epi8(':'))));
  return marks != 0 ? static_cast<size_t>(__builtin_ctz(marks)) : 16;
#else
  size_t k = 0;
  while (k < 16 && p[k] != ':')
    ++k;
  return k;
#endif
}

// Reads the usual records of standard Intel HEX from the one whose fields
// begin at `in->pos`, one after another: data with a count, while the next
// mark comes within 16 characters and the look-ahead of the record after it
// is in memory. What the record loop would do with each, with nothing left
// to decide, for an observer that does not judge the records. Returns true
// with `in->pos` at the text after the last record read, false with it at
// the fields of a record that is not the usual kind.
template <class Observer>
[[gnu::always_inline]] inline bool readIntelRun(InFile *in, const InputSpec *input,
                                                const ReadContext *context, Image *image,
                                                Observer *observer, ReadState *st) {
  const uint8_t *f = in->data + in->pos;
  const uint8_t *last = in->data + in->len - READER_LOOKAHEAD;
  for (;;) {
    uint8_t header[4] = {pairAt(f), pairAt(f + 2), pairAt(f + 4), pairAt(f + 6)};
    uint32_t count = header[0];
    if (header[3] != 0 || count == 0) {
      in->pos = static_cast<size_t>(f - in->data);
      return false;
    }
    uint64_t address = st->base + static_cast<uint32_t>(header[1] << 8 | header[2]);
    Decoded d;
    // Sixteen bytes, the usual count, decoded in steps fixed for it.
    if (count == 16)
      storeData(image, input, context, &st->direct, address, f + 8, 16, &d, &st->result, observer);
    else
      storeData(image, input, context, &st->direct, address, f + 8, count, &d, &st->result,
                observer);
    observeData(observer, f, static_cast<size_t>(in->data + in->len - f), header, address,
                d.decoded, d.dataSum);
    const uint8_t *text = f + 8 + 2 * size_t{count};
    // The look-ahead holds the 16 characters after the data but for the
    // largest counts, after which the next mark is found as any other.
    constexpr uint32_t SEEN = (READER_LOOKAHEAD - 8 - 16) / 2;
    size_t k = count <= SEEN ? markWithin16(text) : 16;
    if (k == 16 || text + k + 1 > last) {
      in->pos = static_cast<size_t>(text - in->data);
      return true;
    }
    observeText(observer, text, k);
    f = text + k + 1;
  }
}

// Reads the usual records of the classic dialect, for an observer that
// judges them and can hold what it changes apart (usualRunBegin), from the
// one whose fields begin at `in->pos`: data with a count of 16, each
// followed by the usual text and with the look-ahead of the next in memory.
// Returns false, having changed nothing, when the first is not one; true
// once a record was read, with `in->pos` and `*seen` as the record loop
// leaves them after it.
template <class Observer>
[[gnu::always_inline]] inline bool readClassicRun(InFile *in, Image *image, Observer *observer,
                                                  ReadState *st, size_t *seen) {
  typename UsualRunOf<Observer>::type u;
  if (!usualRunBegin(observer, &u)) return false;
  uint8_t *flat = image->flat.data();
  const uint8_t *data = in->data;
  size_t len = in->len;
  size_t at = in->pos;
  uint64_t low = st->low, high = st->high;
  size_t mark = 0;
  bool read = false;
  while (len - at >= READER_LOOKAHEAD) {
    const uint8_t *f = data + at;
    uint32_t h0 = checkedPair(f), h1 = checkedPair(f + 2);
    uint32_t h2 = checkedPair(f + 4), h3 = checkedPair(f + 6);
    // All digits, a count of 16 and type 0 (PAIR_OK is the highest bit).
    if ((h0 & h1 & h2 & h3 & PAIR_OK) == 0 || h0 != (PAIR_OK | 16) || h3 != PAIR_OK) break;
    constexpr uint32_t count = 16;
    uint32_t offset = (h1 & 0xFF) << 8 | (h2 & 0xFF);
    if (!usualRunStore(&u, offset, count)) break;
    if (offset < low) low = offset;
    if (offset + count > high) high = offset + count;
    uint32_t sum = h0 + h1 + h2 + h3;
    uint32_t digits = decodePairs<true>(flat + offset, f + 8, count, &sum);
    read = true;
    mark = usualRunJudge(&u, f, count, digits, sum);
    at += 8 + 2 * count;
    if (mark == 0) {
      // Judged as the record loop judges any usual record.
      usualRunEnd(observer, u);
      st->low = low;
      st->high = high;
      in->pos = at;
      uint8_t header[4] = {16, static_cast<uint8_t>(h1), static_cast<uint8_t>(h2), 0};
      observeData(observer, f, len - (at - 8 - 2 * count), header, offset,
                  static_cast<uint8_t>(digits), sum);
      *seen = observedMark(observer, data + at);
      return true;
    }
    at += mark;
  }
  if (!read) return false;
  usualRunEnd(observer, u);
  st->low = low;
  st->high = high;
  in->pos = at - mark;
  *seen = mark;
  return true;
}

template <bool intel, class Observer>
ReadEnd readRecords(InFile *in, const InputSpec *input, const ReadContext *context, Image *image,
                    Observer *observer) {
  ReadState st = {};
  st.result.place.dropped = context->dropped;
  st.direct = directAround(image, input, context, 0);
  st.low = image->start;
  st.high = image->end;
  static_assert(0xFFFF + 0xFF <= IMAGE_FLAT_SIZE);
  // Standard Intel HEX: whether a record came, and what the text before the
  // first mark reads as, for an input that holds none.
  bool recorded = false;
  FormatSniff lead = SNIFF_START;
  if constexpr (intel) {
    // The text before the first mark goes to the sniff too; the mark is
    // left for the loop to find.
    SniffObserver sniffer = {&lead};
    Both<SniffObserver, Observer> first = {&sniffer, observer};
    if (findMark(in, &first)) --in->pos;
  }
  // Characters up to and through the next mark that the observer has
  // looked at already (observedMark), or 0.
  size_t seen = 0;
  for (;;) {
    if constexpr (WATCHES_DECODING<Observer>) {
      if (seen != 0) {
        in->pos += seen;
        seen = 0;
        if constexpr (!intel && !std::is_void_v<typename UsualRunOf<Observer>::type>) {
          if (readClassicRun(in, image, observer, &st, &seen)) continue;
        }
      } else if (!findMark(in, observer)) {
        break;
      }
    } else if (!findMark(in, observer)) {
      break;
    }
    size_t avail = in->len - in->pos;
    if (avail < READER_LOOKAHEAD) avail = inLookahead(in, READER_LOOKAHEAD);
    if constexpr (intel)
      if (!recorded) recorded = intelHeaderAt(in->data + in->pos, avail);
    if constexpr (intel && !WATCHES_DECODING<Observer>) {
      if (recorded && !st.ended && avail >= READER_LOOKAHEAD) {
        if (readIntelRun(in, input, context, image, observer, &st)) continue;
        avail = in->len - in->pos;
      }
    }
    if (avail >= READER_LOOKAHEAD) {
      // The usual record, data with all of its fields in memory, on a path
      // of its own: what readRecord would do with it, with nothing left to
      // decide.
      const uint8_t *f = in->data + in->pos;
      uint8_t header[4];
      // An observer that judges the record is told, from the same lookups,
      // whether the header is all digits and what its bytes add up to.
      uint32_t headerDigits = 1, headerSum = 0;
      if constexpr (!WATCHES_DECODING<Observer>) {
        header[0] = pairAt(f);
        header[1] = pairAt(f + 2);
        header[2] = pairAt(f + 4);
        header[3] = pairAt(f + 6);
      } else {
        uint32_t h0 = checkedPair(f), h1 = checkedPair(f + 2);
        uint32_t h2 = checkedPair(f + 4), h3 = checkedPair(f + 6);
        if ((h0 & h1 & h2 & h3 & PAIR_OK) != 0) {
          header[0] = static_cast<uint8_t>(h0);
          header[1] = static_cast<uint8_t>(h1);
          header[2] = static_cast<uint8_t>(h2);
          header[3] = static_cast<uint8_t>(h3);
          headerSum = h0 + h1 + h2 + h3;
        } else {
          headerDigits = 0;
          header[0] = pairAt(f);
          header[1] = pairAt(f + 2);
          header[2] = pairAt(f + 4);
          header[3] = pairAt(f + 6);
        }
      }
      if (header[3] == 0 && !(intel && st.ended)) {
        uint32_t count = header[0];
        uint32_t offset = static_cast<uint32_t>(header[1] << 8 | header[2]);
        uint64_t address = intel ? st.base + offset : offset;
        Decoded d = {1, 0};
        if (!intel) {
          if (offset < st.low) st.low = offset;
          if (offset + count > st.high) st.high = offset + count;
          storeFlat(image->flat.data(), offset, f + 8, count, &d, observer);
        } else if (count != 0) {
          storeData(image, input, context, &st.direct, address, f + 8, count, &d, &st.result,
                    observer);
        } else {
          d.decoded = 0;
        }
        in->pos += 8 + 2 * size_t{count};
        observeData(observer, f, avail, header, address,
                    static_cast<uint8_t>(d.decoded & headerDigits), d.dataSum + headerSum);
        if constexpr (WATCHES_DECODING<Observer>) seen = observedMark(observer, in->data + in->pos);
        continue;
      }
    }
    if (!readRecord<intel>(in, input, context, image, observer, &st, avail)) break;
  }
  if constexpr (!intel) {
    image->start = st.low;
    image->end = st.high;
  }
  st.result.error = in->error;
  st.result.recorded = recorded;
  st.result.readsAs = lead.verdict;
  return st.result;
}

} // namespace reader

namespace reader {

// The record loop with an observer that judges the records, compiled as a
// function of its own: kept apart from its caller, its loop keeps the
// observers' state in registers.
template <bool intel, class Observer>
[[gnu::noinline]] ReadEnd readObserved(InFile *in, const InputSpec *input,
                                       const ReadContext *context, Image *image,
                                       Observer *observer) {
  return readRecords<intel>(in, input, context, image, observer);
}

} // namespace reader

template <class Observer>
ReadEnd readIhx(InFile *in, const InputSpec *input, const ReadContext *context, Image *image,
                Observer *observer) {
  bool intel = inputFormat(input) == Format::Intel;
  if constexpr (!WATCHES_DECODING<Observer>) {
    if (intel) return reader::readRecords<true>(in, input, context, image, observer);
    return reader::readRecords<false>(in, input, context, image, observer);
  } else {
    if (intel) return reader::readObserved<true>(in, input, context, image, observer);
    return reader::readObserved<false>(in, input, context, image, observer);
  }
}

#endif
