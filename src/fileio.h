// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Byte streams on plain file descriptors.
//
// The tool moves its bytes in blocks rather than through stdio: an input is
// read a chunk at a time into a caller-owned buffer, and the output is written
// straight from the caller's memory, so no byte is copied more than needed.
// Every read and write error is noticed; the output stream prints its one
// error message at the point of failure and remembers it.
#ifndef CORVALITH_FILEIO_H
#define CORVALITH_FILEIO_H

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

// A copy of every byte an input stream has read, grown as it reads; `failed`
// is set when memory for it ran out (the copy then stops growing).
struct InCopy {
  uint8_t *data;
  size_t size;
  size_t cap;
  uint8_t failed;
};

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
  InCopy *copy; // when set, every chunk read from `fd` is appended to it
};

// The output. `failed` is set by the first failed write, after its message.
// `regular` is set when it is a regular file, which outZeros extends instead
// of writing zeros. `staged` is set when the bytes go to a temporary in the
// output's directory, which outClose gives the output's name; `unnamed` when
// that temporary has no name yet. One output at a time is staged.
struct OutFile {
  int fd;
  const char *name;
  uint8_t failed;
  uint8_t regular;
  uint8_t staged;
  uint8_t unnamed;
  uint8_t readable; // a regular file that can be read back, as --crc does
};

// Files by name. A name is the bytes the user gave: on Windows the driver
// hands over its command line as UTF-8, and names are turned back into
// UTF-16 for the wide-character API, so a name beyond ASCII means the same
// file as it does on Linux. Every file is opened in binary mode (no line-end
// translation) and is kept from child processes.

// open(2) on `path` with `flags` (O_RDONLY, O_WRONLY, O_CREAT) and, for a
// created file, the permission bits `mode`. Returns the descriptor, or -1.
int fileOpen(const char *path, int flags, int mode = 0);

// What tells one file from another: device and inode number, or on Windows
// the volume serial number and the file index. Every name of a file (a hard
// or symbolic link, a path through other directories) has the same identity.
struct FileId {
  uint64_t volume;
  uint64_t index;
};

inline bool sameFile(const FileId &a, const FileId &b) {
  return a.volume == b.volume && a.index == b.index;
}
// The identity of the file open on `fd`. Returns false when it cannot be told.
bool fileIdOf(int fd, FileId *id);
// The identity of the file that `path` names, following links. Returns false
// when there is no such file.
bool fileIdAt(const char *path, FileId *id);
// The identity of the file that stat(2) described in `st`, for a file that is
// not to be opened (a FIFO or a device). Returns false where the system cannot
// tell it without opening the file (Windows).
bool fileIdOfStat(const struct stat &st, FileId *id);
// stat(2) and access(2) for reading, on `path`. Each returns true on success.
bool fileStatAt(const char *path, struct stat *st);
bool fileReadable(const char *path);
// A copy of the descriptor `fd`, numbered 3 or above and kept from child
// processes, or -1.
int fileDuplicate(int fd);

// The null device's name.
#ifdef _WIN32
constexpr char NULL_DEVICE[] = "NUL";
#else
constexpr char NULL_DEVICE[] = "/dev/null";
#endif

#ifdef _WIN32
// `text` converted between UTF-8 and UTF-16, in storage from malloc, or null
// when out of memory.
wchar_t *wideFromUtf8(const char *text);
char *utf8FromWide(const wchar_t *text);
#endif

// Opens `path` for reading into `in`, with `chunk` as its buffer. Returns 0, or
// 1 when the file cannot be opened (nothing is printed).
int inOpen(InFile *in, const char *path, uint8_t *chunk, size_t cap);
// A stream over `size` bytes of memory, which must outlive it.
void inMemory(InFile *in, const void *bytes, size_t size);
void inClose(InFile *in);
// Frees the copy's memory and empties it.
void inCopyFree(InCopy *copy);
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

// Opens the output `path` (nothing is printed). Returns 0, or 1 when it cannot
// be opened: an existing file that cannot be opened for writing, or a new one
// that cannot be created.
//
// A regular file, or a name that does not exist yet, is staged: the bytes go
// to a new file in the directory of the file that the name (through any chain
// of symbolic links) stands for, and that file is left alone until outClose.
// The new file takes the permission bits, owner and group of the file it
// replaces where the process may set them; a new output gets 0666 minus the
// umask. Where no new file can be put in that directory but the existing file
// can be written, that file is written directly, truncated first. Anything
// else (a device, a FIFO, a terminal) is written directly as it is.
int outOpen(OutFile *out, const char *path);
// Makes `out` the output on the descriptor `fd`, already open for writing;
// the bytes go to its current position, and nothing is staged.
void outAdopt(OutFile *out, int fd, const char *name);
// Writes all `size` bytes. Returns 0, or 1 when the output failed now or
// earlier; the first failure prints "cannot write output file:<name>".
int outWrite(OutFile *out, const void *bytes, size_t size);
// Appends `count` 0x00 bytes. A regular file that ends at the current
// position is extended by the kernel, which supplies zeros; anything else
// gets large blocks of zeros. Returns 0 or 1.
int outZeros(OutFile *out, int64_t count);
// Appends `count` copies of `byte`. 0x00 goes to outZeros; any other byte is
// written for real, in large blocks, since no file system supplies it.
// Returns 0 or 1.
int outFill(OutFile *out, uint8_t byte, int64_t count);
// Ends a run that succeeded. Writes are direct, so nothing is flushed; the
// descriptor is closed, which may report a deferred write error, and a staged
// output is then renamed over the output's name in one step. Returns 0, or 1
// (message printed) when the output failed now or earlier, in which case a
// staged output is discarded and the previous file keeps its bytes.
int outClose(OutFile *out);
// Ends a run that failed: closes the output and removes a staged temporary,
// leaving any previous file of the output's name exactly as it was. A direct
// output keeps what was written. Prints nothing.
void outDiscard(OutFile *out);

// pread(2) on `fd`: up to `size` bytes at `offset`. Returns the bytes read,
// 0 at the end, or -1.
int64_t outReadAt(int fd, uint8_t *buffer, size_t size, uint64_t offset);
// Writes all `size` bytes at `offset` of a regular output, leaving its end
// where it is. Returns 0, or 1 (message printed) as outWrite.
int outWriteAt(OutFile *out, const uint8_t *bytes, size_t size, uint64_t offset);

// Appends the whole file open on `fd` to `out`, by a kernel copy where the two
// files allow one. `*copied` receives the number of bytes appended. Returns 0,
// 1 when the output failed (message printed), or 2 when reading the input
// failed (nothing printed: the caller names the input).
int outCopyFrom(OutFile *out, int fd, int64_t *copied);

#endif
