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
// cleared for each input, only as far as the last one stored. A common record
// that stores where nothing was stored yet leaves its bytes in the text: they
// are decoded only when a later store of the input touches the shadow's bytes.
// The line of the store is looked up only when an overwrite is reported: every
// store is logged, and the log read back from its end.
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
  size_t text; // where its bytes' digits start, for a common record's store
  uint32_t line;
  uint16_t address;
  uint16_t count;
};

// The stores of the input being checked: room for one per ':' that can
// start a record, reserved before the walk. The common records' stores from
// `settled` on have not put their bytes into the shadow's `value`: no other
// store touched their addresses, and their bytes are read from the text when
// needed.
struct StoreLog {
  Store *data;
  size_t size;
  size_t cap;
  size_t settled;
  const uint8_t *text;
};

StoreLog storeLog;

// Makes room for the stores of a text of `size` bytes: each record that
// stores takes its ':' and 8 header characters at least. Returns false when
// memory ran out.
bool reserveStores(const uint8_t *text, size_t size) {
  storeLog.size = storeLog.settled = 0;
  storeLog.text = text;
  size_t need = size / 9 + 2;
  if (storeLog.cap >= need) return true;
  // The stores of earlier inputs need not be kept.
  free(storeLog.data);
  storeLog.data = static_cast<Store *>(malloc(need * sizeof(Store)));
  storeLog.cap = storeLog.data != nullptr ? need : 0;
  return storeLog.data != nullptr;
}

// Logs a store whose bytes are in the shadow's `value`.
void logStore(uint32_t line, uint32_t address, uint32_t count) {
  if (storeLog.size < storeLog.cap)
    storeLog.data[storeLog.size++] = {0, line, static_cast<uint16_t>(address),
                                      static_cast<uint16_t>(count)};
}

// The byte at `address` of a common record's store `s`.
uint8_t loggedByte(const Store &s, uint32_t address) {
  return static_cast<uint8_t>(digitPair(storeLog.text + s.text + 2 * (address - s.address)));
}

// Puts the bytes of the common records' stores not settled yet into the
// shadow's `value`.
void settleStores() {
  for (; storeLog.settled < storeLog.size; ++storeLog.settled) {
    const Store &s = storeLog.data[storeLog.settled];
    for (uint32_t a = s.address; a < s.address + uint32_t{s.count}; ++a)
      shadow.value[a] = loggedByte(s, a);
  }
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
  settleStores();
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
  storeLog.settled = storeLog.size;
}

// What a common record's text holds: its count and address, and the sum of
// all of its bytes, the checksum's too, in its low 8 bits (0 when the
// checksum is right).
struct CommonFields {
  uint32_t count;
  uint32_t address;
  uint32_t sum;
};

#if defined(__SSE2__)
// The values of 16 characters taken as hexadecimal digits; `*digits` receives
// which of them are.
inline __m128i hexNibbles(const uint8_t *p, __m128i *digits) {
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  // '0' to '9', and 'a' to 'f' in either case, moved to the lowest signed
  // bytes.
  __m128i d = _mm_add_epi8(c, _mm_set1_epi8(static_cast<char>(0x80 - '0')));
  __m128i digit = _mm_cmplt_epi8(d, _mm_set1_epi8(-128 + 10));
  __m128i l = _mm_add_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)),
                           _mm_set1_epi8(static_cast<char>(0x80 - 'a')));
  __m128i letter = _mm_cmplt_epi8(l, _mm_set1_epi8(-128 + 6));
  *digits = _mm_or_si128(digit, letter);
  return _mm_add_epi8(_mm_and_si128(c, _mm_set1_epi8(0x0F)),
                      _mm_and_si128(letter, _mm_set1_epi8(9)));
}
#endif

// Whether the `room` characters at `p`, the fields of a record, start with a
// common record's: 8 digits of header with type 0, then 2 * count + 2 digits
// of data and checksum. Fills `*fields` when they do.
bool commonFields(const uint8_t *p, size_t room, CommonFields *fields) {
#if defined(__SSE2__)
  // Sixteen characters at a time, none read past the record.
  if (room >= 16) {
    __m128i digits;
    __m128i nibbles = hexNibbles(p, &digits);
    const __m128i high = _mm_set1_epi16(0xFF); // the lanes of a pair's first digit
    if ((_mm_movemask_epi8(digits) & 0xFF) != 0xFF) return false;
    // The header's four bytes, one to a 16-bit lane.
    __m128i pairs =
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(nibbles, high), 4), _mm_srli_epi16(nibbles, 8));
    auto count = static_cast<uint32_t>(_mm_extract_epi16(pairs, 0));
    if (_mm_extract_epi16(pairs, 3) != 0 || room - 8 < 2 * count + 2) return false;
    size_t len = 2 * size_t{count} + 10;
    if (len >= 16) {
      // The nibbles are summed lane by lane, modulo 256 as the checksum is.
      __m128i all = digits, lanes = nibbles;
      size_t at = 16;
      for (; at + 16 <= len; at += 16) {
        nibbles = hexNibbles(p + at, &digits);
        all = _mm_and_si128(all, digits);
        lanes = _mm_add_epi8(lanes, nibbles);
      }
      if (at < len) {
        // The rest, in the 16 characters that end the record: the lanes
        // from 16 - (len - at) on are new.
        alignas(16) static constexpr uint8_t NEW[32] = {
            0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
            0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        nibbles = hexNibbles(p + len - 16, &digits);
        all = _mm_and_si128(all, digits);
        lanes = _mm_add_epi8(
            lanes,
            _mm_and_si128(nibbles,
                          _mm_loadu_si128(reinterpret_cast<const __m128i *>(NEW + (len - at)))));
      }
      if (_mm_movemask_epi8(all) != 0xFFFF) return false;
      // A high nibble counts 16 times.
      __m128i bytes = _mm_add_epi8(_mm_and_si128(_mm_slli_epi16(lanes, 4), high),
                                   _mm_andnot_si128(high, lanes));
      __m128i sum = _mm_sad_epu8(bytes, _mm_setzero_si128());
      *fields = {
          count,
          static_cast<uint32_t>(_mm_extract_epi16(pairs, 1) << 8 | _mm_extract_epi16(pairs, 2)),
          static_cast<uint32_t>(_mm_cvtsi128_si32(sum) + _mm_extract_epi16(sum, 4))};
      return true;
    }
  }
