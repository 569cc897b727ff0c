// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The records go out in one pass over the staged image, a block at a time,
// through a buffer of whole lines.
#include "records.h"

#include <cstdlib>

namespace {

constexpr size_t BLOCK = 64 * 1024;
constexpr size_t LINES = 64 * 1024;
constexpr char DIGITS[] = "0123456789ABCDEF";

struct Writer {
  OutputFormat format;
  OutFile *out;
  uint32_t origin;
  uint8_t addressBytes; // S-records: 2, 3 or 4
  char *lines;
  size_t used;
  uint32_t upper; // Intel HEX: the upper 16 bits the last 04 record gave
  RecordsWritten counts;
  uint8_t failed;
};

void flushLines(Writer *w) {
  if (w->used != 0 && outWrite(w->out, w->lines, w->used) != 0) w->failed = 1;
  w->used = 0;
}

void put(Writer *w, char c) {
  w->lines[w->used++] = c;
}

void putByte(Writer *w, uint8_t byte, uint32_t *sum) {
  put(w, DIGITS[byte >> 4]);
  put(w, DIGITS[byte & 15]);
  *sum += byte;
}

// One Intel HEX line: size, address, type, data and checksum.
void intelLine(Writer *w, uint8_t type, uint16_t address, const uint8_t *data, uint32_t size) {
  if (w->used + 2 * size + 16 > LINES) flushLines(w);
  uint32_t sum = 0;
  put(w, ':');
  putByte(w, static_cast<uint8_t>(size), &sum);
  putByte(w, static_cast<uint8_t>(address >> 8), &sum);
  putByte(w, static_cast<uint8_t>(address), &sum);
  putByte(w, type, &sum);
  for (uint32_t i = 0; i < size; ++i)
    putByte(w, data[i], &sum);
  uint32_t ignored = 0;
  putByte(w, static_cast<uint8_t>(0x100 - (sum & 0xFF)), &ignored);
  put(w, '\n');
}

// One S-record line: type, count, address of `addressBytes`, data and
// checksum.
void srecLine(Writer *w, char type, uint32_t address, uint8_t addressBytes, const uint8_t *data,
              uint32_t size) {
  if (w->used + 2 * size + 16 > LINES) flushLines(w);
  uint32_t sum = 0;
  put(w, 'S');
  put(w, type);
  putByte(w, static_cast<uint8_t>(addressBytes + size + 1), &sum);
  for (uint8_t i = addressBytes; i-- > 0;)
    putByte(w, static_cast<uint8_t>(address >> (8 * i)), &sum);
  for (uint32_t i = 0; i < size; ++i)
    putByte(w, data[i], &sum);
  uint32_t ignored = 0;
  putByte(w, static_cast<uint8_t>(~sum & 0xFF), &ignored);
  put(w, '\n');
}

void dataRecord(Writer *w, uint64_t offset, const uint8_t *data, uint32_t size) {
  auto address = static_cast<uint32_t>(offset + w->origin);
  ++w->counts.records;
  w->counts.bytes += size;
  if (w->format == OutputFormat::Intel) {
    if (address >> 16 != w->upper) {
      w->upper = address >> 16;
      const uint8_t upper[2] = {static_cast<uint8_t>(w->upper >> 8),
                                static_cast<uint8_t>(w->upper)};
      intelLine(w, 4, 0, upper, 2);
    }
    intelLine(w, 0, static_cast<uint16_t>(address), data, size);
    return;
  }
  srecLine(w, static_cast<char>('0' + w->addressBytes - 1), address, w->addressBytes, data, size);
}

// The highest offset written, or -1 for none.
int64_t highestWritten(const Written *written, uint64_t size) {
  if (written == nullptr || size == 0) return static_cast<int64_t>(size) - 1;
  if (written->pages.count == 0) return -1;
  uint32_t *numbers = pagesSorted(&written->pages);
  if (numbers == nullptr) return -2;
  uint32_t last = numbers[written->pages.count - 1];
  free(numbers);
  auto page = static_cast<const StoredPage *>(pageFind(&written->pages, last));
  for (uint32_t k = PAGE_ADDRESSES; k-- > 0;)
    if ((page->stored[k / 64] >> (k % 64) & 1) != 0)
      return static_cast<int64_t>((uint64_t{last} << PAGE_BITS) + k);
  return -1;
}

} // namespace

