// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "fileio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif
#if CORVALITH_HAVE_SENDFILE
#include <sys/sendfile.h>
#endif

namespace {

// Large blocks keep the number of system calls small; 256 KiB is where a pipe
// or a device stops getting faster.
constexpr size_t BLOCK = 256 * 1024;
// Never written, so it stays in .bss and costs no memory until a write of
// zeros pages it in as the shared zero page.
uint8_t ZEROS[BLOCK];

// One call may move at most this much; keeps counts inside ssize_t everywhere.
constexpr size_t MAX_CALL = size_t{1} << 30;

#ifdef _WIN32
HANDLE handleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool fileIdOfHandle(HANDLE h, FileId *id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return false;
  id->volume = info.dwVolumeSerialNumber;
  id->index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  return true;
}
#endif

// Sets the length of the file open on `fd` and leaves its offset alone: the
// kernel (or the file system) supplies zeros for a longer length. Returns 0,
// or -1 on failure.
int setLength(int fd, int64_t length) {
#ifdef _WIN32
  FILE_END_OF_FILE_INFO info;
  info.EndOfFile.QuadPart = length;
  return SetFileInformationByHandle(handleOf(fd), FileEndOfFileInfo, &info, sizeof info) ? 0 : -1;
#else
  return ftruncate(fd, static_cast<off_t>(length));
#endif
}

int outFail(OutFile *out) {
  if (!out->failed) {
    out->failed = 1;
    printf("cannot write output file:%s\n", out->name);
  }
  return 1;
}

} // namespace

#ifdef _WIN32
wchar_t *wideFromUtf8(const char *text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  auto wide = static_cast<wchar_t *>(malloc(sizeof(wchar_t) * static_cast<size_t>(size)));
  if (size <= 0 || wide == nullptr) {
    free(wide);
    return nullptr;
  }
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, size);
  return wide;
}

char *utf8FromWide(const wchar_t *text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  auto utf8 = static_cast<char *>(malloc(static_cast<size_t>(size)));
  if (size <= 0 || utf8 == nullptr) {
    free(utf8);
    return nullptr;
  }
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, size, nullptr, nullptr);
  return utf8;
}

int fileOpen(const char *path, int flags, int mode) {
  wchar_t *wide = wideFromUtf8(path);
  if (wide == nullptr) return -1;
  // The only permission Windows keeps is whether the file may be written.
  int fd = _wopen(wide, flags | _O_BINARY | _O_NOINHERIT,
                  (mode & 0222) != 0 ? _S_IREAD | _S_IWRITE : _S_IREAD);
  free(wide);
  return fd;
}

bool fileIdOf(int fd, FileId *id) {
  return fileIdOfHandle(handleOf(fd), id);
}

bool fileIdAt(const char *path, FileId *id) {
  wchar_t *wide = wideFromUtf8(path);
  if (wide == nullptr) return false;
  // No access asked, only attributes; every sharing mode, so that a file
  // held open elsewhere is still told apart. Backup semantics open
  // directories too.
  HANDLE h = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  free(wide);
  bool known = fileIdOfHandle(h, id);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return known;
}
#else
int fileOpen(const char *path, int flags, int mode) {
  return open(path, flags | O_CLOEXEC, mode);
}

bool fileIdOf(int fd, FileId *id) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

bool fileIdAt(const char *path, FileId *id) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  *id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}
#endif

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

int outOpen(OutFile *out, const char *path) {
  // No O_TRUNC: an existing file is overwritten in place and cut to length
  // at the end. Truncating first frees its blocks only to allocate them
  // again, and on ext4 also forces the new data out to disk at close, which
  // costs more than converting a whole image.
  int fd = fileOpen(path, O_WRONLY | O_CREAT, 0666);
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
    int64_t at = lseek(out->fd, 0, SEEK_CUR);
    if (at < 0 || setLength(out->fd, at) != 0 || setLength(out->fd, at + count) != 0 ||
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
    int64_t at = lseek(out->fd, 0, SEEK_CUR);
    if ((at < 0 || setLength(out->fd, at) != 0) && !failed) failed = outFail(out);
  }
  if (out->fd >= 0 && close(out->fd) != 0 && !failed) failed = outFail(out);
  out->fd = -1;
  return failed ? 1 : 0;
}

int outCopyFrom(OutFile *out, int fd, int64_t *copied) {
  *copied = 0;
  if (out->failed) return 1;
#if CORVALITH_HAVE_COPY_FILE_RANGE || CORVALITH_HAVE_SENDFILE
  // Kernel copies first, where the system has them. They are tried only on a
  // regular file that claims a size, since pseudo files report 0 and a kernel
  // copy would take them as empty. Any failure just hands over to the plain
  // loop below, which picks up at the current offsets and tells a read error
  // from a write error.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    ssize_t n = -1;
#if CORVALITH_HAVE_COPY_FILE_RANGE
    do {
      n = copy_file_range(fd, nullptr, out->fd, nullptr, MAX_CALL, 0);
      if (n > 0) *copied += n;
    } while (n > 0 || (n < 0 && errno == EINTR));
#endif
#if CORVALITH_HAVE_SENDFILE
    if (n < 0) {
      do {
        n = sendfile(out->fd, fd, nullptr, MAX_CALL);
        if (n > 0) *copied += n;
      } while (n > 0 || (n < 0 && errno == EINTR));
    }
#endif
  }
#endif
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
