// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Strict reading.
//
// The reader reports every byte of a HEX input's text exactly once, in order:
// the text it passes over between records, and each record's fields as far
// as it took them. The checks count lines on the way (a record's line is the
// line of its ":") and judge:
// - a record's fields: its header, then its data (or property name) and
//   checksum, must all be hexadecimal digits on the record's line, and the
//   checksum must be right. The checksum and a record's declared data that the
//   reader did not take lie in the text it passes over next; the checks find
//   them there, in memory still, since the reader keeps READER_LOOKAHEAD
//   characters past each ":".
// - the text outside records: white space only. After a record whose fields
//   are faulty, the rest of its line is passed over.
// - each store, before the reader makes it: whether it overwrites what an
//   earlier record of the input stored. For that the checks keep, for every
//   address the input stored, whether a substitution record stored it and
//   the line of the last store: memory in proportion to the image, not to the
//   input.
// Problems are kept, the first STRICT_LINES_MAX in full, and printed after the
// input's report line.
#include "strict.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

#include "hex.h"

namespace {

// Bits per address, 64 to a word, for one block of addresses. The lines of
// the stores are kept as runs: a run starts at an address whose `head` bit is
// set, holds the line of the store there, and lasts up to the next head or
// the next address not stored. A store that falls on no earlier one only
// starts a run; one that falls on earlier ones also starts a run where it
// ends, for what is left of the run it cut.
template <size_t ADDRESSES> struct Shadow {
  std::array<uint64_t, ADDRESSES / 64> stored;      // the input stored a byte there
  std::array<uint64_t, ADDRESSES / 64> substituted; // and its last store was a field's
  std::array<uint64_t, ADDRESSES / 64> head;        // a run of one line starts there
  std::array<uint32_t, ADDRESSES> line;             // at a head: the line of its store
};
using FlatShadow = Shadow<IMAGE_FLAT_SIZE>;
using PageShadow = Shadow<IMAGE_PAGE_SIZE>;

constexpr size_t PAGE_COUNT = size_t{1} << (32 - IMAGE_PAGE_BITS);

// A pair of hexadecimal digits (first in the low 8 bits): its value with
// PAIR_OK set; any other pair 0. Filled by strictBegin rather than built into
// the binary: 128 KiB of read-only data would be mapped in on every run,
// strict or not.
constexpr uint32_t PAIR_OK = 0x200;
std::array<uint16_t, 0x10000> CHECKED_PAIRS;

void fillCheckedPairs() {
  for (const char *a = HEX_DIGITS; *a != '\0'; ++a)
    for (const char *b = HEX_DIGITS; *b != '\0'; ++b)
      CHECKED_PAIRS[static_cast<size_t>(static_cast<uint8_t>(*a) | static_cast<uint8_t>(*b) << 8)] =
          static_cast<uint16_t>(PAIR_OK | static_cast<uint32_t>(aton(*a) << 4 | aton(*b)));
}

inline uint32_t checkedPair(const uint8_t *p) {
  return CHECKED_PAIRS[p[0] | p[1] << 8];
}

// A problem: its line (0 for the input as a whole) and its text.
struct Problem {
  uint32_t line;
  char text[320];
};

} // namespace

struct StrictInput {
  const Image *image;
  uint64_t offset;                          // of the next character the reader reports
  uint32_t line;                            // the line at `offset`
  uint32_t textLine;                        // the last line that got "text outside a record"
  uint64_t flagFrom;                        // text outside a record is looked for from here
  uint64_t newlineFrom;                     // or from the first line end at or after this
  uint8_t intel;                            // read as standard Intel HEX, not the classic dialect
  uint8_t seenSegment, seenLinear, mixSaid; // Intel HEX address records
  uint64_t segmentBase, linearBase;         // the last 02's base and 04's, once seen
  uint8_t checksumNext; // the text to come starts with a common record's checksum
  uint8_t endSeen;      // a sound end-of-file record came
  uint8_t afterEndSaid; // and the record after it was reported
  // The first overwrite of the record in hand.
  uint8_t overwrite;
  uint64_t overwriteAddress;
  uint32_t overwriteLine;
  // Its store, where it falls on addresses the input stored before: what
  // those held, to be compared with what the store put there.
  uint8_t pending;
  uint8_t pendingSubstitution;
  uint64_t pendingAddress;
  uint32_t pendingCount;
  std::array<uint8_t, 256> earlierKind; // 0 nothing, 1 data, 2 a field
  std::array<uint8_t, 256> earlierByte;
  std::array<uint32_t, 256> earlierLine;
  uint8_t anySubstituted; // some field was stored: substituted bits may be set
  // Where this input stored: the flat block, and the pages above it.
  FlatShadow flat;
  PageShadow **pages;
  uint32_t *allocated;
  uint32_t allocatedCount;
  uint8_t outOfMemory;
  uint32_t problems;
  std::array<Problem, STRICT_LINES_MAX> kept;
};

