// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The input byte stream: an input read a chunk at a time into a buffer the
// caller owns, or bytes already in memory, handed out one at a time, a
// chunk at a time, or with a look-ahead of a given size. Every read error is noticed.
#ifndef CORVALITH_INSTREAM_H
#define CORVALITH_INSTREAM_H

#include <cstddef>
#include <cstdint>

// An input read chunk by chunk. `eof` plays the part of a stdio end-of-file
// indicator: it is set by the first read attempted at the end, not by the
// last byte. `error` is set, together with `eof`, when a read fails other than
// at the end, so every read loop that ends on `eof` also ends on an error.
struct InFile {
  int fd;              // -1 for a stream over memory
  const uint8_t *data; // bytes of the current chunk
  size_t pos;          // next byte of `data` to hand out
  size_t len;          // bytes held in `data`
  uint8_t *chunk;      // storage for reads from `fd`
  size_t cap;          // size of `chunk`
  uint8_t eof;
  uint8_t error;
};

// Opens `path` for reading into `in`, with `chunk` as its buffer. Returns 0, or
// 1 when the file cannot be opened (nothing is printed).
int inOpen(InFile *in, const char *path, uint8_t *chunk, size_t cap);
// A stream over `size` bytes of memory, which must outlive it.
void inMemory(InFile *in, const void *bytes, size_t size);
void inClose(InFile *in);
// Loads the next chunk. Returns its length, or 0 at the end or on an error,
// with `eof` (and on an error `error`) set.
size_t inRefill(InFile *in);

// Makes at least `need` bytes from the current position readable at once, by
// moving what is left of the chunk to its front and reading more behind it,
// unless the stream ends first. `need` must be at most half the chunk's size.
// Returns the bytes readable from `data + pos`.
size_t inLookahead(InFile *in, size_t need);

// The next byte, or -1 when the stream has ended.
inline int inGet(InFile *in) {
  if (in->pos < in->len || inRefill(in) != 0) return in->data[in->pos++];
  return -1;
}

#endif
