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
