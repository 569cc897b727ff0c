// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "map.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// The text of the document, grown as it is written.
struct Json {
  char *data;
  size_t size, capacity;
  bool failed;
};

// Makes room for `n` more characters; false when memory ran out.
[[gnu::noinline]] bool grow(Json *j, size_t n) {
  size_t capacity = j->capacity != 0 ? j->capacity : 4096;
  while (capacity < j->size + n)
    capacity *= 2;
  auto data = static_cast<char *>(realloc(j->data, capacity));
  if (data == nullptr) {
    j->failed = true;
    return false;
  }
  j->data = data;
  j->capacity = capacity;
  return true;
}

void put(Json *j, const char *text, size_t n) {
  if (j->failed) return;
  if (j->size + n > j->capacity && !grow(j, n)) return;
  memcpy(j->data + j->size, text, n);
  j->size += n;
}

void putText(Json *j, const char *text) {
  put(j, text, strlen(text));
}

void indent(Json *j, int level) {
  static const char SPACES[] = "                ";
  put(j, SPACES, 2 * static_cast<size_t>(level));
}

// `"key": ` at `level` (at most 8), the key a name of the document's own
// (under 32 characters), into `to`; returns where it ends.
char *keyText(char *to, int level, std::string_view name) {
  memcpy(to, "                ", 16);
  to += 2 * level;
  *to++ = '"';
  for (char c : name)
    *to++ = c;
  memcpy(to, "\": ", 3);
  return to + 3;
}

void key(Json *j, int level, std::string_view name) {
  char text[64];
  put(j, text, static_cast<size_t>(keyText(text, level, name) - text));
}

// `value` in decimal, as printf prints it, into `to`; returns where it ends.
char *numberText(char *to, int64_t value) {
  static constexpr char PAIRS[] =
      "00010203040506070809101112131415161718192021222324252627282930313233"
      "34353637383940414243444546474849505152535455565758596061626364656667"
      "6869707172737475767778798081828384858687888990919293949596979899";
  char digits[24];
  char *end = digits + sizeof digits, *p = end;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  for (; magnitude >= 100; magnitude /= 100) {
    p -= 2;
    memcpy(p, PAIRS + 2 * (magnitude % 100), 2);
  }
  if (magnitude >= 10) {
    p -= 2;
    memcpy(p, PAIRS + 2 * magnitude, 2);
  } else {
    *--p = static_cast<char>('0' + magnitude);
  }
  if (value < 0) *to++ = '-';
  size_t n = static_cast<size_t>(end - p);
  memcpy(to, p, n);
  return to + n;
}

// The length of the valid UTF-8 sequence at `p` (of `n` bytes), or 0.
size_t utf8Length(const uint8_t *p, size_t n) {
  uint8_t b = p[0];
  size_t len;
  uint32_t min;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (n < len) return 0;
  uint32_t cp = b & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// A JSON string as jq prints one: the short escapes, \u00XX for the other
// control characters and DEL, and here also for each byte that is not part
// of valid UTF-8.
void putString(Json *j, const char *text, size_t n) {
  auto p = reinterpret_cast<const uint8_t *>(text);
  put(j, "\"", 1);
  size_t i = 0;
  while (i < n) {
    // A run of printable ASCII other than the two escaped goes out as it is.
    size_t plain = i;
    while (plain < n && p[plain] >= 0x20 && p[plain] < 0x7F && p[plain] != '"' && p[plain] != '\\')
      ++plain;
    if (plain > i) {
      put(j, text + i, plain - i);
      i = plain;
      continue;
    }
    uint8_t b = p[i];
    size_t len = utf8Length(p + i, n - i);
    const char *shortForm = nullptr;
    switch (b) {
    case '"':
      shortForm = "\\\"";
      break;
    case '\\':
      shortForm = "\\\\";
      break;
    case '\b':
      shortForm = "\\b";
      break;
    case '\f':
      shortForm = "\\f";
      break;
    case '\n':
      shortForm = "\\n";
      break;
    case '\r':
      shortForm = "\\r";
      break;
    case '\t':
      shortForm = "\\t";
      break;
    default:
      break;
    }
    if (shortForm != nullptr) {
      putText(j, shortForm);
      ++i;
    } else if (len == 0 || b < 0x20 || b == 0x7F) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", b);
      put(j, escape, 6);
      ++i;
    } else {
      put(j, text + i, len);
      i += len;
    }
  }
  put(j, "\"", 1);
}

const char *kindName(PieceKind kind) {
  switch (kind) {
  case PieceKind::Ihx:
    return "ihx";
  case PieceKind::Intel:
    return "intel";
  case PieceKind::Srec:
    return "srec";
  case PieceKind::Raw:
    return "raw";
  case PieceKind::Gap:
    return "gap";
  case PieceKind::Padding:
    break;
  }
  return "padding";
}

