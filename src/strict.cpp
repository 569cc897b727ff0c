// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Strict reading.
//
// The checker walks the bytes that the reader has just read, once, and
// follows the reader exactly: it finds the same ":" marks, reads count,
// address and type the same way, takes the same characters as data or as a
// property name, and stores into a shadow of the image what the reader
// stored. Where the reader guesses, the checker reports. Lines are counted on
// the way; a record's line is the line of its ":".
//
// A record's text is checked against its line: its fields must all be there
// before the line ends and be hexadecimal digits, and a record of a type other
// than 2, 3 and 4 ends after its checksum. The reader reads on across a line
// end where a record is cut short; the checker reports the record and passes
// over what the reader took with it, up to the end of that line at least.
//
// The shadow holds, for each address, whether this input stored there, whether
// a substitution record made that last store, and the byte stored; it is
// cleared for each input, only as far as the last one stored. The line of the
// store is looked up only when an overwrite is reported: every store is
// logged, and the log read back from its end.
#include "strict.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ihxreader.h"

namespace {

constexpr std::array<bool, 256> IS_HEX = [] {
  std::array<bool, 256> t{};
  for (const char *c = "0123456789ABCDEFabcdef"; *c != '\0'; ++c)
    t[static_cast<uint8_t>(*c)] = true;
  return t;
}();

// A pair of hexadecimal digits (first in the low 8 bits): its value with bit 9
// set; any other pair 0. And-ing the entries of a record tells whether all
// its characters were digits. Filled by strictBegin rather than built into
// the binary: 128 KiB of read-only data beside the reader's tables would be
// mapped in with them on every run, strict or not.
constexpr uint16_t PAIR_OK = 0x200;
std::array<uint16_t, 0x10000> DIGIT_PAIRS;

void fillDigitPairs() {
  constexpr char DIGITS[] = "0123456789ABCDEFabcdef";
  for (const char *a = DIGITS; *a != '\0'; ++a)
    for (const char *b = DIGITS; *b != '\0'; ++b)
      DIGIT_PAIRS[static_cast<size_t>(static_cast<uint8_t>(*a) | static_cast<uint8_t>(*b) << 8)] =
          static_cast<uint16_t>(PAIR_OK | aton(*a) << 4 | aton(*b));
}

inline uint16_t digitPair(const uint8_t *p) {
  return DIGIT_PAIRS[p[0] | p[1] << 8];
}

bool isLineEnd(uint8_t c) {
  return c == '\n' || c == '\r';
}

// Bits per address, 64 to a word.
constexpr size_t SHADOW_WORDS = (IMAGE_SIZE + 63) / 64;
using Bits = std::array<uint64_t, SHADOW_WORDS>;

// What this input stored, address by address.
struct Shadow {
  Bits stored;      // a byte was stored there
  Bits substituted; // and the last store was a substitution record's
  std::array<uint8_t, IMAGE_SIZE> value;
  uint32_t storedWords;      // words of `stored` below this may have bits set
  uint32_t substitutedWords; // and of `substituted`
};

Shadow shadow;

// A range of bits [at, at + count), count > 0: the words it touches, and the
// masks of its first and last word.
struct BitRange {
  size_t first;
  size_t last;
  uint64_t head;
  uint64_t tail;
};

inline BitRange bitRange(size_t at, size_t count) {
  size_t end = at + count - 1;
  return {at / 64, end / 64, ~uint64_t{0} << (at % 64), ~uint64_t{0} >> (63 - end % 64)};
}

// Whether any bit of [at, at + count) is set.
inline bool anyBit(const Bits &bits, size_t at, size_t count) {
  if (count == 0) return false;
  BitRange r = bitRange(at, count);
  if (r.first == r.last) return (bits[r.first] & r.head & r.tail) != 0;
  uint64_t any = (bits[r.first] & r.head) | (bits[r.last] & r.tail);
  for (size_t w = r.first + 1; w < r.last; ++w)
    any |= bits[w];
  return any != 0;
}

// Sets the bits [at, at + count), and raises `*words` to cover them.
inline void setBits(Bits *bits, uint32_t *words, size_t at, size_t count) {
  if (count == 0) return;
  BitRange r = bitRange(at, count);
  if (r.first == r.last) {
    (*bits)[r.first] |= r.head & r.tail;
  } else {
    (*bits)[r.first] |= r.head;
    for (size_t w = r.first + 1; w < r.last; ++w)
      (*bits)[w] = ~uint64_t{0};
    (*bits)[r.last] |= r.tail;
  }
  if (r.last >= *words) *words = static_cast<uint32_t>(r.last + 1);
}

// Clears the bits [at, at + count).
inline void clearBits(Bits *bits, size_t at, size_t count) {
  if (count == 0) return;
  BitRange r = bitRange(at, count);
  if (r.first == r.last) {
    (*bits)[r.first] &= ~(r.head & r.tail);
  } else {
    (*bits)[r.first] &= ~r.head;
    for (size_t w = r.first + 1; w < r.last; ++w)
      (*bits)[w] = 0;
    (*bits)[r.last] &= ~r.tail;
  }
}

inline bool bit(const Bits &bits, size_t at) {
  return (bits[at / 64] >> (at % 64) & 1) != 0;
}

// One store of a record, in the order of the records.
struct Store {
  uint32_t line;
  uint16_t address;
  uint16_t count;
};

// The stores of the input being checked: room for one per ':' that can
// start a record, reserved before the walk.
struct StoreLog {
  Store *data;
  size_t size;
  size_t cap;
};

StoreLog storeLog;

// Makes room for the stores of a text of `size` bytes: each record that
// stores takes its ':' and 8 header characters at least. Returns false when
// memory ran out.
bool reserveStores(size_t size) {
  storeLog.size = 0;
  size_t need = size / 9 + 2;
  if (storeLog.cap >= need) return true;
  // The stores of earlier inputs need not be kept.
  free(storeLog.data);
  storeLog.data = static_cast<Store *>(malloc(need * sizeof(Store)));
  storeLog.cap = storeLog.data != nullptr ? need : 0;
  return storeLog.data != nullptr;
}

void logStore(uint32_t line, uint32_t address, uint32_t count) {
  if (storeLog.size < storeLog.cap)
    storeLog.data[storeLog.size++] = {line, static_cast<uint16_t>(address),
                                      static_cast<uint16_t>(count)};
}

// The line of the last store at `address` among the first `before` logged.
uint32_t storedLine(uint32_t address, size_t before) {
  for (size_t k = before; k-- > 0;) {
    const Store &s = storeLog.data[k];
    if (address >= s.address && address - s.address < s.count) return s.line;
  }
  return 0;
}

// The problems of one input: the first STRICT_LINES_MAX are printed, the rest
// counted.
struct Report {
  const char *name;
  uint32_t count;
  bool lineOpen;
};

// Starts a problem line at `line` (0: the input as a whole). Returns false
// when the line is past the cap and must not be printed.
bool problem(Report *r, uint32_t line) {
  if (r->count++ >= STRICT_LINES_MAX) return false;
  if (r->lineOpen) {
    fputs("\n", stdout);
    r->lineOpen = false;
  }
  if (line != 0)
    printf("%s:%u: ", r->name, line);
  else
    printf("%s: ", r->name);
  return true;
}

void finish(StrictRun *run, const Report *r) {
  if (r->count > STRICT_LINES_MAX)
    printf("%s: %u more problems\n", r->name, r->count - STRICT_LINES_MAX);
  if (r->count != 0) run->failed = 1;
}

// The walk over one input's text.
struct Walk {
  const uint8_t *s;
  size_t n;
  size_t counted;    // lines are counted up to here
  uint32_t line;     // the line at `counted`
  uint32_t textLine; // the last line that got "text outside a record"
  Report report;
};

void countLines(Walk *w, size_t to) {
  for (; w->counted < to; ++w->counted)
    if (w->s[w->counted] == '\n') ++w->line;
}

// From `from`, finds the next ':' at or after `markFrom` (where the reader
// looks for its next record) and reports text outside a record at or after
// `flagFrom`. Returns the mark's position, or the text's size.
size_t scanGap(Walk *w, size_t from, size_t markFrom, size_t flagFrom) {
  countLines(w, from);
  for (size_t p = from; p < w->n; ++p) {
    uint8_t c = w->s[p];
    if (c == '\n') {
      ++w->line;
      continue;
    }
    if (c == ':' && p >= markFrom) {
      w->counted = p;
      return p;
    }
    if (c == ' ' || c == '\t' || c == '\r' || p < flagFrom || w->line == w->textLine) continue;
    w->textLine = w->line;
    if (problem(&w->report, w->line)) fputs("text outside a record\n", stdout);
  }
  w->counted = w->n;
  return w->n;
}

// The first fault among the `count` field characters from `at`: 1 when a line
// end or the end of the text comes first, 2 for a character that is not a
// hexadecimal digit, 0 for none. `*where` receives its position.
int fieldFault(const Walk *w, size_t at, size_t count, size_t *where) {
  for (size_t p = at; p < at + count; ++p) {
    *where = p;
    if (p >= w->n || isLineEnd(w->s[p])) return 1;
    if (!IS_HEX[w->s[p]]) return 2;
  }
  return 0;
}

void reportFault(Walk *w, uint32_t line, int fault) {
  if (!problem(&w->report, line)) return;
  if (fault == 1)
    fputs("record ends early\n", stdout);
  else
    fputs("not a hexadecimal digit\n", stdout);
}

// Just past the end of the line that holds position `at`.
size_t lineEndAfter(const Walk *w, size_t at) {
  if (at >= w->n) return w->n;
  auto end = static_cast<const uint8_t *>(memchr(w->s + at, '\n', w->n - at));
  return end != nullptr ? static_cast<size_t>(end - w->s) : w->n;
}

// A byte as the reader's byte-wise path reads it: -1 at the end of the text,
// and a missing low digit counts as 0.
int readerByte(const Walk *w, size_t *r) {
  if (*r >= w->n) return -1;
  int high = aton(w->s[(*r)++]);
  int low = *r < w->n ? aton(w->s[(*r)++]) : 0;
  return high * 16 + low;
}

// The first address of a record's stores that overwrites an earlier store of
// this input, and the stores logged before the record's: the line of the
// earlier store is looked up only when the problem is printed.
struct Overwrite {
  bool found;
  uint32_t address;
  size_t before;
};

// Stores `count` bytes at `address` into the shadow for the record at `line`.
// Data over data of the same value, and a substitution over data, are not
// overwrites.
void store(uint32_t address, const uint8_t *bytes, uint32_t count, uint32_t line, bool substitution,
           Overwrite *over) {
  uint8_t *values = shadow.value.data() + address;
  if (!over->found && anyBit(shadow.stored, address, count)) {
    for (uint32_t i = 0; i < count; ++i) {
      if (!bit(shadow.stored, address + i)) continue;
      bool earlierSubstitution = bit(shadow.substituted, address + i);
      if (substitution ? earlierSubstitution : earlierSubstitution || values[i] != bytes[i]) {
        *over = {true, address + i, storeLog.size};
        break;
      }
    }
  }
  setBits(&shadow.stored, &shadow.storedWords, address, count);
  if (substitution)
    setBits(&shadow.substituted, &shadow.substitutedWords, address, count);
  else if (address / 64 < shadow.substitutedWords)
    clearBits(&shadow.substituted, address, count);
  memcpy(values, bytes, count);
  if (count != 0) logStore(line, address, count);
}

// Decodes `count` pairs of digits at `p` into `values`. Returns whether all
// were digits, and adds the bytes to `*sum`. Eight pairs at a time on SSE2.
bool decodePairs(const uint8_t *p, size_t count, uint8_t *values, uint32_t *sum) {
  size_t i = 0;
  uint32_t total = 0;
  uint16_t ok = PAIR_OK;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i good = _mm_set1_epi8(-1);
  __m128i acc = zero;
  for (; i + 8 <= count; i += 8) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2 * i));
    __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    __m128i l = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(l, _mm_set1_epi8(5)), l);
    good = _mm_and_si128(good, _mm_or_si128(digit, letter));
    __m128i nibble = _mm_add_epi8(_mm_and_si128(c, _mm_set1_epi8(0x0F)),
                                  _mm_and_si128(letter, _mm_set1_epi8(9)));
    // 16-bit lanes, the pair's first character in the low byte.
    __m128i v = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(nibble, _mm_set1_epi16(0xFF)), 4),
                             _mm_srli_epi16(nibble, 8));
    __m128i bytes = _mm_packus_epi16(v, zero);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(values + i), bytes);
    acc = _mm_add_epi64(acc, _mm_sad_epu8(bytes, zero));
  }
  if (_mm_movemask_epi8(good) != 0xFFFF) ok = 0;
  total = static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
