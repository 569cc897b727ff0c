// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The records go out in one pass over the runs of written offsets: the
// staged image is read a block at a time, each record is encoded straight
// from it (or from the bytes gathered where a record spans two blocks), its
// checksum summed as its digits are made, and whole lines are gathered in a
// large buffer before each write.
#include "records.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "../hex.h"

namespace {

constexpr size_t BLOCK = 256 * 1024; // image bytes read at a time
constexpr size_t LINES = 256 * 1024; // text written at a time
// The longest line: a type 00 record of 0xFF bytes, or an S3 one of 0xFA.
constexpr size_t LINE_MOST = 2 * 0xFF + 16;

// The staged image, one block of it at hand: [from, to).
struct Staged {
  int fd;
  uint8_t *bytes;
  uint64_t from, to;
};

struct Writer {
  OutputFormat format;
  OutFile *out;
  uint32_t origin;
  uint32_t recordBytes;
  uint8_t addressBytes; // S-records: 2, 3 or 4
  char *lines;
  size_t used;
  uint32_t upper; // Intel HEX: the upper 16 bits the last 04 record gave
  // The record being gathered: `held` bytes from offset `start`, `cap` at
  // most.
  uint64_t start;
  uint32_t held, cap;
  uint8_t record[256];
  RecordsWritten counts;
  RecordsEnd end; // Written until something fails
};

void flushLines(Writer *w) {
  if (w->used != 0 && outWrite(w->out, w->lines, w->used) != 0) w->end = RecordsEnd::Failed;
  w->used = 0;
}

// Room for one more line.
char *lineRoom(Writer *w) {
  if (w->used + LINE_MOST > LINES) flushLines(w);
  return w->lines + w->used;
}

char *putByte(char *p, uint32_t byte, uint32_t *sum) {
  memcpy(p, BYTE_DIGITS[byte & 0xFF].data(), 2);
  *sum += byte & 0xFF;
  return p + 2;
}

// Ends a line whose bytes sum to `sum`, with `check`, and LF.
void endLine(Writer *w, const char *begin, char *p, uint32_t check) {
  uint32_t ignored = 0;
  p = putByte(p, check, &ignored);
  *p++ = '\n';
  w->used += static_cast<size_t>(p - begin);
}

// One Intel HEX line: size, address, type, data and checksum.
[[gnu::always_inline]] inline void intelLine(Writer *w, uint32_t type, uint32_t address,
                                             const uint8_t *data, uint32_t size) {
  char *begin = lineRoom(w);
  char *p = begin;
  uint32_t sum = 0;
  *p++ = ':';
  p = putByte(p, size, &sum);
  p = putByte(p, address >> 8, &sum);
  p = putByte(p, address, &sum);
  p = putByte(p, type, &sum);
  sum += encodePairs(p, data, size);
  endLine(w, begin, p + 2 * size, 0x100 - (sum & 0xFF));
}

// One S-record line: type, count, address of `addressBytes`, data and
// checksum.
[[gnu::always_inline]] inline void srecLine(Writer *w, char type, uint32_t address,
                                            uint32_t addressBytes, const uint8_t *data,
                                            uint32_t size) {
  char *begin = lineRoom(w);
  char *p = begin;
  uint32_t sum = 0;
  *p++ = 'S';
  *p++ = type;
  p = putByte(p, addressBytes + size + 1, &sum);
  for (uint32_t i = addressBytes; i-- > 0;)
    p = putByte(p, address >> (8 * i), &sum);
  sum += encodePairs(p, data, size);
  endLine(w, begin, p + 2 * size, ~sum);
}

// `count` data records of `size` bytes each (SIZE, when it is not 0), from
// address `address` on, which Intel HEX keeps in one 64 KiB block. The
// default size has a loop of its own, its digits made without a loop.
template <uint32_t SIZE>
void recordLines(Writer *w, uint32_t address, const uint8_t *data, uint32_t size, uint64_t count) {
  if constexpr (SIZE != 0) size = SIZE;
  if (w->format == OutputFormat::Intel) {
    for (uint64_t i = 0; i < count; ++i, address += size, data += size)
      intelLine(w, 0, address, data, size);
    return;
  }
  // One loop for each address size, its digits made without a loop.
  auto lines = [&](auto addressBytes) {
    char type = static_cast<char>('0' + addressBytes - 1);
    for (uint64_t i = 0; i < count; ++i, address += size, data += size)
      srecLine(w, type, address, addressBytes, data, size);
  };
  if (w->addressBytes == 2)
    lines(std::integral_constant<uint32_t, 2>{});
  else if (w->addressBytes == 3)
    lines(std::integral_constant<uint32_t, 3>{});
  else
    lines(std::integral_constant<uint32_t, 4>{});
}

void dataRecords(Writer *w, uint64_t offset, const uint8_t *data, uint32_t size, uint64_t count) {
  auto address = static_cast<uint32_t>(offset + w->origin);
  w->counts.records += count;
  w->counts.bytes += count * size;
  if (w->format == OutputFormat::Intel && address >> 16 != w->upper) {
    w->upper = address >> 16;
    const uint8_t upper[2] = {static_cast<uint8_t>(w->upper >> 8), static_cast<uint8_t>(w->upper)};
    intelLine(w, 4, 0, upper, 2);
  }
  if (size == 16)
    recordLines<16>(w, address, data, size, count);
  else
    recordLines<0>(w, address, data, size, count);
}

void dataRecord(Writer *w, uint64_t offset, const uint8_t *data, uint32_t size) {
  dataRecords(w, offset, data, size, 1);
}

void closeRecord(Writer *w) {
  if (w->held != 0) dataRecord(w, w->start, w->record, w->held);
  w->held = 0;
}

// Hands on the `n` written bytes at `data`, from offset `at` on: a record
// ends where a byte was left out, after `recordBytes`, and in Intel HEX at
// each 64 KiB boundary.
void feed(Writer *w, uint64_t at, const uint8_t *data, uint64_t n) {
  if (w->held != 0 && at != w->start + w->held) closeRecord(w);
  while (n != 0) {
    if (w->held == 0 && n >= w->recordBytes) {
      // Whole records, as many as there are before the next 64 KiB
      // boundary in Intel HEX.
      uint64_t count = n / w->recordBytes;
      uint32_t room = 0x10000 - ((static_cast<uint32_t>(at) + w->origin) & 0xFFFF);
      if (w->format == OutputFormat::Intel && room / w->recordBytes < count)
        count = room / w->recordBytes;
      if (count != 0) {
        dataRecords(w, at, data, w->recordBytes, count);
        at += count * w->recordBytes;
        data += count * w->recordBytes;
        n -= count * w->recordBytes;
        continue;
      }
    }
    if (w->held == 0) {
      w->start = at;
      w->cap = w->recordBytes;
      uint32_t room = 0x10000 - ((static_cast<uint32_t>(at) + w->origin) & 0xFFFF);
      if (w->format == OutputFormat::Intel && room < w->cap) w->cap = room;
    }
    uint32_t take = w->cap - w->held;
    if (n < take) take = static_cast<uint32_t>(n);
    if (w->held == 0 && take == w->cap) {
      dataRecord(w, at, data, take);
    } else {
      memcpy(w->record + w->held, data, take);
      w->held += take;
      if (w->held == w->cap) closeRecord(w);
    }
    at += take;
    data += take;
    n -= take;
  }
}

// Reads the block of the image from `at` on, up to `limit` at most.
bool stagedRead(Staged *s, uint64_t at, uint64_t limit) {
  uint64_t count = limit - at < BLOCK ? limit - at : BLOCK;
  for (uint64_t got = 0; got < count;) {
    int64_t n = outReadAt(s->fd, s->bytes + got, static_cast<size_t>(count - got), at + got);
    if (n <= 0) return false;
    got += static_cast<uint64_t>(n);
  }
  s->from = at;
  s->to = at + count;
  return true;
}

// The written offsets [from, to), read no further than `limit`.
void writeRun(Writer *w, Staged *s, uint64_t from, uint64_t to, uint64_t limit) {
  while (from < to && w->end == RecordsEnd::Written) {
    if ((from < s->from || from >= s->to) && !stagedRead(s, from, limit)) {
      w->end = RecordsEnd::Unreadable;
      return;
    }
    uint64_t end = to < s->to ? to : s->to;
    feed(w, from, s->bytes + (from - s->from), end - from);
    from = end;
  }
}

} // namespace

