// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "instream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "sys.h"

namespace {

// Makes room for `size` more bytes in the copy. Returns false, marking the
// copy failed, when memory ran out.
bool copyReserve(InCopy *copy, size_t size) {
  if (copy->failed) return false;
  if (copy->cap - copy->size >= size) return true;
  size_t cap = copy->cap != 0 ? copy->cap : 64 * 1024;
  while (cap - copy->size < size)
    cap *= 2;
  auto grown = static_cast<uint8_t *>(realloc(copy->data, cap));
  if (grown == nullptr) {
    copy->failed = 1;
    return false;
  }
  copy->data = grown;
  copy->cap = cap;
  return true;
}

} // namespace

void inCopyFree(InCopy *copy) {
  free(copy->data);
  *copy = InCopy{};
}

int inOpen(InFile *in, const char *path, uint8_t *chunk, size_t cap) {
  *in = InFile{};
  in->fd = fileOpen(path, O_RDONLY);
  if (in->fd < 0) return 1;
  in->data = chunk;
  in->chunk = chunk;
  in->cap = cap;
  return 0;
}

void inMemory(InFile *in, const void *bytes, size_t size) {
  *in = InFile{};
  in->fd = -1;
  in->data = static_cast<const uint8_t *>(bytes);
  in->len = size;
}

void inClose(InFile *in) {
  if (in->fd >= 0) close(in->fd);
  in->fd = -1;
}

size_t inRefill(InFile *in) {
  in->pos = in->len;
  if (in->eof) return 0;
  if (in->fd < 0) {
    in->eof = 1;
    return 0;
  }
  // With a copy, the chunk is read into the chunk buffer as always and then
  // appended to the copy. Reading straight into the copy would save that
  // copy, but the kernel then writes into memory that is out of the cache,
  // which costs far more than the copy does.
  bool copying = in->copy != nullptr && copyReserve(in->copy, in->cap);
  uint8_t *into = in->chunk;
  for (;;) {
    ssize_t n = read(in->fd, into, in->cap);
    if (n > 0) {
      in->data = into;
      in->pos = 0;
      in->len = static_cast<size_t>(n);
      if (copying) {
        memcpy(in->copy->data + in->copy->size, into, in->len);
        in->copy->size += in->len;
      }
      return in->len;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) in->error = 1;
    in->eof = 1;
    in->data = in->chunk;
    in->pos = in->len = 0;
    return 0;
  }
}
