// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The fields written into the finished output at an offset of their own, in
// command-line order: the --crc fields, each computed over the output as
// the earlier ones left it. There is one check that a field lies within the
// output, and one loop that computes and stores them, on the staged output
// read back.
#ifndef CORVALITH_FIELDS_H
#define CORVALITH_FIELDS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crc.h"
#include "outfile.h"

// One --crc=ALGO@ADDR[:LOW-HIGH]: the value of `algorithm` over the output's
// bytes at offsets low <= a < high, stored at `addr` in `order`. `name` is
// ALGO as given, with any -le or -be, for the verbose line.
struct CrcField {
  const CrcAlgorithm *algorithm;
  CrcOrder order;
  uint32_t addr;
  uint32_t low;
  uint32_t high;
  std::string_view name;
};

enum class FieldKind : uint8_t { Crc };

struct Field {
  FieldKind kind;
  CrcField crc;
};

// The fields of a run, in command-line order.
struct FieldList {
  Field *items;
  uint32_t count;
};

// Reads a --crc value into `*field`: a name that crcFind knows, "@", ADDR,
// and optionally ":LOW-HIGH". ADDR, LOW and HIGH are one to eight
// hexadecimal digits after an optional 0x or 0X. The range defaults to
// 0-ADDR; LOW must be below HIGH. Returns false, leaving `*field` alone, for
// any other text: the caller then prints "invalid --crc: %s\n" with the
// whole value. `field->name` is a view into `text`.
bool crcParseField(std::string_view text, CrcField *field);

// Bytes that a CRC field's value takes in the output: 1, 2 or 4.
inline uint32_t crcFieldSize(const CrcField *field) {
  return field->algorithm->width / 8u;
}

// Which error a field has over an output of `outputSize` bytes. A field that
// lies past the end even in part is found first:
//   FIELD_PAST_END "--crc field at 0x%x lies past the end of the output (0x%llx bytes)\n"
//   RANGE_PAST_END "--crc range 0x%x-0x%x ends past the output (0x%llx bytes)\n"
enum class FieldProblem : uint8_t { NONE, FIELD_PAST_END, RANGE_PAST_END };
FieldProblem fieldCheck(const Field *field, uint64_t outputSize);

// A CRC field's value and the bytes to store at field->addr, in its order.
struct CrcResult {
  uint32_t value;
  std::array<uint8_t, 4> bytes; // the first crcFieldSize() are stored
};

// Reads `size` bytes at `offset` of `fd` into `buffer`, as pread does:
// returns the number of bytes read (fewer at the end of the file, or for a
// short read), or -1 for an error.
using CrcReadAt = int64_t (*)(int fd, uint8_t *buffer, size_t size, uint64_t offset);

// Computes `field` over the output file open as `fd`, reading its range back
// through `readAt` in blocks of up to `capacity` (at least 1) bytes into
// `buffer`, where the field's own bytes are then set to 0x00, as they are
// read as 0x00 while the value is computed; the file is not written. The
// field must have passed fieldCheck for the file's size. Returns false when
// a read failed or the file ended inside the range; `*result` is then left
// alone.
bool crcComputeField(const CrcField *field, int fd, CrcReadAt readAt, uint8_t *buffer,
                     size_t capacity, CrcResult *result);

// The verbose line of a computed field, "%s at 0x%x over (%04x:%04x): %0*x\n":
// the name as given, ADDR, the range, and the value, most significant digit
// first, two digits per stored byte. crcFormatVerbose writes it into `line`
// (with a terminating NUL) and returns its length, or what the length would
// be when it does not fit, as snprintf does; CRC_VERBOSE_MAX bytes always
// hold it for a name of up to CRC_NAME_MAX characters, which every name that
// crcParseField accepts is.
constexpr size_t CRC_NAME_MAX = 20;
constexpr size_t CRC_VERBOSE_MAX = 80;
int crcFormatVerbose(char *line, size_t size, const CrcField *field, const CrcResult *result);

// Whether the fields need the output read back and written in place.
inline bool fieldsNeedOutputFile(const FieldList *fields) {
  return fields->count != 0;
}
// The option that asked for the first field, for "%s needs an output file".
const char *fieldsOption(const FieldList *fields);

// Checks every field against an output of `size` bytes, in order, and
// prints the first problem. Returns false when there is one.
bool fieldsFit(const FieldList *fields, uint64_t size);
// Computes each field over `out`, a regular output that can be read back,
// as the earlier ones left it, and stores it; with `verbose`, prints its
// line. `values` receives each field's value, in order. Returns false
// (message printed) when the output cannot be read back or written.
bool fieldsApply(const FieldList *fields, OutFile *out, bool verbose, uint32_t *values);

#endif