namespace {

StrictInput strictInput;

// A problem at `line`, formatted from `format`: kept when it is among the
// first STRICT_LINES_MAX, else only counted.
[[gnu::format(printf, 3, 4)]] void problem(StrictInput *s, uint32_t line, const char *format, ...) {
  if (s->problems < STRICT_LINES_MAX) {
    Problem &p = s->kept[s->problems];
    p.line = line;
    va_list args;
    va_start(args, format);
    vsnprintf(p.text, sizeof p.text, format, args);
    va_end(args);
  }
  ++s->problems;
}

// The bits of `bits` from `at` for `count` (> 0) addresses, in whole words.
template <class Bits> bool anyBit(const Bits &bits, size_t at, size_t count) {
  size_t end = at + count - 1;
  size_t first = at / 64, last = end / 64;
  uint64_t head = ~uint64_t{0} << (at % 64), tail = ~uint64_t{0} >> (63 - end % 64);
  if (first == last) return (bits[first] & head & tail) != 0;
  uint64_t any = (bits[first] & head) | (bits[last] & tail);
  for (size_t w = first + 1; w < last; ++w)
    any |= bits[w];
  return any != 0;
}

template <class Bits> void setBits(Bits *bits, size_t at, size_t count, bool set) {
  size_t end = at + count - 1;
  size_t first = at / 64, last = end / 64;
  uint64_t head = ~uint64_t{0} << (at % 64), tail = ~uint64_t{0} >> (63 - end % 64);
  auto apply = [&](size_t w, uint64_t mask) {
    (*bits)[w] = set ? (*bits)[w] | mask : (*bits)[w] & ~mask;
  };
  if (first == last) {
    apply(first, head & tail);
    return;
  }
  apply(first, head);
  for (size_t w = first + 1; w < last; ++w)
    (*bits)[w] = set ? ~uint64_t{0} : 0;
  apply(last, tail);
}

template <class Bits> bool bitAt(const Bits &bits, size_t at) {
  return (bits[at / 64] >> (at % 64) & 1) != 0;
}

// The line of the last store at `at`, which the input stored: the line of
// the run it lies in. Every stored block begins a run at its first address.
template <class S> uint32_t lineAt(const S &shadow, size_t at) {
  size_t w = at / 64;
  uint64_t bits = shadow.head[w] & (~uint64_t{0} >> (63 - at % 64));
  while (bits == 0)
    bits = shadow.head[--w];
  return shadow.line[w * 64 + 63 - static_cast<size_t>(__builtin_clzll(bits))];
}

// One store into one block's shadow: `at` is the offset in the block, and
// `from` the store's first address in the record's store.
template <class S>
void storeInto(StrictInput *s, S *shadow, size_t at, uint32_t from, uint32_t count,
               bool substitution) {
  if (anyBit(shadow->stored, at, count)) {
    // Kept as it was, to be judged once the store is made.
    if (!s->pending) s->earlierKind.fill(0);
    s->pending = 1;
    for (uint32_t i = 0; i < count; ++i) {
      if (!bitAt(shadow->stored, at + i)) continue;
      s->earlierKind[from + i] = bitAt(shadow->substituted, at + i) ? 2 : 1;
      s->earlierByte[from + i] = imageByte(s->image, s->pendingAddress + from + i);
      s->earlierLine[from + i] = lineAt(*shadow, at + i);
    }
  }
  size_t end = at + count;
  bool cuts = end < shadow->line.size() && bitAt(shadow->stored, end) && !bitAt(shadow->head, end);
  uint32_t rest = cuts ? lineAt(*shadow, end) : 0;
  setBits(&shadow->stored, at, count, true);
  if (substitution || s->anySubstituted) setBits(&shadow->substituted, at, count, substitution);
  setBits(&shadow->head, at, count, false);
  setBits(&shadow->head, at, 1, true);
  shadow->line[at] = s->line;
  if (cuts) {
    setBits(&shadow->head, end, 1, true);
    shadow->line[end] = rest;
  }
}

// Judges a store that fell on earlier ones, now that it is made. Data over
// data of the same value, and a field over data, are not overwrites.
void judgeStore(StrictInput *s) {
  s->pending = 0;
  for (uint32_t i = 0; i < s->pendingCount; ++i) {
    uint8_t kind = s->earlierKind[i];
    if (kind == 0) continue;
    uint64_t address = s->pendingAddress + i;
    bool earlierSubstitution = kind == 2;
    if (s->pendingSubstitution
            ? earlierSubstitution
            : earlierSubstitution || imageByte(s->image, address) != s->earlierByte[i]) {
      s->overwrite = 1;
      s->overwriteAddress = address;
      s->overwriteLine = s->earlierLine[i];
      return;
    }
  }
}

PageShadow *pageShadow(StrictInput *s, size_t number) {
  if (s->pages == nullptr) {
    s->pages = static_cast<PageShadow **>(calloc(PAGE_COUNT, sizeof(PageShadow *)));
    s->allocated = static_cast<uint32_t *>(malloc(PAGE_COUNT * sizeof(uint32_t)));
    if (s->pages == nullptr || s->allocated == nullptr) return nullptr;
  }
  if (s->pages[number] == nullptr) {
    auto page = static_cast<PageShadow *>(calloc(1, sizeof(PageShadow)));
    if (page == nullptr) return nullptr;
    s->pages[number] = page;
    s->allocated[s->allocatedCount++] = static_cast<uint32_t>(number);
  }
  return s->pages[number];
}

bool isLineEnd(uint8_t c) {
  return c == '\n' || c == '\r';
}

// The first fault among the `count` field characters from `at`: 1 when a line
// end or the end of the text comes first, 2 for a character that is not a
// hexadecimal digit, 0 for none. `*where` receives its position.
int fieldFault(const RecordText &r, size_t at, size_t count, size_t *where) {
  for (size_t p = at; p < at + count; ++p) {
    *where = p;
    if (p >= r.avail || isLineEnd(r.fields[p])) return 1;
    if (!IS_HEX[r.fields[p]]) return 2;
  }
  return 0;
}

void reportFault(StrictInput *s, uint32_t line, int fault) {
  if (fault == 1)
    problem(s, line, "record ends early");
  else if (fault == 2)
    problem(s, line, "not a hexadecimal digit");
}

// Text outside a record is looked for from the first line end at or after
// the field character `where` of the record whose fields start at `fields`.
void flagFromLineEnd(StrictInput *s, const RecordText &r, uint64_t fields, size_t where) {
  if (where >= r.avail) {
    // The text ends first: nothing follows.
    s->flagFrom = s->newlineFrom = UINT64_MAX;
    return;
  }
  auto end = static_cast<const uint8_t *>(memchr(r.fields + where, '\n', r.avail - where));
  if (end != nullptr) {
    s->flagFrom = fields + static_cast<size_t>(end - r.fields);
    s->newlineFrom = UINT64_MAX;
  } else {
    s->flagFrom = UINT64_MAX;
    s->newlineFrom = fields + r.avail;
  }
}

// Counts the lines in text the reader took or passed over, and reports text
// outside a record in it.
void scanTextSlowly(StrictInput *s, const uint8_t *p, size_t n, uint64_t at) {
  for (size_t i = 0; i < n; ++i, ++at) {
    uint8_t c = p[i];
    if (c == '\n') {
      if (at >= s->newlineFrom) {
        s->flagFrom = at;
        s->newlineFrom = UINT64_MAX;
      }
      ++s->line;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || at < s->flagFrom || s->line == s->textLine) continue;
    s->textLine = s->line;
    problem(s, s->line, "text outside a record");
  }
}

[[gnu::always_inline]] inline void scanText(StrictInput *s, const uint8_t *p, size_t n) {
  // The usual text after a common record: its checksum, already looked at,
  // then the line end.
  if (s->checksumNext) {
    s->checksumNext = 0;
    if ((n == 3 && p[2] == '\n') || (n == 4 && p[2] == '\r' && p[3] == '\n')) {
      s->offset += n;
      ++s->line;
      return;
    }
  }
  uint64_t at = s->offset;
  s->offset += n;
  scanTextSlowly(s, p, n, at);
}

bool allHex(std::string_view text) {
  for (char c : text)
    if (!IS_HEX[static_cast<uint8_t>(c)]) return false;
  return true;
}

// The problems of a record with a sound header that its fields do not show:
// its type, its count and address as Intel HEX has them, its place after the
// end-of-file record, and an overwrite.
void reportPlace(StrictInput *s, uint32_t line, const RecordText &r, bool afterEnd) {
  uint32_t count = r.header[0];
  uint32_t offset = static_cast<uint32_t>(r.header[1] << 8 | r.header[2]);
  int type = r.header[3];
  if (!s->intel) {
    if (type == 5)
      problem(s, line, "record type %02X is not supported (read this input with --format=intel)",
              static_cast<unsigned>(type));
    else if (type > 5)
      problem(s, line, "record type %02X is not supported", static_cast<unsigned>(type));
  } else {
    if (type > 5)
      problem(s, line, "record type %02X is not Intel HEX", static_cast<unsigned>(type));
    if ((type == 2 || type == 4) && count != 2)
      problem(s, line, "address record with count %02X", count);
    if ((type == 2 || type == 4) && count == 2) {
      uint64_t value = static_cast<uint64_t>(pairAt(r.fields + 8) << 8 | pairAt(r.fields + 10));
      if (type == 2) {
        s->seenSegment = 1;
        s->segmentBase = value << 4;
      } else {
        s->seenLinear = 1;
        s->linearBase = value << 16;
      }
    }
    // The reader's base is the last address record's, while objcopy adds the
    // last 02's and the last 04's. The two part only where the base of the
    // type that came earlier is not 0, which objcopy's own files never have.
    if (type == 0 && count != 0 && !s->endSeen && s->seenSegment && s->seenLinear && !s->mixSaid &&
        r.address - offset != s->segmentBase + s->linearBase) {
      s->mixSaid = 1;
      problem(s, line, "mixes segment (02) and linear (04) address records");
    }
    if (type == 0 && offset + count > 0x10000) problem(s, line, "data crosses a 64 KiB boundary");
    if (type == 0 && r.address + count > IMAGE_LIMIT) problem(s, line, "data past 0xFFFFFFFF");
  }
  if (afterEnd) problem(s, line, "record after the end-of-file record");
  if (s->overwrite)
    problem(s, line, "overwrites %04" PRIX64 ", stored at line %u", s->overwriteAddress,
            s->overwriteLine);
}

// The checks of a substitution record with a sound header, after its name.
void checkSubstitution(StrictRun *run, StrictInput *s, uint32_t line, const RecordText &r) {
  uint32_t count = r.header[0];
  uint32_t address = static_cast<uint32_t>(r.header[1] << 8 | r.header[2]);
  int type = r.header[3];
  std::string_view name(reinterpret_cast<const char *>(r.fields + 8), r.nameSize);
  int shownSize = static_cast<int>(name.size());
  if (name.empty()) {
    problem(s, line, "missing property name");
    return;
  }
  if (r.definition < 0) {
    if (type != 3 && count == 2 && address == 0 && name.size() == 6 && allHex(name))
      problem(s, line,
              "extended address record: addresses are 16-bit only (read this input with "
              "--format=intel)");
    else if (type == 3 && count == 4 && address == 0 && name.size() == 10 && allHex(name))
      problem(s, line,
              "start address record is not supported (read this input with --format=intel)");
    else
      problem(s, line, "no definition for %.*s", shownSize, name.data());
    return;
  }
  std::string_view value = run->index->defs[r.definition].value;
  if (type == 2 && value.size() > count)
    problem(s, line, "value of %.*s has %u characters, the field holds %u", shownSize, name.data(),
            static_cast<unsigned>(value.size()), count);
  if (type == 3 && (value.size() != 2 || !allHex(value)))
    problem(s, line, "value of %.*s is not two hexadecimal digits", shownSize, name.data());
  if (type == 4 && (value.size() != 4 || !allHex(value)))
    problem(s, line, "value of %.*s is not four hexadecimal digits", shownSize, name.data());
  if (type == 3 && count != 1) problem(s, line, "count %02X does not fit a byte field", count);
  if (type == 4 && count != 2) problem(s, line, "count %02X does not fit a word field", count);
}

// The strict observer: the reader's reports, with the run they belong to.
struct StrictObserver {
  StrictRun *run;
  StrictInput *input;
};

void storeSlowly(StrictInput *s, uint64_t address, uint32_t count, bool substitution);

// A record whose fields are all digits on its line, with `sum` the sum of
// its bytes, checksum included, and `consumed` the characters the reader
// took: its checksum and its place. Its text holds no line end.
[[gnu::always_inline]] inline void commonRecord(StrictInput *s, uint32_t line, uint64_t fields,
                                                const uint8_t *text, const uint8_t header[4],
                                                uint64_t address, size_t consumed, uint32_t sum) {
  uint32_t count = header[0];
  int type = header[3];
  size_t fieldChars = 8 + 2 * size_t{count} + 2;
  if (sum != 0) {
    uint32_t checksum = pairAt(text + fieldChars - 2);
    problem(s, line, "checksum is %02X, should be %02X", checksum, (checksum - sum) & 0xFF);
  }
  // Its place is looked at only when something may be wrong with it.
  uint32_t unusual = static_cast<uint32_t>(type >= 5) | s->overwrite | s->endSeen | s->intel;
  if (unusual != 0) {
    bool afterEnd = s->endSeen && !s->afterEndSaid;
    s->afterEndSaid = s->afterEndSaid || afterEnd;
    if (type >= 5 || afterEnd || s->overwrite || (s->intel && type != 1)) {
      RecordText r = {};
      r.fields = text; // an address record's value
      memcpy(r.header, header, 4);
      r.address = address;
      reportPlace(s, line, r, afterEnd);
    }
  }
  s->endSeen |= static_cast<uint8_t>(type == 1);
  s->flagFrom = fields + fieldChars;
  s->newlineFrom = UINT64_MAX;
  s->offset += consumed; // all digits: no line end in them
  s->overwrite = 0;
  s->checksumNext = consumed + 2 == fieldChars;
}

// The reports, found by the reader through the observer's type.
void observeText(StrictObserver *o, const uint8_t *p, size_t n) {
  scanText(o->input, p, n);
}

[[gnu::always_inline]] inline void observeStore(StrictObserver *o, uint64_t address, uint32_t count,
                                                bool substitution) {
  StrictInput *s = o->input;
  if (count == 0) return;
  size_t shift = address % 64;
  if (address + count <= IMAGE_FLAT_SIZE && shift + count <= 64) {
    // The usual store: within one word of bits.
    size_t word = static_cast<size_t>(address / 64);
    uint64_t mask = (~uint64_t{0} >> (64 - count)) << shift;
    uint64_t &stored = s->flat.stored[word];
    if ((stored & mask) == 0 && !substitution && !s->anySubstituted) {
      // Nothing stored there: its end cannot lie inside a run.
      stored |= mask;
      s->flat.head[word] |= uint64_t{1} << shift;
      s->flat.line[static_cast<size_t>(address)] = s->line;
      return;
    }
  }
  storeSlowly(s, address, count, substitution);
}

void storeSlowly(StrictInput *s, uint64_t address, uint32_t count, bool substitution) {
  s->pendingAddress = address;
  s->pendingCount = count;
  s->pendingSubstitution = substitution;
  s->anySubstituted |= static_cast<uint8_t>(substitution);
  uint32_t from = 0;
  while (count != 0) {
    if (address < IMAGE_FLAT_SIZE) {
      uint32_t room = static_cast<uint32_t>(IMAGE_FLAT_SIZE - address);
      uint32_t n = count < room ? count : room;
      storeInto(s, &s->flat, static_cast<size_t>(address), from, n, substitution);
      address += n;
      from += n;
      count -= n;
      continue;
    }
    size_t number = static_cast<size_t>(address >> IMAGE_PAGE_BITS);
    size_t at = static_cast<size_t>(address & (IMAGE_PAGE_SIZE - 1));
    uint32_t room = static_cast<uint32_t>(IMAGE_PAGE_SIZE - at);
    uint32_t n = count < room ? count : room;
    PageShadow *page = pageShadow(s, number);
    if (page == nullptr)
      s->outOfMemory = 1;
    else
      storeInto(s, page, at, from, n, substitution);
    address += n;
    from += n;
    count -= n;
  }
}

// A record that is not the common kind, field by field.
[[gnu::noinline]] void checkRecord(StrictRun *run, StrictInput *s, const RecordText &r,
                                   uint64_t fields, uint32_t line) {
  uint32_t count = r.header[0];
  int type = r.header[3];
  size_t fieldChars = 8 + 2 * size_t{count} + 2;
  bool substitution = !s->intel && type >= 2 && type <= 4;
  size_t where = 0;
  int fault = fieldFault(r, 0, 8, &where);
  bool sound = fault == 0;
  if (!sound) reportFault(s, line, fault);
  if (r.headerRead) {
    bool afterEnd = sound && s->endSeen && !s->afterEndSaid;
    s->afterEndSaid = s->afterEndSaid || afterEnd;
    s->endSeen = s->endSeen || (sound && type == 1);
    if (substitution) {
      if (r.definition >= 0 && static_cast<uint32_t>(r.definition) < run->defsize)
        run->used[static_cast<size_t>(r.definition)] = 1;
      if (sound) {
        reportPlace(s, line, r, afterEnd);
        checkSubstitution(run, s, line, r);
        // The character that ends the name is text outside the record.
        s->flagFrom = fields + 8 + r.nameSize;
        s->newlineFrom = UINT64_MAX;
      }
    } else {
      if (sound) {
        fault = fieldFault(r, 8, fieldChars - 8, &where);
        if (fault == 0) {
          // Every field a digit, but not the record's own in memory: only
          // a record cut at the end of the input gets here, with a fault.
          where = fieldChars;
        }
        reportFault(s, line, fault);
        reportPlace(s, line, r, afterEnd);
      }
    }
  }
  if (!sound || (!substitution && r.headerRead)) flagFromLineEnd(s, r, fields, where);
  if (!r.headerRead) s->flagFrom = s->newlineFrom = UINT64_MAX;
  // What the reader took is passed over, whatever it was.
  uint64_t taken = fields + r.consumed;
  if (!(substitution && sound) && s->flagFrom != UINT64_MAX && s->flagFrom < taken)
    s->flagFrom = taken;
  s->checksumNext = 0;
  scanText(s, r.fields, r.consumed);
  s->overwrite = 0;
}

[[gnu::always_inline]] inline void observeRecord(StrictObserver *o, const RecordText &r) {
  StrictInput *s = o->input;
  if (s->pending) judgeStore(s);
  ++s->offset; // the ":"
  uint64_t fields = s->offset;
  uint32_t line = s->line;
  uint32_t count = r.header[0];
  int type = r.header[3];
  size_t fieldChars = 8 + 2 * size_t{count} + 2; // header, data, checksum
  uint32_t sum;
  bool substitution = !s->intel && type >= 2 && type <= 4;
  if (!substitution && r.headerRead && r.avail >= fieldChars &&
      hexPairsSum(r.fields, fieldChars, &sum)) {
    commonRecord(s, line, fields, r.fields, r.header, r.address, r.consumed, sum);
    return;
  }
  checkRecord(o->run, s, r, fields, line);
}

// The usual data record: judged here when every field is a digit, else
// field by field as any other record is.
[[gnu::always_inline]] inline void observeData(StrictObserver *o, const uint8_t *f, size_t avail,
                                               const uint8_t header[4], uint64_t address,
                                               uint8_t decoded, uint32_t dataSum) {
  StrictInput *s = o->input;
  uint32_t count = header[0];
  size_t fieldChars = 8 + 2 * size_t{count} + 2;
  if (!s->pending && decoded) {
    uint32_t h0 = checkedPair(f), h1 = checkedPair(f + 2), h2 = checkedPair(f + 4);
    uint32_t h3 = checkedPair(f + 6), checksum = checkedPair(f + fieldChars - 2);
    if ((h0 & h1 & h2 & h3 & checksum & PAIR_OK) != 0) {
      uint32_t sum = (dataSum + h0 + h1 + h2 + h3 + checksum) & 0xFF;
      ++s->offset; // the ":"
      commonRecord(s, s->line, s->offset, f, header, address, fieldChars - 2, sum);
      return;
    }
  }
  RecordText r = {};
  r.fields = f;
  r.avail = avail;
  r.consumed = fieldChars - 2;
  memcpy(r.header, header, 4);
  r.headerRead = 1;
  r.definition = -1;
  r.address = address;
  r.decoded = decoded;
  r.dataSum = dataSum;
  observeRecord(o, r);
}

// Clears what the input just read stored: its stores lie within its image's
// stretch, or two past its end (see imageRelease).
void endInput(StrictInput *s) {
  const Image *image = s->image;
  if (image->start < IMAGE_FLAT_SIZE && image->end + 2 > image->start) {
    uint64_t low = image->start;
    uint64_t high = image->end + 2 < IMAGE_FLAT_SIZE ? image->end + 2 : IMAGE_FLAT_SIZE;
    setBits(&s->flat.stored, static_cast<size_t>(low), static_cast<size_t>(high - low), false);
    setBits(&s->flat.substituted, static_cast<size_t>(low), static_cast<size_t>(high - low), false);
    setBits(&s->flat.head, static_cast<size_t>(low), static_cast<size_t>(high - low), false);
  }
  for (uint32_t i = 0; i < s->allocatedCount; ++i) {
    free(s->pages[s->allocated[i]]);
    s->pages[s->allocated[i]] = nullptr;
  }
  s->allocatedCount = 0;
}

void beginInput(StrictInput *s, const Image *image) {
  s->image = image;
  s->offset = 0;
  s->line = 1;
  s->textLine = 0;
  s->flagFrom = 0;
  s->newlineFrom = UINT64_MAX;
  s->endSeen = s->afterEndSaid = 0;
  s->seenSegment = s->seenLinear = s->mixSaid = 0;
  s->checksumNext = 0;
  s->overwrite = 0;
  s->pending = 0;
  s->anySubstituted = 0;
  s->outOfMemory = 0;
  s->problems = 0;
}

} // namespace