RecordsEnd recordsWrite(OutputFormat format, int fd, uint64_t size, const Usage *used,
                        uint32_t origin, uint32_t recordBytes, OutFile *out,
                        RecordsWritten *counts) {
  uint64_t last = size;
  if (used != nullptr) {
    const UsedRun *top = used->count != 0 ? &used->runs[used->count - 1] : nullptr;
    uint64_t end = top != nullptr ? static_cast<uint64_t>(top->offset + top->length) : 0;
    last = end < size ? end : size;
  }
  uint64_t top = last != 0 ? last - 1 + origin : 0;
  if (top > 0xFFFFFFFF) return RecordsEnd::TooHigh;
  auto w = static_cast<Writer *>(calloc(1, sizeof(Writer)));
  Staged staged = {fd, static_cast<uint8_t *>(malloc(BLOCK)), 0, 0};
  char *lines = static_cast<char *>(calloc(1, LINES));
  if (w == nullptr || staged.bytes == nullptr || lines == nullptr) {
    free(w);
    free(staged.bytes);
    free(lines);
    return RecordsEnd::OutOfMemory;
  }
  w->format = format;
  w->out = out;
  w->origin = origin;
  w->recordBytes = recordBytes;
  w->addressBytes = top < 0x10000 ? 2 : top < 0x1000000 ? 3 : 4;
  w->lines = lines;
  if (format == OutputFormat::Srec) srecLine(w, '0', 0, 2, nullptr, 0);
  if (used == nullptr) {
    writeRun(w, &staged, 0, size, size);
  } else {
    // A read takes in the runs that follow within a block, and stops at
    // the end of the last of them: the holes between far runs are not read.
    uint32_t ahead = 0;
    for (uint32_t i = 0; i < used->count && w->end == RecordsEnd::Written; ++i) {
      auto from = static_cast<uint64_t>(used->runs[i].offset);
      uint64_t to = from + static_cast<uint64_t>(used->runs[i].length);
      if (from >= size) break;
      if (ahead < i) ahead = i;
      while (ahead + 1 < used->count &&
             static_cast<uint64_t>(used->runs[ahead + 1].offset) < from + BLOCK)
        ++ahead;
      uint64_t limit = static_cast<uint64_t>(used->runs[ahead].offset + used->runs[ahead].length);
      writeRun(w, &staged, from, to < size ? to : size, limit < size ? limit : size);
    }
  }
  closeRecord(w);
  if (format == OutputFormat::Intel) {
    intelLine(w, 1, 0, nullptr, 0);
  } else {
    uint64_t n = w->counts.records;
    if (n <= 0xFFFF)
      srecLine(w, '5', static_cast<uint32_t>(n), 2, nullptr, 0);
    else if (n <= 0xFFFFFF)
      srecLine(w, '6', static_cast<uint32_t>(n), 3, nullptr, 0);
    srecLine(w, static_cast<char>('0' + 11 - w->addressBytes), 0, w->addressBytes, nullptr, 0);
  }
  flushLines(w);
  *counts = w->counts;
  RecordsEnd end = w->end;
  free(w);
  free(staged.bytes);
  free(lines);
  return end;
}

RecordsEnd laneWrite(int fd, uint64_t size, uint32_t width, uint32_t lane, OutFile *out,
                     uint64_t *count) {
  // A block holds whole rows of `width` bytes.
  constexpr size_t ROWS = BLOCK / 8;
  size_t blockBytes = ROWS * width;
  auto block = static_cast<uint8_t *>(malloc(blockBytes));
  auto picked = static_cast<uint8_t *>(malloc(ROWS));
  Staged staged = {fd, block, 0, 0};
  RecordsEnd end =
      block != nullptr && picked != nullptr ? RecordsEnd::Written : RecordsEnd::OutOfMemory;
  *count = 0;
  for (uint64_t at = 0; end == RecordsEnd::Written && at < size; at += blockBytes) {
    uint64_t want = size - at < blockBytes ? size - at : blockBytes;
    if (!stagedRead(&staged, at, at + want)) {
      end = RecordsEnd::Unreadable;
      break;
    }
    size_t taken = 0;
    for (size_t i = lane; i < want; i += width)
      picked[taken++] = block[i];
    if (outWrite(out, picked, taken) != 0) end = RecordsEnd::Failed;
    *count += taken;
  }
  free(block);
  free(picked);
  return end;
}