#endif
  uint16_t c = digitPair(p), high = digitPair(p + 2), low = digitPair(p + 4);
  uint16_t t = digitPair(p + 6);
  uint32_t count = c & 0xFFu;
  if ((c & high & low & t) == 0 || (t & 0xFF) != 0 || room - 8 < 2 * count + 2) return false;
  uint16_t ok = PAIR_OK;
  uint32_t sum = count + (high & 0xFFu) + (low & 0xFFu);
  for (uint32_t i = 0; i <= count; ++i) { // the data, then the checksum
    uint16_t v = digitPair(p + 8 + 2 * i);
    ok &= v;
    sum += v;
  }
  *fields = {count, (high & 0xFFu) << 8 | (low & 0xFFu), sum};
  return ok != 0;
}

// The common record, whose fields start at `f` on `line`: type 0, sound
// header, all of its data and checksum on its line, storing where this input
// has not stored yet; and those that follow it on the next lines (the line
// end LF or CR LF). Returns the position just past the last one's checksum,
// its line in `*last`; or 0, having stored nothing, when the record at `f` is
// not that kind: the caller then takes the general path. Their bytes stay in
// the text: see StoreLog.
// Kept out of the walk, so that the loop has the registers to itself.
[[gnu::noinline]] size_t commonRecords(Walk *w, size_t f, uint32_t line, uint32_t *last) {
  const uint8_t *s = w->s;
  size_t n = w->n;
  uint64_t *stored = shadow.stored.data();
  uint32_t words = shadow.storedWords;
  size_t logged = storeLog.size;
  size_t end = 0;
  for (; n - f >= 10; ++line) {
    const uint8_t *p = s + f;
    CommonFields r;
    if (!commonFields(p, n - f, &r)) break;
    uint32_t count = r.count, address = r.address;
    // The bits of the record's bytes, when they lie in one word.
    size_t word = address / 64;
    size_t shift = address % 64;
    if (count != 0 && shift + count <= 64) {
      uint64_t mask = (~uint64_t{0} >> (64 - count)) << shift;
      if ((stored[word] & mask) != 0) break;
      stored[word] |= mask;
      if (word >= words) words = static_cast<uint32_t>(word + 1);
    } else {
      if (anyBit(shadow.stored, address, count)) break;
      setBits(&shadow.stored, &words, address, count);
    }
    // Nothing was stored here, so no byte is marked substituted.
    if (count != 0 && logged < storeLog.cap)
      storeLog.data[logged++] = {f + 8, line, static_cast<uint16_t>(address),
                                 static_cast<uint16_t>(count)};
    if ((r.sum & 0xFF) != 0) {
      uint32_t checksum = digitPair(p + 8 + 2 * size_t{count}) & 0xFFu;
      uint32_t should = (checksum - r.sum) & 0xFF;
      if (problem(&w->report, line)) printf("checksum is %02X, should be %02X\n", checksum, should);
    }
    end = f + 10 + 2 * size_t{count};
    *last = line;
    if (end + 1 < n && s[end] == '\n' && s[end + 1] == ':')
      f = end + 2;
    else if (end + 2 < n && s[end] == '\r' && s[end + 1] == '\n' && s[end + 2] == ':')
      f = end + 3;
    else
      break;
  }
  shadow.storedWords = words;
  storeLog.size = logged;
  return end;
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
  if (!reserveStores(text, size)) return 1;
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
      // The common record, and those that follow it.
      uint32_t endLine = line;
      size_t end = commonRecords(&w, f, line, &endLine);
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
  for (size_t k = storeLog.settled; k < storeLog.size; ++k) {
    const Store &s = storeLog.data[k];
    if (address >= s.address && address - s.address < s.count) return loggedByte(s, address);
  }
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
  uint32_t size;
  return scanStrictHex(text, 8, &size) && size <= STRICT_SIZE_MAX;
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
