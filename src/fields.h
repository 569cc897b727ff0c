// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The fields written into the finished output at an offset of their own, in
// command-line order: the --crc fields, each computed over the output as
// the earlier ones left it, and the --set fields, each a value given on the
// command line or by a definition. There is one check that a field lies
// within the output, and one loop that computes and stores them, on the
// staged output read back.
#ifndef CORVALITH_FIELDS_H
#define CORVALITH_FIELDS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crc.h"
#include "definitions.h"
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

// What a --set field holds.
enum class SetKind : uint8_t { U8, Le16, Be16, Le32, Be32, Bytes, Text };

// One --set=KIND@ADDR=VALUE: `size` bytes stored at `addr`. `value` is the
// text the bytes come from, VALUE as given or, for VALUE @NAME, the
// definition's value once fieldsResolve has found it; `number` is what a
// u8, le or be value reads as. `name` is KIND as given, `whole` the option's
// whole value, for the messages. The views are into the command line.
struct SetField {
  SetKind kind;
  uint8_t named; // VALUE is @NAME: `value` is the name until it is resolved
  uint32_t addr;
  uint32_t size;
  uint32_t number;
  std::string_view name;
  std::string_view value;
  std::string_view whole;
};

enum class FieldKind : uint8_t { Crc, Set };

struct Field {
  FieldKind kind;
  CrcField crc;
  SetField set;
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

// The output offset a field is stored at, and the bytes it takes there.
inline uint32_t fieldOffset(const Field *field) {
  return field->kind == FieldKind::Set ? field->set.addr : field->crc.addr;
}
inline uint32_t fieldSize(const Field *field) {
  return field->kind == FieldKind::Set ? field->set.size : crcFieldSize(&field->crc);
}

// How a --set value reads for its kind.
//   INVALID   "invalid --set: %s\n"
//   TOO_LONG  "--set text of %u characters does not fit 0x%x bytes: %s\n"
enum class SetProblem : uint8_t { NONE, INVALID, TOO_LONG };

// Reads a --set value into `*field`: KIND, "@", ADDR, "=", VALUE, where
// VALUE is all that follows. ADDR is one to eight hexadecimal digits after
// an optional 0x or 0X; KIND is u8, le16, be16, le32, be32, bytes or
// text:SIZE, SIZE 1 to FFFF. A VALUE that starts with "@" is a name, read
// by the kind's rules once fieldsResolve finds it; any other is read here.
// Returns the problem; `*field` then holds what was read of it, and the
// caller prints its message with setProblemPrint.
SetProblem setParseField(std::string_view text, SetField *field);
// Prints the message of `problem` for `field`, whose `value` it was found
// in.
void setProblemPrint(SetProblem problem, const SetField *field);

// Writes the `count` bytes of a --set field from its byte `from` on into
// `to`.
void setFieldBytes(const SetField *field, uint32_t from, uint8_t *to, uint32_t count);

// Which error a field has over an output of `outputSize` bytes. A field that
// lies past the end even in part is found first:
//   FIELD_PAST_END "--crc field at 0x%x lies past the end of the output (0x%llx bytes)\n",
//                  or "--set field at ..." for a --set field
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

// The same, with the range cut into `parts` parts of about equal length,
// read back and computed at once, each on a thread of its own (runEach in
// sys.h) and in a buffer of up to `capacity` bytes of its own (the first in
// `buffer`), then joined: the value is the one crcComputeField gives.
// `readAt` must allow reads at once. Returns false as crcComputeField does.
bool crcComputeFieldInParts(const CrcField *field, int fd, CrcReadAt readAt, uint8_t *buffer,
                            size_t capacity, unsigned parts, CrcResult *result);
// The parts that a range of `size` bytes is computed in: one for 32 MiB or
// less, or where reads may not run at once (sys.h), and never more than 16.
unsigned crcPartsFor(uint64_t size);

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
// The option that asked for the first field, "--set" or "--crc", for "%s
// needs an output file".
const char *fieldsOption(const FieldList *fields);

// Copies `fields` into `*resolved` (items from malloc, null when there are
// none), with each --set VALUE @NAME replaced by the value of the first
// definition of NAME in `index` (null for none), read by the kind's rules;
// with `used` (an entry for each definition), the definitions found are
// marked in it. Prints the first problem, in command-line order: "no
// definition for %s\n" with NAME, or the kind's message with the whole
// value. Returns false when there is one, or memory ran out.
bool fieldsResolve(const FieldList *fields, const DefinitionIndex *index, uint8_t *used,
                   FieldList *resolved);

// Checks every field against an output of `size` bytes, in order, and
// prints the first problem. Returns false when there is one.
bool fieldsFit(const FieldList *fields, uint64_t size);
// Computes each field over `out`, a regular output that can be read back,
// as the earlier ones left it, and stores it; with `verbose`, prints its
// line, for a --set field "%s at 0x%x: %s\n", KIND as given, ADDR and the
// bytes stored as hexadecimal pairs. `values` receives each --crc field's
// value, in order (0 for a --set field). Returns false (message printed)
// when the output cannot be read back or written.
bool fieldsApply(const FieldList *fields, OutFile *out, bool verbose, uint32_t *values);

#endif
