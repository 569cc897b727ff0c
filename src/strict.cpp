// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Strict reading's shared part. The checks count lines on the way (a
// record's line is the line of its mark) and report text outside a record:
// white space only is allowed there, and after a record whose fields are
// faulty the rest of its line is passed over.
#include "strict.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

void problem(Problems *s, uint32_t line, const char *format, ...) {
  if (s->count < STRICT_LINES_MAX) {
    Problem &p = s->kept[s->count];
    p.line = line;
    va_list args;
    va_start(args, format);
    vsnprintf(p.text, sizeof p.text, format, args);
    va_end(args);
  }
  ++s->count;
}

void problemsPrint(StrictRun *run, const Problems *s, const char *name, bool lineOpen) {
  if (s->count == 0) return;
  if (lineOpen) fputs("\n", stdout);
  uint32_t shown = s->count < STRICT_LINES_MAX ? s->count : STRICT_LINES_MAX;
  for (uint32_t i = 0; i < shown; ++i) {
    const Problem &p = s->kept[i];
    if (p.line != 0)
      printf("%s:%u: %s\n", name, p.line, p.text);
    else
      printf("%s: %s\n", name, p.text);
  }
  if (s->count > STRICT_LINES_MAX)
    printf("%s: %u more problems\n", name, s->count - STRICT_LINES_MAX);
  run->failed = 1;
}

void strictInputProblem(StrictRun *run, const char *name, const char *text) {
  printf("%s: ", name);
  fputs(text, stdout);
  fputs("\n", stdout);
  run->failed = 1;
}

void linesBegin(TextLines *t) {
  *t = TextLines{};
  t->line = 1;
  t->newlineFrom = UINT64_MAX;
}

void scanTextSlowly(TextLines *s, Problems *problems, const uint8_t *p, size_t n, uint64_t at) {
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
    problem(problems, s->line, "text outside a record");
  }
}

