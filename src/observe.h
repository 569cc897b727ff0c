// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// What a reader reports of an input to its observer, and the one way to
// compose two observers.
//
// A reader reports, in the order of the text:
//   observeText(o, p, n)          text it passes over, between records;
//   observeStore(o, a, n, field)  a store of n bytes at address a, before it
//                                 is made (`field`: a substitution record's);
//   observeRecord(o, record)      each record once read, its store made;
//   observeData(o, fields, avail, header, address, decoded, dataSum)
//                                 a data record read on the reader's usual
//                                 path: its header read whole, all of its
//                                 data taken, none of it cut; as
//                                 observeRecord would have it, with nothing
//                                 else set. From the Intel HEX reader,
//                                 `decoded` and `dataSum` take in the
//                                 header's four bytes too.
//   observedMark(o, p)            after observeData, with the reader at `p`:
//                                 the characters from `p` through the next
//                                 mark, when the observer has looked at them
//                                 already as the record's usual text and
//                                 needs no observeText of them; else 0. The
//                                 reader then passes over them at once.
// An observer may also keep what the usual records change apart while the
// classic Intel HEX reader reads a run of them (readClassicRun), in the type
// it names as UsualRunOf: usualRunBegin, usualRunStore, usualRunJudge and
// usualRunEnd (readers/ihx_checks.h).
// The observer is a template parameter of the reader; with NoObserver every
// report compiles to nothing. An observer never decides where a record
// starts or ends: the reader does.
#ifndef CORVALITH_OBSERVE_H
#define CORVALITH_OBSERVE_H

#include <cstddef>
#include <cstdint>

// Characters after a record's mark that a reader has in memory before it
// reads the record, unless the input ends first: the longest record's
// fields, a checksum and a line end. An input's chunk must hold twice as
// many.
constexpr size_t READER_LOOKAHEAD = 528;

// What the reader took of one record, for its observer.
struct RecordText {
  const uint8_t *fields; // the characters after the mark
  size_t avail;          // characters at `fields`; under READER_LOOKAHEAD
                         // only where the input ends after them
  size_t consumed;       // characters the reader took, from `fields` on
  uint8_t header[4];     // count, address high and low, type, as read; for an
                         // S-record its count, its address's width in bytes,
                         // 0, and its type (the address is `address`)
  uint8_t headerRead;    // all four were there (an S-record's count)
  uint8_t cut;           // the input ended inside the fields ("eof" printed)
  uint8_t ended;         // an end record came before
  size_t nameSize;       // a substitution record's name, from fields + 8
  int32_t definition;    // the definition it found, or -1
  uint64_t address;      // where its first byte goes (any base added)
  // For an observer: the reader decoded and stored all of a data record's
  // bytes, every character of them a hexadecimal digit, and their sum.
  uint8_t decoded;
  uint32_t dataSum;
};

// What observeRecord is given for a data record that came through
// observeData, but its header: its whole header was read, and it uses no
// definition.
inline RecordText dataRecordText(const uint8_t *fields, size_t avail, size_t consumed,
                                 uint64_t address, uint8_t decoded, uint32_t dataSum) {
  RecordText r = {};
  r.fields = fields;
  r.avail = avail;
  r.consumed = consumed;
  r.headerRead = 1;
  r.definition = -1;
  r.address = address;
  r.decoded = decoded;
  r.dataSum = dataSum;
  return r;
}

// The observer of a run without checks.
struct NoObserver {};
inline void observeText(NoObserver *, const uint8_t *, size_t) {}
inline void observeStore(NoObserver *, uint64_t, uint32_t, bool) {}
inline void observeRecord(NoObserver *, const RecordText &) {}
inline void observeData(NoObserver *, const uint8_t *, size_t, const uint8_t *, uint64_t, uint8_t,
                        uint32_t) {}

// An observer that says nothing of the text after a record: the reader
// looks for the next mark itself.
template <class Observer> inline size_t observedMark(Observer *, const uint8_t *) {
  return 0;
}

// Two observers as one: each report reaches `first`, then `second`, which
// sees what `first` saw (a store, for both, before it is made).
template <class First, class Second> struct Both {
  First *first;
  Second *second;
};

// What an observer keeps apart while the classic reader reads a run of
// usual records (see above); none by default: each is reported.
template <class Observer> struct UsualRunOf {
  using type = void;
};

// Whether an observer looks at what the reader decoded of a data record
// (`decoded` and `dataSum`): for one that does not, the reader spares the
// checks and the sum.
template <class Observer> constexpr bool WATCHES_DECODING = true;
template <> inline constexpr bool WATCHES_DECODING<NoObserver> = false;
template <class A, class B>
constexpr bool WATCHES_DECODING<Both<A, B>> = WATCHES_DECODING<A> || WATCHES_DECODING<B>;

template <class A, class B>
[[gnu::always_inline]] inline void observeText(Both<A, B> *o, const uint8_t *p, size_t n) {
  observeText(o->first, p, n);
  observeText(o->second, p, n);
}

template <class A, class B>
[[gnu::always_inline]] inline void observeStore(Both<A, B> *o, uint64_t address, uint32_t size,
                                                bool substitution) {
  observeStore(o->first, address, size, substitution);
  observeStore(o->second, address, size, substitution);
}

template <class A, class B>
[[gnu::always_inline]] inline void observeRecord(Both<A, B> *o, const RecordText &r) {
  observeRecord(o->first, r);
  observeRecord(o->second, r);
}

template <class A, class B>
[[gnu::always_inline]] inline void observeData(Both<A, B> *o, const uint8_t *fields, size_t avail,
                                               const uint8_t *header, uint64_t address,
                                               uint8_t decoded, uint32_t dataSum) {
  observeData(o->first, fields, avail, header, address, decoded, dataSum);
  observeData(o->second, fields, avail, header, address, decoded, dataSum);
}

#endif
