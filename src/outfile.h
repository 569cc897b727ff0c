// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The output byte stream on a plain file descriptor.
//
// The output is written straight from the caller's memory rather than
// through stdio, so no byte is copied more than needed. Every write error is
// noticed; the stream prints its one error message at the point of failure
// and remembers it. A regular output is staged: written into a new file that
// takes the output's place only when the run has succeeded.
#ifndef CORVALITH_OUTFILE_H
#define CORVALITH_OUTFILE_H

#include <cstddef>
#include <cstdint>

// The output. `failed` is set by the first failed write, after its message.
// `regular` is set when it is a regular file, which outZeros extends instead
// of writing zeros. `staged` is set when the bytes go to a temporary in the
// output's directory, which outClose gives the output's name; `unnamed` when
// that temporary has no name yet; `replacing` when a file had the output's
// name as it was opened. Two files can be staged at once: the output and
// the map.
struct OutFile {
  int fd;
  const char *name;
  uint8_t failed;
  uint8_t regular;
  uint8_t staged;
  uint8_t unnamed;
  uint8_t replacing;
  uint8_t readable;  // a regular file that can be read back, as --crc does
  uint8_t map;       // the map (--map): its own staging slot and message
  uint8_t exchanged; // a staged map in its place, its old file kept to go back
};

// How opening the output went.
enum class OpenEnd : uint8_t {
  Opened,
  Failed,     // it cannot be opened
  Unreadable, // it is a regular file that cannot be read back, left as it was
};

// Opens the output `path` (nothing is printed). Fails for an existing file
// that cannot be opened for writing, or a new one that cannot be created.
// With `readBack`, the output must be a regular file that can also be read.
//
// A regular file, or a name that does not exist yet, is staged: the bytes go
// to a new file in the directory of the file that the name (through any chain
// of symbolic links) stands for, and that file is left alone until outClose.
// The new file takes the permission bits, owner and group of the file it
// replaces where the process may set them; a new output gets 0666 minus the
// umask. Where no new file can be put in that directory but the existing file
// can be written, that file is written directly, truncated first. Anything
// else (a device, a FIFO, a terminal) is written directly as it is.
//
// With `map` set, the file is the map: it is staged beside the output's
// temporary, and its failures print "cannot write map file:<name>".
OpenEnd outOpen(OutFile *out, const char *path, bool readBack = false, uint8_t map = 0);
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
// output then takes the output's name in one step: the commit. Returns 0, or
// 1 (message printed) when the output failed now or earlier, in which case a
// staged output is discarded and the previous file keeps its bytes.
//
// The commit is one point in time, and the outcome is decided just before
// it. A signal that has arrived by then (held from before the new file is
// named) discards the new file and ends the run by that signal, and outClose
// does not return. After it, signals change nothing: once a staged output is
// committed the run has succeeded, nothing after it can fail, and a signal
// that would end the run ends the process with status 0 (signalsSettled),
// so whatever the caller does next must not be able to change the outcome;
// a step that fails ends it with status 1 the same way.
int outClose(OutFile *out);
// As outClose, for an output and a map opened with it, which are committed
// together: the map's exchange comes just before the output's step, and the
// outcome is decided just before the map's exchange. When the output's step
// fails, the map gets its old file back where names can be exchanged
// (elsewhere it keeps the new one); should that fail too, the old map is
// kept under its hidden name, which is printed, and the new one keeps the
// name. A direct output (a device or FIFO) is closed first, then the map is
// committed alone. Returns 0, or 1 (message printed), when either failed;
// then the output is not committed.
int outCommit(OutFile *out, OutFile *map);
// Ends a run that failed: closes the output and removes a staged temporary,
// leaving any previous file of the output's name exactly as it was. A direct
// output keeps what was written. Prints nothing.
void outDiscard(OutFile *out);

// Reads up to `size` bytes at `offset` of the output open on `fd`, as
// pread(2) does. Returns the bytes read, 0 at the end, or -1.
int64_t outReadAt(int fd, uint8_t *buffer, size_t size, uint64_t offset);
// Writes all `size` bytes at `offset` of a regular output, leaving its end
// where it is. Returns 0, or 1 (message printed) as outWrite.
int outWriteAt(OutFile *out, const uint8_t *bytes, size_t size, uint64_t offset);

// Moves what it can of the file open on `fd`, from its current offset, to
// `out` by a kernel copy, where the two files allow one and it saves work
// (into a pipe or a device); returns the bytes moved, leaving both offsets
// after them. The caller reads and writes the rest.
int64_t outKernelCopy(OutFile *out, int fd);

#endif
