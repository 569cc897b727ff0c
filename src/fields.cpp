// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "fields.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hex.h"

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

uint32_t fieldSize(const Field *field) {
  return crcFieldSize(&field->crc);
}

uint32_t fieldOffset(const Field *field) {
  return field->crc.addr;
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

bool crcComputeField(const CrcField *field, int fd, CrcReadAt readAt, uint8_t *buffer,
                     size_t capacity, CrcResult *result) {
  CrcState s = crcStart(field->algorithm);
  uint64_t fieldEnd = uint64_t{field->addr} + crcFieldSize(field);
  for (uint64_t at = field->low; at < field->high;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, field->high - at));
    int64_t got = readAt(fd, buffer, want, at);
    if (got <= 0 || static_cast<uint64_t>(got) > want) return false;
    uint64_t end = at + static_cast<uint64_t>(got);
    // The field's own bytes in this block read as 0x00.
    uint64_t zeroFrom = std::max<uint64_t>(at, field->addr);
    uint64_t zeroTo = std::min(end, fieldEnd);
    if (zeroFrom < zeroTo)
      memset(buffer + (zeroFrom - at), 0, static_cast<size_t>(zeroTo - zeroFrom));
    crcUpdate(&s, buffer, static_cast<size_t>(got));
    at = end;
  }
  CrcResult r = {};
  r.value = crcFinish(&s);
  uint32_t size = crcFieldSize(field);
  for (uint32_t i = 0; i < size; ++i) {
    uint32_t shift = field->order == CrcOrder::BIG ? 8 * (size - 1 - i) : 8 * i;
    r.bytes[i] = static_cast<uint8_t>(r.value >> shift);
  }
  *result = r;
  return true;
}

int crcFormatVerbose(char *line, size_t size, const CrcField *field, const CrcResult *result) {
  return snprintf(line, size, "%.*s at 0x%x over (%04x:%04x): %0*x\n",
                  static_cast<int>(field->name.size()), field->name.data(), field->addr, field->low,
                  field->high, static_cast<int>(2 * crcFieldSize(field)), result->value);
}

const char *fieldsOption(const FieldList *) {
  return "--crc";
}

bool fieldsFit(const FieldList *fields, uint64_t size) {
  auto shown = static_cast<unsigned long long>(size);
  for (uint32_t i = 0; i < fields->count; ++i) {
    const Field &field = fields->items[i];
    switch (fieldCheck(&field, size)) {
    case FieldProblem::FIELD_PAST_END:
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
    const CrcField &field = fields->items[i].crc;
    CrcResult result;
    if (!crcComputeField(&field, out->fd, outReadAt, block, sizeof block, &result)) {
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
