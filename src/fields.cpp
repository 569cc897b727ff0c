// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "fields.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hex.h"
#include "sys.h"

namespace {

// Pieces of a text, as substr would cut them but without its exception: the
// tool links no C++ runtime.
std::string_view headOf(std::string_view text, size_t size) {
  return std::string_view(text.data(), size < text.size() ? size : text.size());
}

std::string_view tailOf(std::string_view text, size_t from) {
  return from < text.size() ? std::string_view(text.data() + from, text.size() - from)
                            : std::string_view();
}

// The kinds of --set, and their bytes (0: as many as the value gives). A
// text's name is followed by its SIZE.
struct SetKindName {
  const char *name;
  SetKind kind;
  uint32_t size;
};
constexpr SetKindName SET_KINDS[] = {
    {"u8", SetKind::U8, 1},      {"le16", SetKind::Le16, 2}, {"be16", SetKind::Be16, 2},
    {"le32", SetKind::Le32, 4},  {"be32", SetKind::Be32, 4}, {"bytes", SetKind::Bytes, 0},
    {"text:", SetKind::Text, 0},
};

// Reads `value` by the rules of `field`'s kind into its `value`, `size`
// and `number`; a text's `size` is its SIZE, already set. `value` is kept
// for the message of a problem too.
SetProblem setReadValue(SetField *field, std::string_view value) {
  field->value = value;
  switch (field->kind) {
  case SetKind::Bytes:
    if (value.empty() || value.size() % 2 != 0) return SetProblem::INVALID;
    for (char c : value)
      if (!IS_HEX[static_cast<uint8_t>(c)]) return SetProblem::INVALID;
    field->size = static_cast<uint32_t>(value.size() / 2);
    break;
  case SetKind::Text:
    if (value.size() > field->size) return SetProblem::TOO_LONG;
    break;
  default:
    // Two digits for each byte of the number.
    if (!scanHex(value, static_cast<int>(2 * field->size), &field->number))
      return SetProblem::INVALID;
    break;
  }
  return SetProblem::NONE;
}

} // namespace

SetProblem setParseField(std::string_view text, SetField *field) {
  SetField &f = *field;
  f = SetField{};
  f.whole = text;
  size_t at = text.find('@');
  if (at == std::string_view::npos) return SetProblem::INVALID;
  f.name = headOf(text, at);
  const SetKindName *kind = nullptr;
  for (const SetKindName &known : SET_KINDS) {
    std::string_view name = known.name;
    if (known.kind == SetKind::Text ? headOf(f.name, name.size()) == name : f.name == name) {
      kind = &known;
      break;
    }
  }
  if (kind == nullptr) return SetProblem::INVALID;
  f.kind = kind->kind;
  f.size = kind->size;
  if (f.kind == SetKind::Text && (!scanHex(tailOf(f.name, 5), 4, &f.size) || f.size == 0))
    return SetProblem::INVALID;
  std::string_view place = tailOf(text, at + 1);
  size_t equals = place.find('=');
  if (equals == std::string_view::npos || !scanHex(headOf(place, equals), 8, &f.addr))
    return SetProblem::INVALID;
  std::string_view value = tailOf(place, equals + 1);
  if (value.empty() || value[0] != '@') return setReadValue(&f, value);
  f.named = 1;
  f.value = tailOf(value, 1);
  return SetProblem::NONE;
}

void setProblemPrint(SetProblem problem, const SetField *field) {
  int shown = static_cast<int>(field->whole.size());
  switch (problem) {
  case SetProblem::INVALID:
    printf("invalid --set: %.*s\n", shown, field->whole.data());
    break;
  case SetProblem::TOO_LONG:
    printf("--set text of %u characters does not fit 0x%x bytes: %.*s\n",
           static_cast<unsigned>(field->value.size()), field->size, shown, field->whole.data());
    break;
  case SetProblem::NONE:
    break;
  }
}

void setFieldBytes(const SetField *field, uint32_t from, uint8_t *to, uint32_t count) {
  switch (field->kind) {
  case SetKind::Bytes:
    for (uint32_t i = 0; i < count; ++i)
      to[i] = pairAt(reinterpret_cast<const uint8_t *>(field->value.data()) + 2 * (from + i));
    return;
  case SetKind::Text: {
    // The characters from `from` on, then the 0x00 up to SIZE.
    size_t chars = from < field->value.size() ? field->value.size() - from : 0;
    if (chars > count) chars = count;
    if (chars != 0) memcpy(to, field->value.data() + from, chars);
    memset(to + chars, 0, count - chars);
    return;
  }
  default:
    break;
  }
  bool big = field->kind == SetKind::Be16 || field->kind == SetKind::Be32;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t k = from + i;
    uint32_t shift = big ? 8 * (field->size - 1 - k) : 8 * k;
    to[i] = static_cast<uint8_t>(field->number >> shift);
  }
}

