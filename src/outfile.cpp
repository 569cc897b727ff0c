// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "outfile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys.h"

// Kernel copies, where configure found them (CORVALITH_HAVE_*).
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
// Blocks of a fill byte other than 0x00 go to regular files too, where a
// larger block saves system calls and page-cache work per byte; 1 MiB is
// what dd is commonly given.
constexpr size_t FILL_BLOCK = 1024 * 1024;

// One call may move at most this much; keeps counts inside ssize_t everywhere.
constexpr size_t MAX_CALL = size_t{1} << 30;

int outFail(OutFile *out) {
  if (!out->failed) {
    out->failed = 1;
    if (out->map)
      printf("cannot write map file:%s\n", out->name);
    else
      printf("cannot write output file:%s\n", out->name);
  }
  return 1;
}

// Writes `count` bytes, all taken from the first bytes of `block`, which
// holds `size` of them (or `count`, when that is less).
int outRepeat(OutFile *out, const uint8_t *block, size_t size, int64_t count) {
  while (count > 0) {
    size_t n = count < static_cast<int64_t>(size) ? static_cast<size_t>(count) : size;
    if (outWrite(out, block, n) != 0) return 1;
    count -= static_cast<int64_t>(n);
  }
  return 0;
}

// A temporary's name: ".<name>.<8 characters>", the target's name cut short
// enough for any file system's limit on a name.
constexpr size_t TEMP_NAME_BYTES = TEMP_NAME_MAX + 1;

// A fresh hidden name for a temporary beside the target `target`.
void tempNameFor(const char *target, char *temp) {
  constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  size_t base = strlen(target);
  if (base > 200) base = 200;
  // The process id and a stack address, which address space randomisation
  // makes differ from run to run, mixed with a count of the names made.
  static uint64_t counter;
  uint64_t x = static_cast<uint64_t>(getpid()) << 40 ^ reinterpret_cast<uintptr_t>(&base) ^
               ++counter * 0x9E3779B97F4A7C15u;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9u;
  x ^= x >> 27;
  char *p = temp;
  *p++ = '.';
  memcpy(p, target, base);
  p += base;
  *p++ = '.';
  for (int i = 0; i < 8; ++i, x /= sizeof LETTERS - 1)
    *p++ = LETTERS[x % (sizeof LETTERS - 1)];
  *p = '\0';
}