void flagFromLineEnd(TextLines *s, const RecordText &r, uint64_t fields, size_t where) {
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

namespace {

// The bits of `bits` from `at` for `count` (> 0) addresses, in whole words.
bool anyBit(const uint64_t *bits, size_t at, size_t count) {
  size_t end = at + count - 1;
  size_t first = at / 64, last = end / 64;
  uint64_t head = ~uint64_t{0} << (at % 64), tail = ~uint64_t{0} >> (63 - end % 64);
  if (first == last) return (bits[first] & head & tail) != 0;
  uint64_t any = (bits[first] & head) | (bits[last] & tail);
  for (size_t w = first + 1; w < last; ++w)
    any |= bits[w];
  return any != 0;
}

void setBits(uint64_t *bits, size_t at, size_t count, bool set) {
  size_t end = at + count - 1;
  size_t first = at / 64, last = end / 64;
  uint64_t head = ~uint64_t{0} << (at % 64), tail = ~uint64_t{0} >> (63 - end % 64);
  auto apply = [&](size_t w, uint64_t mask) { bits[w] = set ? bits[w] | mask : bits[w] & ~mask; };
  if (first == last) {
    apply(first, head & tail);
    return;
  }
  apply(first, head);
  for (size_t w = first + 1; w < last; ++w)
    bits[w] = set ? ~uint64_t{0} : 0;
  apply(last, tail);
}

bool bitAt(const uint64_t *bits, size_t at) {
  return (bits[at / 64] >> (at % 64) & 1) != 0;
}

// The line of the last store at `at`, which the input stored: the line of
// the run it lies in. Every store begins a run at its first address in each
// block it reaches.
uint32_t lineAt(const CoverageBlock &block, size_t at) {
  while (at > 0 && block.line[at] == 0)
    --at;
  return block.line[at];
}

// One store into one block: `at` is the offset in the block, and `from` the
// store's first address in the record's store. The stored bits are set
// after this has looked.
void storeInto(StoreWatch *s, uint32_t line, const CoverageBlock &block, size_t at, uint32_t from,
               uint32_t count, bool substitution) {
  bool stored = block.stored != nullptr;
  if (stored && anyBit(block.stored, at, count)) {
    // Kept as it was, to be judged once the store is made.
    if (!s->pending) s->earlierKind.fill(0);
    s->pending = 1;
    uint32_t runLine = 0; // the line of the run the address before lies in
    for (uint32_t i = 0; i < count; ++i) {
      if (!bitAt(block.stored, at + i)) {
        runLine = 0;
        continue;
      }
      if (block.line[at + i] != 0)
        runLine = block.line[at + i];
      else if (runLine == 0)
        runLine = lineAt(block, at + i);
      s->earlierKind[from + i] = bitAt(block.substituted, at + i) ? 2 : 1;
      s->earlierByte[from + i] = imageByte(s->image, s->pendingAddress + from + i);
      s->earlierLine[from + i] = runLine;
    }
  }
  size_t end = at + count;
  bool cuts = stored && end < block.size && bitAt(block.stored, end) && block.line[end] == 0;
  uint32_t rest = cuts ? lineAt(block, end) : 0;
  if (substitution || s->anySubstituted) setBits(block.substituted, at, count, substitution);
  memset(block.line + at, 0, count * sizeof *block.line);
  block.line[at] = line;
  if (cuts) block.line[end] = rest;
}

// How far from `a` the coverage's run may grow, as StoreWatch's freeUntil
// says: up to the next address in the flat block that the bits hold, which
// lie within what the runs marked.
uint64_t freeFrom(const Coverage *c, uint64_t a) {
  if (a + 16 > IMAGE_FLAT_SIZE) return 0;
  uint64_t found = IMAGE_FLAT_SIZE;
  if (c->markedCount != 0 && c->markedHigh > a) {
    if (c->markedLow > a) {
      found = c->markedLow < IMAGE_FLAT_SIZE ? c->markedLow : IMAGE_FLAT_SIZE;
    } else {
      // Looked for over 16 KiB at most.
      uint64_t limit = a + 0x4000 < IMAGE_FLAT_SIZE ? a + 0x4000 : IMAGE_FLAT_SIZE;
      auto w = static_cast<size_t>(a / 64);
      uint64_t bits = c->stored[w] & ~uint64_t{0} << (a % 64);
      while (bits == 0 && (w + 1) * 64 < limit)
        bits = c->stored[++w];
      found = bits != 0 ? w * 64 + static_cast<uint64_t>(__builtin_ctzll(bits)) : limit;
      if (found > limit) found = limit;
    }
  }
  return found >= a + 16 ? found - 16 : 0;
}

} // namespace

void watchBegin(StoreWatch *s, const Image *image, Coverage *coverage) {
  s->image = image;
  s->coverage = coverage;
  s->freeUntil = 0;
  s->overwrite = 0;
  s->pending = 0;
  s->anySubstituted = 0;
}

void watchStoreSlowly(StoreWatch *s, uint32_t line, uint64_t address, uint32_t count,
                      bool substitution) {
  Coverage *c = s->coverage;
  if (!substitution && !s->anySubstituted && address == c->runHigh) {
    // The run has grown up to what was looked at: look further.
    s->freeUntil = freeFrom(c, address);
    if (address + count <= s->freeUntil) {
      lengthenRun(c, line, address, count);
      return;
    }
  }
  // The run in hand goes to the bits, which are looked at here; the next
  // begins after this store.
  coverageMarkNow(c, c->runLow, c->runHigh - c->runLow);
  c->runLow = c->runHigh;
  uint64_t first = address;
  s->pendingAddress = address;
  s->pendingCount = count;
  s->pendingSubstitution = substitution;
  s->anySubstituted |= static_cast<uint8_t>(substitution);
  s->coverage->substitutedKept |= static_cast<uint8_t>(substitution);
  uint32_t from = 0;
  uint64_t end = address + count < IMAGE_LIMIT ? address + count : IMAGE_LIMIT;
  while (address < end) {
    CoverageBlock block;
    if (!coverageBlock(s->coverage, address, &block)) {
      // The line is lost; the coverage says memory ran out.
      uint64_t next = (address | (PAGE_ADDRESSES - 1)) + 1;
      uint32_t n = static_cast<uint32_t>((next < end ? next : end) - address);
      address += n;
      from += n;
      continue;
    }
    size_t at = static_cast<size_t>(address - block.base);
    uint64_t room = block.size - at;
    uint32_t n = static_cast<uint32_t>(end - address < room ? end - address : room);
    storeInto(s, line, block, at, from, n, substitution);
    address += n;
    from += n;
  }
  coverageMarkNow(c, first, count);
  c->runLow = c->runHigh = first + count;
  s->freeUntil = s->anySubstituted ? 0 : freeFrom(c, first + count);
}

void watchJudge(StoreWatch *s) {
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

void reportOverwrite(Problems *problems, uint32_t line, const StoreWatch *s) {
  if (s->overwrite)
    problem(problems, line, "overwrites %04" PRIX64 ", stored at line %u", s->overwriteAddress,
            s->overwriteLine);
}

void strictBegin(StrictRun *run, const DefinitionIndex *index, uint32_t defsize) {
  *run = StrictRun{};
  run->index = index;
  run->defsize = defsize < DEFINITIONS_MAX ? defsize : DEFINITIONS_MAX;
}

namespace {

bool isName(std::string_view name) {
  if (name.empty() || name.size() > NAME_MAX_CHARS) return false;
  for (char c : name)
    if (!IS_NAME_CHAR[static_cast<uint8_t>(c)]) return false;
  return true;
}

} // namespace

bool strictCheckOptions(const Options *options, const DefinitionIndex *index) {
  const SizeOption *sizes = options->sizes;
  uint32_t sizeCount = options->sizeCount;
  uint32_t defsize = options->defsize;
  bool found = false;
  uint32_t k = 0;
  for (uint32_t d = 0; d <= defsize; ++d) {
    for (; k < sizeCount && sizes[k].defsBefore <= d; ++k) {
      if (sizes[k].strict) continue;
      printf("-b %s: not a size\n", sizes[k].text);
      found = true;
    }
    if (d == defsize) break;
    const ConvertDefinition &def = index->defs[d];
    // The option's value as given: the name, "=" and the value.
    int shown = static_cast<int>(def.value.data() + def.value.size() - def.name.data());
    if (!isName(def.name)) {
      printf("-d %.*s: not a property name\n", shown, def.name.data());
      found = true;
    } else if (findDefinition(index, def.name) != static_cast<int32_t>(d)) {
      printf("-d %.*s: defined again\n", shown, def.name.data());
      found = true;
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