bool fieldsResolve(const FieldList *fields, const DefinitionIndex *index, uint8_t *used,
                   FieldList *resolved) {
  *resolved = FieldList{};
  if (fields->count == 0) return true;
  resolved->items = static_cast<Field *>(malloc(sizeof(Field) * fields->count));
  if (resolved->items == nullptr) {
    fputs("out of memory\n", stdout);
    return false;
  }
  resolved->count = fields->count;
  for (uint32_t i = 0; i < fields->count; ++i) {
    Field &field = resolved->items[i];
    field = fields->items[i];
    if (field.kind != FieldKind::Set || !field.set.named) continue;
    std::string_view name = field.set.value;
    int32_t at = index != nullptr ? findDefinition(index, name) : -1;
    if (at < 0) {
      printf("no definition for %.*s\n", static_cast<int>(name.size()), name.data());
      return false;
    }
    if (used != nullptr) used[at] = 1;
    SetProblem problem = setReadValue(&field.set, index->defs[at].value);
    if (problem != SetProblem::NONE) {
      setProblemPrint(problem, &field.set);
      return false;
    }
  }
  return true;
}

namespace {

// The hexadecimal pairs of the `count` bytes at `bytes`, in lower case, into
// `text`, which holds 2 * count of them.
void hexPairs(const uint8_t *bytes, uint32_t count, char *text) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  for (uint32_t i = 0; i < count; ++i) {
    text[2 * i] = DIGITS[bytes[i] >> 4];
    text[2 * i + 1] = DIGITS[bytes[i] & 0xF];
  }
}

// Stores a --set field in `out` through `block` of `capacity` bytes, a
// block at a time; with `verbose`, prints its line. Returns false (message
// printed) when the output cannot be written.
bool setApply(const SetField *field, OutFile *out, bool verbose, uint8_t *block, size_t capacity) {
  char *line = nullptr;
  if (verbose) {
    line = static_cast<char *>(malloc(2 * size_t{field->size} + 1));
    if (line == nullptr) {
      fputs("out of memory\n", stdout);
      return false;
    }
  }
  bool written = true;
  for (uint32_t from = 0; from < field->size && written;) {
    auto count = static_cast<uint32_t>(std::min<uint64_t>(capacity, field->size - from));
    setFieldBytes(field, from, block, count);
    written = outWriteAt(out, block, count, uint64_t{field->addr} + from) == 0;
    if (line != nullptr) hexPairs(block, count, line + 2 * size_t{from});
    from += count;
  }
  if (written && line != nullptr) {
    line[2 * size_t{field->size}] = '\0';
    printf("%.*s at 0x%x: %s\n", static_cast<int>(field->name.size()), field->name.data(),
           field->addr, line);
  }
  free(line);
  return written;
}

} // namespace

bool crcParseField(std::string_view text, CrcField *field) {
  size_t at = text.find('@');
  if (at == std::string_view::npos) return false;
  CrcField f = {};
  f.name = headOf(text, at);
  f.algorithm = crcFind(f.name, &f.order);
  if (f.algorithm == nullptr) return false;
  std::string_view place = tailOf(text, at + 1);
  size_t colon = place.find(':');
  if (!scanHex(headOf(place, colon), 8, &f.addr)) return false;
  if (colon == std::string_view::npos) {
    f.low = 0;
    f.high = f.addr;
  } else {
    std::string_view range = tailOf(place, colon + 1);
    size_t dash = range.find('-');
    if (dash == std::string_view::npos || !scanHex(headOf(range, dash), 8, &f.low) ||
        !scanHex(tailOf(range, dash + 1), 8, &f.high))
      return false;
  }
  if (f.low >= f.high) return false;
  *field = f;
  return true;
}

FieldProblem fieldCheck(const Field *field, uint64_t outputSize) {
  if (uint64_t{fieldOffset(field)} + fieldSize(field) > outputSize)
    return FieldProblem::FIELD_PAST_END;
  if (field->kind == FieldKind::Crc && field->crc.high > outputSize)
    return FieldProblem::RANGE_PAST_END;
  return FieldProblem::NONE;
}

