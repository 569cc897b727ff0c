// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The output as Intel HEX or S-records, written from the finished binary
// image, staged in a file of its own, and the record of which of its bytes
// were written (the used offsets of usage.h); the others are left out.
#ifndef CORVALITH_WRITERS_RECORDS_H
#define CORVALITH_WRITERS_RECORDS_H

#include <cstdint>

#include "../options.h"
#include "../outfile.h"
#include "../usage.h"

// What the records hold.
struct RecordsWritten {
  uint64_t records; // data records
  uint64_t bytes;   // the data bytes they hold
};

// How writing the records ended.
enum class RecordsEnd : uint8_t {
  Written,
  TooHigh,     // a written byte's address passes 0xFFFFFFFF: nothing written
  OutOfMemory, // nothing printed
  Unreadable,  // the staged image could not be read back: nothing printed
  Failed,      // the output failed, which printed its message
};

// Writes the `size` bytes of the image open on `fd` to `out` in `format`,
// with `recordBytes` data bytes per record at most, offset O at address
// O + `origin`: those `used` holds (finished), or every one when it is null.
RecordsEnd recordsWrite(OutputFormat format, int fd, uint64_t size, const Usage *used,
                        uint32_t origin, uint32_t recordBytes, OutFile *out,
                        RecordsWritten *counts);

// Writes the bytes at offsets O < `size` of the image open on `fd` with O
// mod `width` = `lane` to `out`, in order; `*count` receives how many.
// Ends as recordsWrite does, never TooHigh.
RecordsEnd laneWrite(int fd, uint64_t size, uint32_t width, uint32_t lane, OutFile *out,
                     uint64_t *count);

#endif
