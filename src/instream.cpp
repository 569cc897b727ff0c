// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "instream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "sys.h"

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
  // With no descriptor, inRefill ends the stream once these bytes are used up, and inClose closes
  // nothing.
  in->fd = -1;
  in->data = static_cast<const uint8_t *>(bytes);
  in->len = size;
}

void inClose(InFile *in) {
  if (in->fd >= 0) close(in->fd);
  // A second inClose then does nothing, where closing the old number again could hit a file opened
  // since.
  in->fd = -1;
}

size_t inRefill(InFile *in) {
  // Whatever was unread is dropped, so even the early returns leave inGet nothing to hand out.
  in->pos = in->len;
  if (in->eof) return 0;
  if (in->fd < 0) {
    in->eof = 1;
    return 0;
  }
  for (;;) {
    ssize_t n = read(in->fd, in->chunk, in->cap);
    if (n > 0) {
      in->data = in->chunk;
      in->pos = 0;
      in->len = static_cast<size_t>(n);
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

size_t inLookahead(InFile *in, size_t need) {
  size_t have = in->len - in->pos;
  if (have >= need || in->eof || in->fd < 0) return have;
  // The bytes not read yet go to the front of the chunk, and reads fill it
  // up behind them.
  memmove(in->chunk, in->data + in->pos, have);
  in->data = in->chunk;
  in->pos = 0;
  in->len = have;
  while (in->len < need) {
    // A read may return less than asked: with 3 bytes held and 8 needed, a read of 4 gives 7 and
    // the loop goes round again.
    ssize_t n = read(in->fd, in->chunk + in->len, in->cap - in->len);
    if (n > 0) {
      in->len += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) in->error = 1;
    // Bytes already held stay readable: inGet hands them out before inRefill sees `eof` and
    // returns 0.
    in->eof = 1;
    break;
  }
  return in->len;
}