ReadEnd strictReadHex(StrictRun *run, StrictInput **input, InFile *in, const ReadSettings *settings,
                      Image *image, StoredCount *count) {
  StrictInput *s = &strictInput;
  beginInput(s, image);
  s->intel = settings->dialect == Dialect::Intel;
  StrictObserver observer = {run, s};
  ReadEnd end;
  if (count != nullptr) {
    MapObserver<StrictObserver> counting = {count, &observer};
    end = readHex(in, settings, image, &counting);
  } else {
    end = readHex(in, settings, image, &observer);
  }
  endInput(s);
  *input = s->outOfMemory ? nullptr : s;
  return end;
}

void strictReport(StrictRun *run, StrictInput *s, const char *name, bool lineOpen) {
  if (!s->endSeen) problem(s, 0, "no end-of-file record");
  if (s->problems == 0) return;
  if (lineOpen) fputs("\n", stdout);
  uint32_t shown = s->problems < STRICT_LINES_MAX ? s->problems : STRICT_LINES_MAX;
  for (uint32_t i = 0; i < shown; ++i) {
    const Problem &p = s->kept[i];
    if (p.line != 0)
      printf("%s:%u: %s\n", name, p.line, p.text);
    else
      printf("%s: %s\n", name, p.text);
  }
  if (s->problems > STRICT_LINES_MAX)
    printf("%s: %u more problems\n", name, s->problems - STRICT_LINES_MAX);
  run->failed = 1;
}