// A new file beside the target, created exclusively under a fresh hidden
// name, which the signal handler removes should the run be ended. -1 with
// errno set when none can be made.
int openNamed() {
  char name[TEMP_NAME_BYTES];
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempNameFor(stageTargetName(), name);
    int fd = stageOpenNamed(name);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Gives the unnamed file open on `fd` a fresh hidden name beside the target,
// which makes it the named temporary.
int linkHidden(int fd) {
  char name[TEMP_NAME_BYTES];
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempNameFor(stageTargetName(), name);
    if (stageLinkUnnamed(fd, name) == 0) return 0;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// The slot of the staging primitives that serves `out`.
void useSlot(const OutFile *out) {
  stageSelect(out->map ? STAGE_MAP : STAGE_OUTPUT);
}

// Discards the new files and ends the run by `sig`, which arrived before the
// outcome was decided: neither file has taken its name.
[[noreturn]] void endBySignal(OutFile *out, OutFile *map, int sig) {
  OutFile *files[] = {out, map};
  for (OutFile *f : files) {
    if (f == nullptr) continue;
    if (f->fd >= 0) close(f->fd);
    f->fd = -1;
    useSlot(f);
    if (f->staged) stageRemove();
  }
  signalsEndRun(sig);
}

// Readies the staged file `out` for a step by its hidden name: it gets one
// if it has none, and is closed. Returns false when either fails.
bool closeHidden(OutFile *out) {
  bool failed = out->unnamed && linkHidden(out->fd) != 0;
  out->unnamed = 0;
  failed = close(out->fd) != 0 || failed;
  out->fd = -1;
  return !failed;
}

// Readies the map `map` for its exchange: a staged map gets a hidden name if
// it has none and is closed, a direct one is closed. Returns 0, or 1 (message
// printed, the map discarded).
int closeMap(OutFile *map) {
  useSlot(map);
  bool failed = map->staged ? !closeHidden(map) : close(map->fd) != 0;
  map->fd = -1;
  if (!failed) return 0;
  outDiscard(map);
  return outFail(map);
}

// Puts the staged map in its place, keeping the old one to be put back.
// Returns false (message printed) when it cannot.
bool exchangeMap(OutFile *map) {
  if (map == nullptr || !map->staged) return true;
  useSlot(map);
  if (stageExchange() != 0) {
    outFail(map);
    return false;
  }
  map->exchanged = 1;
  return true;
}

// Ends the staged map's part once the output's step is done. Committed, the
// old map goes; failed, the new one does, once the old one has its name
// back. Where the names cannot be exchanged again, both stay, the old map
// under its hidden name, which is printed: no copy of the user's data is
// removed.
void endMap(OutFile *map, bool committed) {
  useSlot(map);
  if (!committed && map->exchanged && stageExchangeBack() == ExchangeBack::PREVIOUS_HIDDEN)
    printf("cannot put the previous map back: it is kept as %s\n", stageTempName());
  map->exchanged = 0;
  stageRemove();
  stageEnd();
  map->staged = 0;
}

// Gives the staged output the output's name, and the staged map, when there
// is one, its name just before. Signals are held from before the new file
// has any name. The outcome is decided once, just before the first of those
// steps: a signal that has arrived by then discards both new files and ends
// the run by that signal; after it, signals change nothing, and the run
// exits as its steps went. The output's step, the commit, is the exchange of
// names (or the rename), or for a new output the link to its name; when it
// fails, the map is exchanged back where the names were exchanged.
// A SIGKILL between a hidden name and the removal of the old file can leave
// that name behind, holding the new image before the exchange and the old
// one after it; the output's own name is always whole.
int commit(OutFile *out, OutFile *map) {
  signalsHold();
  if (map != nullptr && closeMap(map) != 0) {
    outDiscard(out);
    signalsRelease();
    return 1;
  }
  useSlot(out);
  // A new output gets the new file's own name at once, so that no hidden
  // name is ever there to be left. The file must stay open to be linked:
  // closing a duplicate reports what the last close would (a file system
  // that writes back on close reports its errors on every close).
  bool atOnce = out->unnamed && !out->replacing;
  bool failed;
  if (atOnce) {
    int copy = fileDuplicate(out->fd);
    failed = copy < 0 || close(copy) != 0;
  } else {
    failed = !closeHidden(out);
  }
  bool decided = !failed;
  bool mapFailed = false;
  if (decided) {
    // The one look at signals: none that arrives after it changes anything.
    if (int sig = signalArrived()) endBySignal(out, map, sig);
    mapFailed = !exchangeMap(map);
    useSlot(out);
    bool placed = false;
    if (!mapFailed && atOnce) {
      placed = stageLinkAsTarget(out->fd) == 0;
      // A name that appeared meanwhile is replaced as an old output is.
      failed = !placed && (errno != EEXIST || !closeHidden(out));
    }
    if (!mapFailed && !failed && !placed) failed = stageReplace() != 0;
  }
  // A file linked straight to its name is still open; its duplicate's close
  // has reported what this one could.
  if (out->fd >= 0) close(out->fd);
  out->fd = -1;
  out->staged = 0;
  bool committed = !failed && !mapFailed;
  if (!committed) stageRemove();
  stageEnd();
  // Said before what becomes of the old map. A failure before the decision
  // is said once signals are let through, so that a signal held meanwhile
  // ends the run first, as it would have a moment earlier.
  if (failed && decided) outFail(out);
  if (map != nullptr && map->staged) endMap(map, committed);
  stageSelect(STAGE_OUTPUT);
  if (!decided) {
    signalsRelease();
    return outFail(out);
  }
  signalsSettled(committed ? 0 : 1);
  return committed ? 0 : 1;
}

} // namespace

OpenEnd outOpen(OutFile *out, const char *path, bool readBack, uint8_t map) {
  *out = OutFile{};
  out->fd = -1;
  out->name = path;
  out->map = map;
  useSlot(out);
  // No file can have an empty name: refused here, before any input is read,
  // rather than when the new file is to take that name.
  if (path[0] == '\0') {
    errno = ENOENT;
    return OpenEnd::Failed;
  }
  // An existing file is opened without being changed: one that cannot be
  // written is refused here, and a device or FIFO is used as it is. A
  // regular file is closed again at once, so that the run never holds more
  // than one descriptor for its output.
  int fd = fileOpen(path, O_WRONLY);
  if (fd < 0 && errno != ENOENT) return OpenEnd::Failed;
  bool replacing = fd >= 0;
  struct stat old;
  if (replacing && (fstat(fd, &old) != 0 || !S_ISREG(old.st_mode))) {
    outAdopt(out, fd, path);
    out->map = map;
    return OpenEnd::Opened;
  }
  if (replacing) close(fd);
  int temp = -1;
  if (stageTarget(path) == 0) {
    errno = EPERM;
    if (!replacing || stageMayReplace(old)) {
      temp = stageOpenUnnamed();
      out->unnamed = temp >= 0;
      if (temp < 0) temp = openNamed();
    }
  }
  if (temp < 0) {
    stageEnd();
    // No new file can go beside the existing one, as its directory cannot be
    // written (or, sticky, keeps others from replacing it): writing that file
    // itself, truncated as an open for writing would, is the only way to
    // honour the run. Any other failure, a chain of links that cannot be
    // followed among them, leaves it alone.
    if (!replacing || (errno != EACCES && errno != EPERM)) return OpenEnd::Failed;
    fd = fileOpen(path, O_RDWR | O_TRUNC);
    bool readable = fd >= 0;
    if (fd < 0 && readBack) return OpenEnd::Unreadable;
    if (fd < 0) fd = fileOpen(path, O_WRONLY | O_TRUNC);
    if (fd < 0) return OpenEnd::Failed;
    outAdopt(out, fd, path);
    out->map = map;
    out->readable = readable;
    return OpenEnd::Opened;
  }
  if (replacing) stageKeepOwnerAndMode(temp, old);
  out->replacing = replacing;
  out->fd = temp;
  out->regular = 1;
  out->staged = 1;
  out->readable = 1;
  return OpenEnd::Opened;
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
    // A regular file that ends here grows by truncation: the kernel hands
    // back zeros for the new length without a byte being written.
    int64_t at = lseek(out->fd, 0, SEEK_CUR);
    struct stat st;
    if (at >= 0 && fstat(out->fd, &st) == 0 && st.st_size == at) {
      if (fileSetLength(out->fd, at + count) != 0 || lseek(out->fd, at + count, SEEK_SET) < 0)
        return outFail(out);
      return 0;
    }
  }
  return outRepeat(out, ZEROS, BLOCK, count);
}