namespace {

// Takes the bytes at offsets from <= a < to of the file open as `fd`, within
// `field`'s range, into `*s`, as crcComputeField does. Returns false when a
// read failed or the file ended before `to`.
bool crcRead(const CrcField *field, int fd, CrcReadAt readAt, uint8_t *buffer, size_t capacity,
             uint64_t from, uint64_t to, CrcState *s) {
  uint64_t fieldEnd = uint64_t{field->addr} + crcFieldSize(field);
  for (uint64_t at = from; at < to;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, to - at));
    int64_t got = readAt(fd, buffer, want, at);
    if (got <= 0 || static_cast<uint64_t>(got) > want) return false;
    uint64_t end = at + static_cast<uint64_t>(got);
    // The field's own bytes in this block read as 0x00.
    uint64_t zeroFrom = std::max<uint64_t>(at, field->addr);
    uint64_t zeroTo = std::min(end, fieldEnd);
    if (zeroFrom < zeroTo)
      memset(buffer + (zeroFrom - at), 0, static_cast<size_t>(zeroTo - zeroFrom));
    crcUpdate(s, buffer, static_cast<size_t>(got));
    at = end;
  }
  return true;
}

CrcResult crcResultOf(const CrcField *field, const CrcState *s) {
  CrcResult r = {};
  r.value = crcFinish(s);
  uint32_t size = crcFieldSize(field);
  for (uint32_t i = 0; i < size; ++i) {
    uint32_t shift = field->order == CrcOrder::BIG ? 8 * (size - 1 - i) : 8 * i;
    r.bytes[i] = static_cast<uint8_t>(r.value >> shift);
  }
  return r;
}

// A CRC's register is moved by each byte linearly over GF(2), as a matrix of
// 32 columns: `step` times `reg`.
uint32_t times(const uint32_t step[32], uint32_t reg) {
  uint32_t out = 0;
  for (int j = 0; reg != 0; ++j, reg >>= 1)
    if (reg & 1) out ^= step[j];
  return out;
}

// The register `reg` of a CRC started as `s` after `n` bytes of 0x00, in a
// few dozen steps: the move over one byte, found bit by bit, squared for
// each bit of n.
uint32_t afterZeros(const CrcState &s, uint32_t reg, uint64_t n) {
  uint32_t step[32];
  const uint8_t zero = 0;
  for (int j = 0; j < 32; ++j) {
    CrcState probe = s;
    probe.reg = uint32_t{1} << j;
    crcUpdate(&probe, &zero, 1);
    step[j] = probe.reg;
  }
  for (; n != 0; n >>= 1) {
    if (n & 1) reg = times(step, reg);
    uint32_t squared[32];
    for (int j = 0; j < 32; ++j)
      squared[j] = times(step, step[j]);
    memcpy(step, squared, sizeof step);
  }
  return reg;
}

// One part of a range computed in parts: its bytes, its buffer and what
// came of them.
struct CrcPart {
  const CrcField *field;
  int fd;
  CrcReadAt readAt;
  uint8_t *buffer;
  size_t capacity;
  uint64_t from, to;
  CrcState state;
  bool read;
};

void crcPartRead(void *parts, unsigned i) {
  CrcPart &p = static_cast<CrcPart *>(parts)[i];
  p.read = crcRead(p.field, p.fd, p.readAt, p.buffer, p.capacity, p.from, p.to, &p.state);
}

// The shortest part of a range computed in parts, and the most parts a range
// is cut into: beyond a few, the parts wait on memory rather than on the
// processors.
constexpr uint64_t CRC_PART_BYTES = 16 << 20;
constexpr unsigned CRC_PARTS_MAX = 16;
// The largest block a part reads at once.
constexpr size_t CRC_PART_BLOCK = 256 << 10;

} // namespace

bool crcComputeField(const CrcField *field, int fd, CrcReadAt readAt, uint8_t *buffer,
                     size_t capacity, CrcResult *result) {
  CrcState s = crcStart(field->algorithm);
  if (!crcRead(field, fd, readAt, buffer, capacity, field->low, field->high, &s)) return false;
  *result = crcResultOf(field, &s);
  return true;
}

unsigned crcPartsFor(uint64_t size) {
  if (size == 0 || !readsAtOnce()) return 1;
  // Parts of more than CRC_PART_BYTES each.
  uint64_t parts = std::min<uint64_t>((size - 1) / CRC_PART_BYTES, CRC_PARTS_MAX);
  return parts > 1 ? static_cast<unsigned>(parts) : 1;
}