void strictBegin(StrictRun *run, const DefinitionIndex *index, uint32_t defsize) {
  if (CHECKED_PAIRS['0' | '0' << 8] == 0) fillCheckedPairs();
  *run = StrictRun{};
  run->index = index;
  run->defsize = defsize < DEFINITIONS_MAX ? defsize : DEFINITIONS_MAX;
}

bool strictSniffRaw(RawSniff *sniff, const uint8_t *bytes, size_t size) {
  for (size_t i = 0; i < size && !sniff->decided; ++i) {
    uint8_t c = bytes[i];
    if (sniff->digits < 0) {
      if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
      sniff->decided = c != ':';
      sniff->digits = 0;
    } else if (!IS_HEX[c]) {
      sniff->decided = 1;
    } else if (++sniff->digits == 8) {
      sniff->decided = 1;
      sniff->readsAsIhx = 1;
    }
  }
  return sniff->decided;
}

int strictRawStart(OutFile *out, int fd, int64_t *copied, bool *readsAsIhx) {
  *copied = 0;
  RawSniff sniff = {-1, 0, 0};
  uint8_t block[4096];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    *readsAsIhx = sniff.readsAsIhx;
    if (n < 0) return 2;
    if (n == 0) return 0;
    if (outWrite(out, block, static_cast<size_t>(n)) != 0) return 1;
    *copied += n;
    if (strictSniffRaw(&sniff, block, static_cast<size_t>(n))) {
      *readsAsIhx = sniff.readsAsIhx;
      return 0;
    }
  }
}

