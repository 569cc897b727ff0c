// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "fileio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Large blocks keep the number of system calls small; 256 KiB is where a pipe
// or a device stops getting faster.
constexpr size_t BLOCK = 256 * 1024;
// Never written, so it stays in .bss and costs no memory until a write of
// zeros pages it in as the shared zero page.
uint8_t ZEROS[BLOCK];

// One call may move at most this much; keeps counts inside ssize_t everywhere.
constexpr size_t MAX_CALL = size_t{1} << 30;

int outFail(OutFile *out) {
  if (!out->failed) {
    out->failed = 1;
    printf("cannot write output file:%s\n", out->name);
  }
  return 1;
}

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
  in->fd = open(path, O_RDONLY | O_CLOEXEC);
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
  // With a copy, the chunk is read straight into it: what was read before
  // is no longer needed here, so the copy may move as it grows.
  bool copying = in->copy != nullptr && copyReserve(in->copy, in->cap);
  uint8_t *into = copying ? in->copy->data + in->copy->size : in->chunk;
  for (;;) {
    ssize_t n = read(in->fd, into, in->cap);
    if (n > 0) {
      in->data = into;
      in->pos = 0;
      in->len = static_cast<size_t>(n);
      if (copying) in->copy->size += in->len;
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

int outOpen(OutFile *out, const char *path) {
  // No O_TRUNC: an existing file is overwritten in place and cut to length
  // at the end. Truncating first frees its blocks only to allocate them
  // again, and on ext4 also forces the new data out to disk at close, which
  // costs more than converting a whole image.
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  outAdopt(out, fd, path);
  return fd < 0 ? 1 : 0;
}

void outAdopt(OutFile *out, int fd, const char *name) {
  *out = OutFile{};
  out->fd = fd;
  out->name = name;
  struct stat st;
  out->regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int outWrite(OutFile *out, const void *bytes, size_t size) {
  if (out->failed) return 1;
  auto p = static_cast<const uint8_t *>(bytes);
  while (size != 0) {
    ssize_t n = write(out->fd, p, size < MAX_CALL ? size : MAX_CALL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return outFail(out);
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int outZeros(OutFile *out, int64_t count) {
  if (out->failed) return 1;
  if (count <= 0) return 0;
  if (out->regular) {
    // A regular file grows by truncation: the kernel hands back zeros for the
    // new length without a byte being written. Cutting it at the current
    // offset first drops what an earlier file of that name held there.
    off_t at = lseek(out->fd, 0, SEEK_CUR);
    if (at < 0 || ftruncate(out->fd, at) != 0 || ftruncate(out->fd, at + count) != 0 ||
        lseek(out->fd, at + count, SEEK_SET) < 0)
      return outFail(out);
    return 0;
  }
  while (count > 0) {
    size_t n = count < static_cast<int64_t>(BLOCK) ? static_cast<size_t>(count) : BLOCK;
    if (outWrite(out, ZEROS, n) != 0) return 1;
    count -= static_cast<int64_t>(n);
  }
  return 0;
}

int outClose(OutFile *out) {
  int failed = out->failed;
  if (out->fd >= 0 && out->regular) {
    // Also after a failed write: the file keeps what was written, as it
    // would have after opening it with truncation.
    off_t at = lseek(out->fd, 0, SEEK_CUR);
    if ((at < 0 || ftruncate(out->fd, at) != 0) && !failed) failed = outFail(out);
  }
  if (out->fd >= 0 && close(out->fd) != 0 && !failed) failed = outFail(out);
  out->fd = -1;
  return failed ? 1 : 0;
}

int outCopyFrom(OutFile *out, int fd, int64_t *copied) {
  *copied = 0;
  if (out->failed) return 1;
  // Kernel copies first. They are tried only on a regular file that claims a
  // size, since pseudo files report 0 and a kernel copy would take them as
  // empty. Any failure just hands over to the plain loop below, which picks
  // up at the current offsets and tells a read error from a write error.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    ssize_t n;
    do {
      n = copy_file_range(fd, nullptr, out->fd, nullptr, MAX_CALL, 0);
      if (n > 0) *copied += n;
    } while (n > 0 || (n < 0 && errno == EINTR));
    if (n < 0) {
      do {
        n = sendfile(out->fd, fd, nullptr, MAX_CALL);
        if (n > 0) *copied += n;
      } while (n > 0 || (n < 0 && errno == EINTR));
    }
  }
  static uint8_t block[BLOCK];
  for (;;) {
    ssize_t n = read(fd, block, BLOCK);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 2;
    if (n == 0) return 0;
    if (outWrite(out, block, static_cast<size_t>(n)) != 0) return 1;
    *copied += n;
  }
}