bool crcComputeFieldInParts(const CrcField *field, int fd, CrcReadAt readAt, uint8_t *buffer,
                            size_t capacity, unsigned parts, CrcResult *result) {
  uint64_t size = field->high - field->low;
  if (parts > size) parts = static_cast<unsigned>(size);
  if (parts <= 1) return crcComputeField(field, fd, readAt, buffer, capacity, result);
  // The first part takes the caller's buffer; memory short for the others
  // leaves the range in one part. A part reads in blocks that its
  // processor's cache holds.
  capacity = std::min(capacity, CRC_PART_BLOCK);
  auto part = static_cast<CrcPart *>(calloc(parts, sizeof(CrcPart)));
  auto buffers = static_cast<uint8_t *>(malloc(capacity * (parts - 1)));
  if (part == nullptr || buffers == nullptr) {
    free(part);
    free(buffers);
    return crcComputeField(field, fd, readAt, buffer, capacity, result);
  }
  // Every part but the first starts from a register of 0, so that the
  // parts join by linearity: the register over the whole is the one before
  // a part moved over its bytes as zeros, exclusive-ored with the part's
  // own. A sum's parts add up. The tables are built here, before any thread
  // uses them.
  CrcState start = crcStart(field->algorithm);
  for (unsigned i = 0; i < parts; ++i) {
    CrcPart &p = part[i];
    p = {field,
         fd,
         readAt,
         i == 0 ? buffer : buffers + capacity * (i - 1),
         capacity,
         field->low + size * i / parts,
         field->low + size * (i + 1) / parts,
         start,
         false};
    if (i != 0) p.state.reg = 0;
  }
  runEach(crcPartRead, part, parts);
  bool read = true;
  CrcState s = part[0].state;
  bool sum = start.tables == nullptr;
  for (unsigned i = 0; i < parts; ++i) {
    read &= part[i].read;
    if (i == 0 || !read) continue;
    if (sum)
      s.reg += part[i].state.reg;
    else
      s.reg = afterZeros(start, s.reg, part[i].to - part[i].from) ^ part[i].state.reg;
  }
  free(part);
  free(buffers);
  if (!read) return false;
  *result = crcResultOf(field, &s);
  return true;
}

int crcFormatVerbose(char *line, size_t size, const CrcField *field, const CrcResult *result) {
  return snprintf(line, size, "%.*s at 0x%x over (%04x:%04x): %0*x\n",
                  static_cast<int>(field->name.size()), field->name.data(), field->addr, field->low,
                  field->high, static_cast<int>(2 * crcFieldSize(field)), result->value);
}

const char *fieldsOption(const FieldList *fields) {
  return fields->count != 0 && fields->items[0].kind == FieldKind::Set ? "--set" : "--crc";
}

bool fieldsFit(const FieldList *fields, uint64_t size) {
  auto shown = static_cast<unsigned long long>(size);
  for (uint32_t i = 0; i < fields->count; ++i) {
    const Field &field = fields->items[i];
    switch (fieldCheck(&field, size)) {
    case FieldProblem::FIELD_PAST_END:
      if (field.kind == FieldKind::Set)
        printf("--set field at 0x%x lies past the end of the output (0x%llx bytes)\n",
               fieldOffset(&field), shown);
      else
        printf("--crc field at 0x%x lies past the end of the output (0x%llx bytes)\n",
               fieldOffset(&field), shown);
      return false;
    case FieldProblem::RANGE_PAST_END:
      printf("--crc range 0x%x-0x%x ends past the output (0x%llx bytes)\n", field.crc.low,
             field.crc.high, shown);
      return false;
    case FieldProblem::NONE:
      break;
    }
  }
  return true;
}

bool fieldsApply(const FieldList *fields, OutFile *out, bool verbose, uint32_t *values) {
  // The ranges are read back in large blocks, so that a CRC over a large
  // output takes few calls.
  static uint8_t block[1024 * 1024];
  for (uint32_t i = 0; i < fields->count; ++i) {
    if (fields->items[i].kind == FieldKind::Set) {
      if (!setApply(&fields->items[i].set, out, verbose, block, sizeof block)) return false;
      values[i] = 0;
      continue;
    }
    const CrcField &field = fields->items[i].crc;
    CrcResult result;
    unsigned parts = crcPartsFor(field.high - field.low);
    if (!crcComputeFieldInParts(&field, out->fd, outReadAt, block, sizeof block, parts, &result)) {
      printf("cannot read output file:%s\n", out->name);
      return false;
    }
    if (outWriteAt(out, result.bytes.data(), crcFieldSize(&field), field.addr) != 0) return false;
    if (verbose) {
      std::array<char, CRC_VERBOSE_MAX> line;
      int n = crcFormatVerbose(line.data(), line.size(), &field, &result);
      if (n >= 0 && static_cast<size_t>(n) < line.size()) fputs(line.data(), stdout);
    }
    values[i] = result.value;
  }
  return true;
}