#endif
  for (; i < count; ++i) {
    uint16_t v = digitPair(p + 2 * i);
    ok &= v;
    total += v;
    values[i] = static_cast<uint8_t>(v);
  }
  *sum += total;
  return ok != 0;
}

// The common record, whose fields start at `f` on `line`: type 0, sound
// header, all of its data and checksum on its line, storing where this input
// has not stored yet. Returns the position just past its checksum, or 0,
// having stored nothing, when the record is not that kind; the caller then
// takes the general path.
size_t commonRecord(Walk *w, size_t f, uint32_t line) {
  if (w->n - f < 10) return 0;
  const uint8_t *p = w->s + f;
  uint16_t c = digitPair(p), high = digitPair(p + 2), low = digitPair(p + 4);
  uint16_t t = digitPair(p + 6);
  uint32_t count = c & 0xFFu;
  if ((c & high & low & t) == 0 || (t & 0xFF) != 0 || w->n - f - 8 < 2 * count + 2) return 0;
  uint32_t address = (high & 0xFFu) << 8 | (low & 0xFFu);
  // The bits of the record's bytes, when they lie in one word.
  size_t word = address / 64;
  size_t shift = address % 64;
  bool oneWord = count != 0 && shift + count <= 64;
  uint64_t mask = oneWord ? (~uint64_t{0} >> (64 - count)) << shift : 0;
  if (oneWord ? (shadow.stored[word] & mask) != 0 : anyBit(shadow.stored, address, count)) return 0;
  uint32_t sum = count + (high & 0xFFu) + (low & 0xFFu);
  bool digits = decodePairs(p + 8, count, shadow.value.data() + address, &sum);
  uint16_t checksum = digitPair(p + 8 + 2 * size_t{count});
  if (!digits || checksum == 0) return 0;
  // Nothing was stored here, so no byte is marked substituted.
  if (oneWord) {
    shadow.stored[word] |= mask;
    if (word >= shadow.storedWords) shadow.storedWords = static_cast<uint32_t>(word + 1);
  } else {
    setBits(&shadow.stored, &shadow.storedWords, address, count);
  }
  if (count != 0) logStore(line, address, count);
  uint32_t should = (0x100 - (sum & 0xFF)) & 0xFF;
  if ((checksum & 0xFFu) != should && problem(&w->report, line))
    printf("checksum is %02X, should be %02X\n", checksum & 0xFFu, should);
  return f + 10 + 2 * size_t{count};
}