int outFill(OutFile *out, uint8_t byte, int64_t count) {
  if (byte == 0) return outZeros(out, count);
  if (out->failed) return 1;
  if (count <= 0) return 0;
  // The block is set only as far as this fill needs, so a short gap costs
  // no more than its own bytes.
  static uint8_t block[FILL_BLOCK];
  static uint8_t blockByte;
  static size_t ready; // leading bytes of `block` that hold `blockByte`
  if (blockByte != byte) ready = 0;
  blockByte = byte;
  size_t need = count < static_cast<int64_t>(FILL_BLOCK) ? static_cast<size_t>(count) : FILL_BLOCK;
  if (ready < need) {
    memset(block + ready, byte, need - ready);
    ready = need;
  }
  return outRepeat(out, block, FILL_BLOCK, count);
}

int outClose(OutFile *out) {
  return outCommit(out, nullptr);
}

int outCommit(OutFile *out, OutFile *map) {
  if (out->staged && !out->failed && (map == nullptr || !map->failed)) return commit(out, map);
  int failed = out->failed;
  if (out->staged || failed) {
    outDiscard(out);
    if (map != nullptr) outDiscard(map);
    return 1;
  }
  if (out->fd >= 0 && close(out->fd) != 0) failed = outFail(out);
  out->fd = -1;
  if (map == nullptr) return failed ? 1 : 0;
  if (failed) {
    outDiscard(map);
    return 1;
  }
  // A direct output has been written: the map alone is left to commit.
  if (map->staged && !map->failed) return commit(map, nullptr);
  failed = map->failed;
  if (map->staged || failed) {
    outDiscard(map);
    return 1;
  }
  if (map->fd >= 0 && close(map->fd) != 0) failed = outFail(map);
  map->fd = -1;
  return failed ? 1 : 0;
}

void outDiscard(OutFile *out) {
  if (out->fd >= 0) close(out->fd);
  out->fd = -1;
  if (out->staged) {
    useSlot(out);
    stageRemove();
    stageEnd();
    stageSelect(STAGE_OUTPUT);
  }
  out->staged = 0;
}

int64_t outReadAt(int fd, uint8_t *buffer, size_t size, uint64_t offset) {
  return fileReadAt(fd, buffer, size < MAX_CALL ? size : MAX_CALL, offset);
}

int outWriteAt(OutFile *out, const uint8_t *bytes, size_t size, uint64_t offset) {
  if (out->failed) return 1;
  while (size != 0) {
    int64_t n = fileWriteAt(out->fd, bytes, size < MAX_CALL ? size : MAX_CALL, offset);
    if (n <= 0) return outFail(out);
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

int64_t outKernelCopy(OutFile *out, int fd) {
  int64_t copied = 0;
#if CORVALITH_HAVE_COPY_FILE_RANGE || CORVALITH_HAVE_SENDFILE
  // Into a regular output, large reads and writes are faster than the
  // kernel's copies on ext4, measured both for a new file and over an old
  // one (copy_file_range at 1.2 and 1.0 times their time): they serve there.
  // Into a pipe or a device, a kernel copy saves the copy through user
  // memory. It is tried only on a regular input that claims a size, since
  // pseudo files report 0 and a kernel copy would take them as empty. Any
  // failure just hands over to the caller's reads, which pick up at the
  // current offsets and tell a read error from a write error.
  struct stat st;
  if (!out->failed && !out->regular && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size > 0) {
    ssize_t n = -1;
#if CORVALITH_HAVE_COPY_FILE_RANGE
    do {
      n = copy_file_range(fd, nullptr, out->fd, nullptr, MAX_CALL, 0);
      if (n > 0) copied += n;
    } while (n > 0 || (n < 0 && errno == EINTR));
#endif
#if CORVALITH_HAVE_SENDFILE
    if (n < 0) {
      do {
        n = sendfile(out->fd, fd, nullptr, MAX_CALL);
        if (n > 0) copied += n;
      } while (n > 0 || (n < 0 && errno == EINTR));
    }
#endif
  }
#else
  (void)out;
  (void)fd;
#endif
  return copied;
}