RecordsEnd recordsWrite(OutputFormat format, int fd, uint64_t size, const Written *written,
                        uint32_t origin, uint32_t recordBytes, OutFile *out,
                        RecordsWritten *counts) {
  int64_t highest = highestWritten(written, size);
  if (highest == -2) return RecordsEnd::Failed;
  uint64_t top = highest >= 0 ? static_cast<uint64_t>(highest) + origin : 0;
  if (top > 0xFFFFFFFF) return RecordsEnd::TooHigh;
  Writer w = {};
  w.format = format;
  w.out = out;
  w.origin = origin;
  w.addressBytes = top < 0x10000 ? 2 : top < 0x1000000 ? 3 : 4;
  w.lines = static_cast<char *>(malloc(LINES));
  auto block = static_cast<uint8_t *>(malloc(BLOCK));
  if (w.lines == nullptr || block == nullptr) {
    free(w.lines);
    free(block);
    return RecordsEnd::Failed;
  }
  if (format == OutputFormat::Srec) srecLine(&w, '0', 0, 2, nullptr, 0);
  static const StoredPage EMPTY = {};
  const StoredPage *page = nullptr;
  uint64_t pageNumber = 0;
  uint8_t record[256];
  uint32_t held = 0;
  uint64_t start = 0;
  uint64_t end = highest >= 0 ? static_cast<uint64_t>(highest) + 1 : 0;
  for (uint64_t at = 0; at < end && !w.failed; at += BLOCK) {
    size_t count = end - at < BLOCK ? static_cast<size_t>(end - at) : BLOCK;
    for (size_t got = 0; got < count;) {
      int64_t n = outReadAt(fd, block + got, count - got, at + got);
      if (n <= 0) {
        w.failed = 1;
        break;
      }
      got += static_cast<size_t>(n);
    }
    for (size_t i = 0; i < count && !w.failed; ++i) {
      uint64_t offset = at + i;
      // The written bits come a page at a time.
      if (written != nullptr && (page == nullptr || offset >> PAGE_BITS != pageNumber)) {
        pageNumber = offset >> PAGE_BITS;
        page = static_cast<const StoredPage *>(
            pageFind(&written->pages, static_cast<uint32_t>(pageNumber)));
        if (page == nullptr) page = &EMPTY;
      }
      if (written != nullptr &&
          (page->stored[offset % PAGE_ADDRESSES / 64] >> (offset % 64) & 1) == 0) {
        if (held != 0) dataRecord(&w, start, record, held);
        held = 0;
        continue;
      }
      if (held != 0 && (held == recordBytes ||
                        (format == OutputFormat::Intel && ((offset + origin) & 0xFFFF) == 0))) {
        dataRecord(&w, start, record, held);
        held = 0;
      }
      if (held == 0) start = offset;
      record[held++] = block[i];
    }
  }
  if (held != 0) dataRecord(&w, start, record, held);
  if (format == OutputFormat::Intel) {
    intelLine(&w, 1, 0, nullptr, 0);
  } else {
    uint32_t n = w.counts.records;
    if (n <= 0xFFFF)
      srecLine(&w, '5', n, 2, nullptr, 0);
    else if (n <= 0xFFFFFF)
      srecLine(&w, '6', n, 3, nullptr, 0);
    srecLine(&w, static_cast<char>('0' + 11 - w.addressBytes), 0, w.addressBytes, nullptr, 0);
  }
  flushLines(&w);
  free(w.lines);
  free(block);
  *counts = w.counts;
  return w.failed ? RecordsEnd::Failed : RecordsEnd::Written;
}

bool laneWrite(int fd, uint64_t size, uint32_t width, uint32_t lane, OutFile *out,
               uint64_t *count) {
  // A block holds whole rows of `width` bytes.
  constexpr size_t ROWS = BLOCK / 8;
  size_t blockBytes = ROWS * width;
  auto block = static_cast<uint8_t *>(malloc(blockBytes));
  auto picked = static_cast<uint8_t *>(malloc(ROWS));
  bool ok = block != nullptr && picked != nullptr;
  *count = 0;
  for (uint64_t at = 0; ok && at < size; at += blockBytes) {
    size_t want = size - at < blockBytes ? static_cast<size_t>(size - at) : blockBytes;
    for (size_t got = 0; ok && got < want;) {
      int64_t n = outReadAt(fd, block + got, want - got, at + got);
      ok = n > 0;
      if (ok) got += static_cast<size_t>(n);
    }
    size_t taken = 0;
    for (size_t i = lane; ok && i < want; i += width)
      picked[taken++] = block[i];
    ok = ok && outWrite(out, picked, taken) == 0;
    *count += taken;
  }
  free(block);
  free(picked);
  return ok;
}