// The problems of a record with a sound header that its fields do not show:
// its type, its place after the end-of-file record, and an overwrite.
void reportPlace(Walk *w, uint32_t line, int type, bool afterEnd, const Overwrite &over) {
  if (type >= 5 && problem(&w->report, line))
    printf("record type %02X is not supported\n", static_cast<unsigned>(type));
  if (afterEnd && problem(&w->report, line)) fputs("record after the end-of-file record\n", stdout);
  if (over.found && problem(&w->report, line))
    printf("overwrites %04X, stored at line %u\n", over.address,
           storedLine(over.address, over.before));
}

bool allHex(std::string_view text) {
  for (char c : text)
    if (!IS_HEX[static_cast<uint8_t>(c)]) return false;
  return true;
}

// The checks of a substitution record with a sound header, after its name.
void checkSubstitution(Walk *w, uint32_t line, const uint8_t header[4], std::string_view name,
                       const ConvertDefinition *def) {
  uint32_t count = header[0];
  uint32_t address = static_cast<uint32_t>(header[1] << 8 | header[2]);
  int type = header[3];
  int shownSize = static_cast<int>(name.size());
  if (name.empty()) {
    if (problem(&w->report, line)) fputs("missing property name\n", stdout);
    return;
  }
  if (def == nullptr) {
    if (type != 3 && count == 2 && address == 0 && name.size() == 6 && allHex(name)) {
      if (problem(&w->report, line))
        fputs("extended address record: addresses are 16-bit only\n", stdout);
    } else if (type == 3 && count == 4 && address == 0 && name.size() == 10 && allHex(name)) {
      if (problem(&w->report, line)) fputs("start address record is not supported\n", stdout);
    } else if (problem(&w->report, line)) {
      printf("no definition for %.*s\n", shownSize, name.data());
    }
    return;
  }
  std::string_view value = def->value;
  if (type == 2 && value.size() > count && problem(&w->report, line))
    printf("value of %.*s has %u characters, the field holds %u\n", shownSize, name.data(),
           static_cast<unsigned>(value.size()), count);
  if (type == 3 && (value.size() != 2 || !allHex(value)) && problem(&w->report, line))
    printf("value of %.*s is not two hexadecimal digits\n", shownSize, name.data());
  if (type == 4 && (value.size() != 4 || !allHex(value)) && problem(&w->report, line))
    printf("value of %.*s is not four hexadecimal digits\n", shownSize, name.data());
  if (type == 3 && count != 1 && problem(&w->report, line))
    printf("count %02X does not fit a byte field\n", count);
  if (type == 4 && count != 2 && problem(&w->report, line))
    printf("count %02X does not fit a word field\n", count);
}

} // namespace