// `"key": value,` and the line end, into `to` (80 characters at most);
// returns where it ends.
char *numberAt(char *to, int level, std::string_view name, int64_t value, bool last = false) {
  char *end = numberText(keyText(to, level, name), value);
  if (!last) *end++ = ',';
  *end++ = '\n';
  return end;
}

// The same, in one piece.
void numberEntry(Json *j, int level, std::string_view name, int64_t value, bool last = false) {
  char text[80];
  put(j, text, static_cast<size_t>(numberAt(text, level, name, value, last) - text));
}

// Whether `text` goes into a JSON string as it is: printable ASCII other
// than the two characters escaped.
bool plainText(const char *text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    auto b = static_cast<uint8_t>(text[i]);
    if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\') return false;
  }
  return true;
}

// `"key": "text",` and the line end, for a plain text of 200 characters at
// most, into `to`; returns where it ends.
char *plainAt(char *to, int level, std::string_view name, const char *text, size_t n) {
  char *end = keyText(to, level, name);
  *end++ = '"';
  memcpy(end, text, n);
  memcpy(end + n, "\",\n", 3);
  return end + n + 3;
}

// Opens the next object of an array whose objects stand at `level`: the
// array's `[` before the first, a comma before the others.
void itemBegin(Json *j, int level, bool *any) {
  putText(j, *any ? ",\n" : "[\n");
  *any = true;
  indent(j, level);
  putText(j, "{\n");
}
void itemEnd(Json *j, int level) {
  indent(j, level);
  putText(j, "}");
}
// Ends the array, `[]` when it holds nothing, unended.
void arrayEnd(Json *j, int level, bool any) {
  if (!any) {
    putText(j, "[]");
    return;
  }
  putText(j, "\n");
  indent(j, level - 1);
  putText(j, "]");
}

// A banked piece's banks that hold bytes the input stored.
void banks(Json *j, const Piece &p, const Usage *stored) {
  key(j, 3, "banks");
  bool any = false;
  uint64_t next = 0;
  BankUse b;
  while (bankNext(p, stored, &next, &b)) {
    itemBegin(j, 4, &any);
    numberEntry(j, 5, "bank", static_cast<int64_t>(b.bank));
    numberEntry(j, 5, "offset", b.offset);
    numberEntry(j, 5, "length", b.length);
    numberEntry(j, 5, "stored", b.count, true);
    itemEnd(j, 4);
  }
  arrayEnd(j, 4, any);
  putText(j, ",\n");
}

// A piece's entry: its keys gathered and put at once, but for its banks
// and substitutions, since a map of many small inputs would spend most of
// its time on small puts.
void piece(Json *j, const MapDocument *doc, const Piece &p) {
  bool hex = p.kind == PieceKind::Ihx || p.kind == PieceKind::Intel || p.kind == PieceKind::Srec;
  char text[640]; // seven numbers of 40 characters, the kind and an input of 200 at most
  char *to = numberAt(text, 3, "offset", p.offset);
  to = numberAt(to, 3, "length", p.length);
  const char *kind = kindName(p.kind);
  to = plainAt(to, 3, "kind", kind, strlen(kind));
  bool input = p.input != nullptr;
  if (input) {
    size_t n = strlen(p.input);
    if (n <= 200 && plainText(p.input, n)) {
      to = plainAt(to, 3, "input", p.input, n);
    } else {
      put(j, text, static_cast<size_t>(to - text));
      to = text;
      key(j, 3, "input");
      putString(j, p.input, n);
      putText(j, ",\n");
    }
  }
  if (p.byAddress) to = numberAt(to, 3, "address", static_cast<int64_t>(p.address));
  if (hex) {
    to = numberAt(to, 3, "low", static_cast<int64_t>(p.low));
    to = numberAt(to, 3, "high", static_cast<int64_t>(p.high));
  }
  to = numberAt(to, 3, "stored", p.stored, !input);
  if (input && p.bankSize != 0) {
    put(j, text, static_cast<size_t>(to - text));
    to = text;
    banks(j, p, doc->stored);
  }
  if (input) to = numberAt(to, 3, "dropped", p.dropped, p.subsCount == 0);
  put(j, text, static_cast<size_t>(to - text));
  if (!input) return;
  if (p.subsCount == 0) return;
  key(j, 3, "substitutions");
  putText(j, "[\n");
  for (uint32_t i = 0; i < p.subsCount; ++i) {
    const ConvertDefinition &d = doc->defs[doc->pieces->subs[p.subsFirst + i]];
    indent(j, 4);
    putString(j, d.name.data(), d.name.size());
    putText(j, i + 1 < p.subsCount ? ",\n" : "\n");
  }
  indent(j, 3);
  putText(j, "]\n");
}