void strictReportRaw(StrictRun *run, const char *name, bool readsAsIhx) {
  if (!readsAsIhx) return;
  printf("%s: ", name);
  fputs("reads as Intel HEX but is copied raw (read it with --format=intel or --format=ihx)\n",
        stdout);
  run->failed = 1;
}

namespace {

// One to eight hexadecimal digits after an optional 0x, below 80000000.
bool isSize(const char *text) {
  uint32_t size;
  return scanStrictHex(text, 8, &size) && size <= STRICT_SIZE_MAX;
}

bool isName(std::string_view name) {
  if (name.empty() || name.size() > NAME_MAX_CHARS) return false;
  for (char c : name)
    if (!IS_NAME_CHAR[static_cast<uint8_t>(c)]) return false;
  return true;
}

} // namespace

int strictCheckOptions(const SizeOption *sizes, uint32_t sizeCount, const DefinitionIndex *index,
                       uint32_t defsize) {
  int found = 0;
  uint32_t k = 0;
  for (uint32_t d = 0; d <= defsize; ++d) {
    for (; k < sizeCount && sizes[k].defsBefore <= d; ++k) {
      if (isSize(sizes[k].text)) continue;
      printf("-b %s: not a size\n", sizes[k].text);
      found = 1;
    }
    if (d == defsize) break;
    const ConvertDefinition &def = index->defs[d];
    // The option's value as given: the name, "=" and the value.
    int shown = static_cast<int>(def.value.data() + def.value.size() - def.name.data());
    if (!isName(def.name)) {
      printf("-d %.*s: not a property name\n", shown, def.name.data());
      found = 1;
    } else if (findDefinition(index, def.name) != static_cast<int32_t>(d)) {
      printf("-d %.*s: defined again\n", shown, def.name.data());
      found = 1;
    }
  }
  return found;
}

void strictCheckUnused(StrictRun *run, const ConvertDefinition *defs) {
  for (uint32_t d = 0; d < run->defsize; ++d) {
    if (run->used[d]) continue;
    printf("definition %.*s is not used\n", static_cast<int>(defs[d].name.size()),
           defs[d].name.data());
    run->failed = 1;
  }
}

void strictCheckLength(StrictRun *run, int64_t written, int32_t size) {
  if (size <= 0 || written <= size) return;
  printf("output holds 0x%" PRIx64 " bytes, more than -b 0x%x\n", static_cast<uint64_t>(written),
         static_cast<unsigned>(size));
  run->failed = 1;
}