void strictBegin(StrictRun *run, const DefinitionIndex *index, uint32_t defsize) {
  if (DIGIT_PAIRS['0' | '0' << 8] == 0) fillDigitPairs();
  *run = StrictRun{};
  run->index = index;
  run->defsize = defsize < DEFINITIONS_MAX ? defsize : DEFINITIONS_MAX;
}

int strictCheckIhx(StrictRun *run, const char *name, const uint8_t *text, size_t size,
                   bool lineOpen) {
  std::fill_n(shadow.stored.begin(), shadow.storedWords, 0);
  std::fill_n(shadow.substituted.begin(), shadow.substitutedWords, 0);
  shadow.storedWords = shadow.substitutedWords = 0;
  if (!reserveStores(size)) return 1;
  Walk w = {text, size, 0, 1, 0, {name, 0, lineOpen}};
  bool endSeen = false;      // a type 1 record came
  bool afterEndSaid = false; // and the record after it was reported
  size_t markFrom = 0, flagFrom = 0, from = 0;
  uint8_t bytes[256];
  for (;;) {
    size_t mark;
    if (w.counted == from && from >= markFrom && from + 1 < size && text[from] == '\n' &&
        text[from + 1] == ':') {
      // The usual gap: the line end, then the next record.
      ++w.line;
      mark = w.counted = from + 1;
    } else {
      mark = scanGap(&w, from, markFrom, flagFrom);
    }
    if (mark == size) break;
    uint32_t line = w.line;
    size_t f = mark + 1; // the record's fields
    size_t r = f;        // how far the reader has read

    if (!(endSeen && !afterEndSaid)) {
      // The common record, and those that follow it on the next lines (the
      // line end LF or CR LF).
      size_t end = 0;
      uint32_t endLine = line;
      for (size_t at = f, next; (next = commonRecord(&w, at, line)) != 0; ++line) {
        end = next;
        endLine = line;
        if (end + 1 < size && text[end] == '\n' && text[end + 1] == ':')
          at = end + 2;
        else if (end + 2 < size && text[end] == '\r' && text[end + 1] == '\n' &&
                 text[end + 2] == ':')
          at = end + 3;
        else
          break;
      }
      if (end != 0) {
        w.line = endLine;
        markFrom = end - 2;
        from = flagFrom = end;
        w.counted = from; // no line end in between
        continue;
      }
    }

    // Count, address and type, as the reader takes them.
    uint8_t header[4];
    bool cut = false;
    if (size - f >= 8) {
      for (int k = 0; k < 4; ++k)
        header[k] = static_cast<uint8_t>(aton(text[f + 2 * k]) << 4 | aton(text[f + 2 * k + 1]));
      r = f + 8;
    } else {
      for (int k = 0; k < 4 && !cut; ++k) {
        int b = readerByte(&w, &r);
        cut = b < 0;
        header[k] = static_cast<uint8_t>(b);
      }
    }
    size_t where = 0;
    int fault = fieldFault(&w, f, 8, &where);
    bool sound = fault == 0;
    bool clean = sound; // and so are the rest of its fields
    if (!sound) reportFault(&w, line, fault);
    if (cut) break; // the text ended: the reader stops here

    uint32_t count = header[0];
    uint32_t address = static_cast<uint32_t>(header[1] << 8 | header[2]);
    int type = header[3];
    bool afterEnd = sound && endSeen && !afterEndSaid;
    afterEndSaid = afterEndSaid || afterEnd;
    endSeen = endSeen || (sound && type == 1);

    Overwrite over = {false, 0, 0};
    // What the checker passes over before looking for text outside a record.
    size_t textEnd = f + 8;
    if (type >= 2 && type <= 4) {
      size_t nameEnd = r;
      while (nameEnd < size && nameEnd - r < NAME_MAX_CHARS && IS_NAME_CHAR[text[nameEnd]])
        ++nameEnd;
      std::string_view name(reinterpret_cast<const char *>(text + r), nameEnd - r);
      // The character that ends a name is taken by the reader, unless the
      // name has its full length.
      r = nameEnd < size && nameEnd - r < NAME_MAX_CHARS ? nameEnd + 1 : nameEnd;
      textEnd = nameEnd;
      int32_t found = findDefinition(run->index, name);
      const ConvertDefinition *def = nullptr;
      if (found >= 0) {
        def = &run->index->defs[found];
        if (static_cast<uint32_t>(found) < run->defsize) run->used[static_cast<size_t>(found)] = 1;
        uint32_t stored = fillField(bytes, type, count, def->value);
        store(address, bytes, stored, line, true, &over);
      }
      if (sound) {
        reportPlace(&w, line, type, afterEnd, over);
        checkSubstitution(&w, line, header, name, def);
      }
    } else {
      bool data = type == 0;
      size_t fields = 2 * size_t{count} + 2; // data and checksum
      bool whole = sound && size - (f + 8) >= fields;
      uint16_t ok = PAIR_OK;
      uint32_t sum = 0;
      uint16_t checksum = 0;
      if (whole) {
        const uint8_t *p = text + f + 8;
        for (uint32_t i = 0; i < count; ++i) {
          uint16_t v = digitPair(p + 2 * i);
          ok &= v;
          sum += v;
          bytes[i] = static_cast<uint8_t>(v);
        }
        checksum = digitPair(p + 2 * count);
        ok &= checksum;
      }
      if (whole && ok != 0) {
        // Every field character a digit, on this line: the reader read
        // exactly these bytes.
        if (data) {
          store(address, bytes, count, line, false, &over);
          r = f + 8 + 2 * size_t{count};
        }
        textEnd = f + 8 + fields;
        uint32_t total = (sum + header[0] + header[1] + header[2] + header[3]) & 0xFF;
        uint32_t should = (0x100 - total) & 0xFF;
        if ((checksum & 0xFF) != should && problem(&w.report, line))
          printf("checksum is %02X, should be %02X\n", checksum & 0xFFu, should);
      } else {
        clean = false;
        if (data) {
          // The reader's byte-wise path, which the text may end inside.
          uint32_t stored = 0;
          for (; stored < count; ++stored) {
            int b = readerByte(&w, &r);
            if (b < 0) {
              cut = true;
              break;
            }
            bytes[stored] = static_cast<uint8_t>(b);
          }
          store(address, bytes, stored, line, false, &over);
        }
        if (sound) {
          fault = fieldFault(&w, f + 8, fields, &where);
          reportFault(&w, line, fault);
        }
        textEnd = lineEndAfter(&w, where);
      }
      if (sound) reportPlace(&w, line, type, afterEnd, over);
      if (cut) break;
    }
    if (!sound) textEnd = lineEndAfter(&w, where);
    // The reader looks for its next ":" from where it stopped reading.
    markFrom = r;
    flagFrom = textEnd > r ? textEnd : r;
    if (type >= 2 && type <= 4 && sound) flagFrom = textEnd;
    from = markFrom < flagFrom ? markFrom : flagFrom;
    // Between the two, a clean record holds only digits and name characters.
    if (clean) from = w.counted = flagFrom;
  }
  if (!endSeen && problem(&w.report, 0)) fputs("no end-of-file record\n", stdout);
  finish(run, &w.report);
  return 0;
}