// A --crc field's entry.
void crcEntry(Json *j, const CrcField &f, uint32_t value) {
  key(j, 3, "algo");
  putString(j, f.name.data(), f.name.size());
  putText(j, ",\n");
  numberEntry(j, 3, "at", f.addr);
  numberEntry(j, 3, "low", f.low);
  numberEntry(j, 3, "high", f.high);
  numberEntry(j, 3, "value", value, true);
}

// A --set field's entry: its bytes as lower-case hexadecimal pairs.
void setEntry(Json *j, const SetField &f) {
  key(j, 3, "kind");
  putString(j, f.name.data(), f.name.size());
  putText(j, ",\n");
  numberEntry(j, 3, "offset", f.addr);
  numberEntry(j, 3, "length", f.size);
  key(j, 3, "bytes");
  put(j, "\"", 1);
  static constexpr char DIGITS[] = "0123456789abcdef";
  uint8_t bytes[64];
  char text[2 * sizeof bytes];
  for (uint32_t from = 0; from < f.size;) {
    uint32_t count = f.size - from < sizeof bytes ? f.size - from : uint32_t{sizeof bytes};
    setFieldBytes(&f, from, bytes, count);
    for (uint32_t i = 0; i < count; ++i) {
      text[2 * i] = DIGITS[bytes[i] >> 4];
      text[2 * i + 1] = DIGITS[bytes[i] & 0xF];
    }
    put(j, text, 2 * count);
    from += count;
  }
  put(j, "\"\n", 2);
}

// The array of the fields of `kind`, `[]` when there are none, unended.
void fieldArray(Json *j, const FieldList *fields, FieldKind kind, const uint32_t *values) {
  bool any = false;
  for (uint32_t i = 0; i < fields->count; ++i) {
    const Field &field = fields->items[i];
    if (field.kind != kind) continue;
    itemBegin(j, 2, &any);
    if (kind == FieldKind::Crc)
      crcEntry(j, field.crc, values[i]);
    else
      setEntry(j, field.set);
    itemEnd(j, 2);
  }
  arrayEnd(j, 2, any);
}

} // namespace

bool mapWrite(const MapDocument *doc, OutFile *out) {
  Json j = {};
  const Pieces *pieces = doc->pieces;
  putText(&j, "{\n");
  key(&j, 1, "output");
  putString(&j, doc->output, strlen(doc->output));
  putText(&j, ",\n");
  numberEntry(&j, 1, "size", doc->size);
  numberEntry(&j, 1, "fill", doc->fill);
  key(&j, 1, "format");
  putString(&j, doc->format, strlen(doc->format));
  putText(&j, ",\n");
  numberEntry(&j, 1, "origin", doc->origin);
  if (doc->interleaveWidth != 0) {
    key(&j, 1, "interleave");
    putText(&j, "{\n");
    numberEntry(&j, 2, "width", doc->interleaveWidth);
    numberEntry(&j, 2, "lane", doc->interleaveLane, true);
    indent(&j, 1);
    putText(&j, "},\n");
  }
  key(&j, 1, "pieces");
  if (pieces->count == 0) {
    putText(&j, "[],\n");
  } else {
    putText(&j, "[\n");
    for (uint32_t i = 0; i < pieces->count; ++i) {
      indent(&j, 2);
      putText(&j, "{\n");
      piece(&j, doc, pieces->items[i]);
      indent(&j, 2);
      putText(&j, i + 1 < pieces->count ? "},\n" : "}\n");
    }
    indent(&j, 1);
    putText(&j, "],\n");
  }
  // Each --crc field, then each --set field, in command-line order.
  const FieldList *fields = doc->fields;
  key(&j, 1, "crc");
  fieldArray(&j, fields, FieldKind::Crc, doc->values);
  putText(&j, ",\n");
  key(&j, 1, "fields");
  fieldArray(&j, fields, FieldKind::Set, doc->values);
  putText(&j, ",\n");
  // The free runs, last, for a check of the room left.
  key(&j, 1, "free");
  bool any = false;
  FreeCursor cursor = {};
  UsedRun run;
  while (freeNext(doc->used, doc->size, &cursor, &run)) {
    itemBegin(&j, 2, &any);
    numberEntry(&j, 3, "offset", run.offset);
    numberEntry(&j, 3, "length", run.length, true);
    itemEnd(&j, 2);
  }
  arrayEnd(&j, 2, any);
  putText(&j, "\n}\n");
  bool written = false;
  if (j.failed)
    fputs("out of memory\n", stdout);
  else
    written = outWrite(out, j.data, j.size) == 0;
  free(j.data);
  return written;
}