int strictStoredByte(const StrictRun *, uint32_t address) {
  if (address >= IMAGE_SIZE || !bit(shadow.stored, address)) return -1;
  return shadow.value[address];
}

int strictRawStart(OutFile *out, int fd, int64_t *copied, bool *readsAsIhx) {
  *copied = 0;
  *readsAsIhx = false;
  uint8_t block[4096];
  int digits = -1; // hexadecimal digits seen after the ':', once it came
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 2;
    if (n == 0) return 0;
    if (outWrite(out, block, static_cast<size_t>(n)) != 0) return 1;
    *copied += n;
    for (ssize_t i = 0; i < n; ++i) {
      uint8_t c = block[i];
      if (digits < 0) {
        if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
        if (c != ':') return 0;
        digits = 0;
      } else if (!IS_HEX[c]) {
        return 0;
      } else if (++digits == 8) {
        *readsAsIhx = true;
        return 0;
      }
    }
  }
}

void strictReportRaw(StrictRun *run, const char *name, bool readsAsIhx) {
  if (!readsAsIhx) return;
  Report r = {name, 0, false};
  if (problem(&r, 0)) fputs("reads as Intel HEX but is copied raw\n", stdout);
  finish(run, &r);
}

namespace {

// One to eight hexadecimal digits after an optional 0x, below 80000000.
bool isSize(const char *text) {
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  size_t digits = strlen(text);
  if (digits == 0 || digits > 8) return false;
  for (size_t i = 0; i < digits; ++i)
    if (!IS_HEX[static_cast<uint8_t>(text[i])]) return false;
  return !(digits == 8 && aton(text[0]) >= 8);
}

bool isName(std::string_view name) {
  if (name.empty() || name.size() > NAME_MAX_CHARS) return false;
  for (char c : name)
    if (!IS_NAME_CHAR[static_cast<uint8_t>(c)]) return false;
  return true;
}

void reportSize(const char *text) {
  printf("-b %s: not a size\n", text);
}

} // namespace

int strictCheckOptions(const SizeOption *sizes, uint32_t sizeCount, const DefinitionIndex *index,
                       uint32_t defsize) {
  int found = 0;
  uint32_t k = 0;
  for (uint32_t d = 0; d <= defsize; ++d) {
    for (; k < sizeCount && sizes[k].defsBefore <= d; ++k) {
      if (isSize(sizes[k].text)) continue;
      reportSize(sizes[k].text);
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
