// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "fileio.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
// Blocks of a fill byte other than 0x00 go to regular files too, where a
// larger block saves system calls and page-cache work per byte; 1 MiB is
// what dd is commonly given.
constexpr size_t FILL_BLOCK = 1024 * 1024;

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

// The staged output: the file it replaces, and the temporary's name once it
// has one. The signal handler reads `temp` while `tempNamed` is set, so both
// live in static storage. Paths on Windows are longer than its PATH_MAX: a
// final path begins with "\\?\", which lifts the limit.
#ifdef _WIN32
constexpr size_t PATH_BYTES = 4096;
#else
constexpr size_t PATH_BYTES = PATH_MAX;
#endif
struct Staging {
  char target[PATH_BYTES];
  char temp[PATH_BYTES];
};
Staging staging;
volatile sig_atomic_t tempNamed;

} // namespace

// --- The system's own calls -------------------------------------------------
// Everything below this section is the same on every system. Here are, once
// for Windows and once for POSIX systems: opening files by name, a file's
// identity and length, and for the staged output the temporary, the
// replacement of the output and what ends a run (signals, or Windows'
// console events). Calls that only Linux has are used where configure found
// them (CORVALITH_HAVE_*); without them a named temporary serves.

#ifdef _WIN32

namespace {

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

// Opens `path` for its attributes only, with every sharing mode, so that a
// file held open elsewhere is reached too; backup semantics open
// directories. The links on the way are followed.
HANDLE openForAttributes(const char *path) {
  wchar_t *wide = wideFromUtf8(path);
  if (wide == nullptr) return INVALID_HANDLE_VALUE;
  HANDLE h = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  free(wide);
  return h;
}

} // namespace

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
  HANDLE h = openForAttributes(path);
  bool known = fileIdOfHandle(h, id);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return known;
}

bool fileIdOfStat(const struct stat &, FileId *) {
  return false;
}

bool fileStatAt(const char *path, struct stat *st) {
  wchar_t *wide = wideFromUtf8(path);
  bool found = wide != nullptr && _wstat64(wide, st) == 0;
  free(wide);
  return found;
}

bool fileReadable(const char *path) {
  wchar_t *wide = wideFromUtf8(path);
  bool readable = wide != nullptr && _waccess(wide, 4) == 0;
  free(wide);
  return readable;
}

int fileDuplicate(int fd) {
  int copy = _dup(fd);
  if (copy >= 0) SetHandleInformation(handleOf(copy), HANDLE_FLAG_INHERIT, 0);
  return copy;
}

namespace {

int setLength(int fd, int64_t length) {
  FILE_END_OF_FILE_INFO info;
  info.EndOfFile.QuadPart = length;
  return SetFileInformationByHandle(handleOf(fd), FileEndOfFileInfo, &info, sizeof info) ? 0 : -1;
}

// The temporary's name in UTF-16, for the console handler.
wchar_t tempWide[PATH_BYTES];

int errnoOf(DWORD error) {
  switch (error) {
  case ERROR_FILE_EXISTS:
  case ERROR_ALREADY_EXISTS:
    return EEXIST;
  case ERROR_ACCESS_DENIED:
  case ERROR_WRITE_PROTECT:
  case ERROR_SHARING_VIOLATION:
    return EACCES;
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
    return ENOENT;
  case ERROR_FILENAME_EXCED_RANGE:
    return ENAMETOOLONG;
  default:
    return EIO;
  }
}

// Creates the temporary `path`, which must not exist yet, for writing.
// Others may read it, and the console handler may remove it while it is open.
int createTemp(const char *path) {
  if (MultiByteToWideChar(CP_UTF8, 0, path, -1, tempWide, PATH_BYTES) == 0) {
    errno = ENAMETOOLONG;
    return -1;
  }
  HANDLE h = CreateFileW(tempWide, GENERIC_READ | GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = errnoOf(GetLastError());
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    DeleteFileW(tempWide);
  }
  return fd;
}

void removeTemp() {
  DeleteFileW(tempWide);
}

// Gives the temporary the name `target` in one step, replacing the file of
// that name. Returns 0, or -1 with errno set.
int replaceWith(const char *, const char *target) {
  wchar_t *to = wideFromUtf8(target);
  bool moved = to != nullptr && MoveFileExW(tempWide, to, MOVEFILE_REPLACE_EXISTING);
  free(to);
  if (!moved) errno = errnoOf(GetLastError());
  return moved ? 0 : -1;
}

// Ctrl-C, Ctrl-Break, closing the console, logging off and shutting down all
// end a run on Windows, which has no signals. The handler runs on a thread of
// its own: it waits while the temporary's name and the flag that says it
// exists change together (holdSignals), removes the temporary, and ends the
// process with the status an uncaught Ctrl-C gives. It ends it at once, with
// no clean-up, since the main thread may hold the C runtime's locks.
SRWLOCK stagingLock = SRWLOCK_INIT;

BOOL WINAPI onConsoleEvent(DWORD) {
  AcquireSRWLockExclusive(&stagingLock);
  if (tempNamed) removeTemp();
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

void catchSignals() {
  static bool caught;
  if (caught) return;
  caught = true;
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

struct Held {};

void holdSignals(Held *) {
  AcquireSRWLockExclusive(&stagingLock);
}

void releaseSignals(const Held *) {
  ReleaseSRWLockExclusive(&stagingLock);
}

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// Length of the directory part of `path`, its last separator (or the colon
// after a drive letter) included.
size_t dirLength(const char *path) {
  size_t dir = 0;
  for (size_t i = 0; path[i] != '\0'; ++i)
    if (isSeparator(path[i]) || (i == 1 && path[i] == ':')) dir = i + 1;
  return dir;
}

// Puts in `target` the path of the file that `path` stands for: the file
// system follows the links, and the file's final path names the file at the
// end of the chain. A name that does not exist yet stands for itself.
bool resolveLinks(const char *path, char *target, char *) {
  size_t size = strlen(path);
  if (size >= PATH_BYTES) return false;
  memcpy(target, path, size + 1);
  HANDLE h = openForAttributes(path);
  if (h == INVALID_HANDLE_VALUE) return true;
  wchar_t *final = tempWide; // free until the temporary is named
  DWORD n = GetFinalPathNameByHandleW(h, final, PATH_BYTES, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(h);
  if (n == 0) return true;
  return n < PATH_BYTES && WideCharToMultiByte(CP_UTF8, 0, final, -1, target,
                                               static_cast<int>(PATH_BYTES), nullptr, nullptr) > 0;
}

// Windows keeps no owner or mode bits to carry over; the new file gets the
// directory's inherited permissions, as any new file does.
bool mayReplace(const struct stat &, const char *) {
  return true;
}

void keepOwnerAndMode(int, const struct stat &) {}

} // namespace

#else

int fileOpen(const char *path, int flags, int mode) {
  return open(path, flags | O_CLOEXEC, mode);
}

bool fileIdOf(int fd, FileId *id) {
  struct stat st;
  return fstat(fd, &st) == 0 && fileIdOfStat(st, id);
}

bool fileIdAt(const char *path, FileId *id) {
  struct stat st;
  return stat(path, &st) == 0 && fileIdOfStat(st, id);
}

bool fileIdOfStat(const struct stat &st, FileId *id) {
  *id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

bool fileStatAt(const char *path, struct stat *st) {
  return stat(path, st) == 0;
}

bool fileReadable(const char *path) {
  return access(path, R_OK) == 0;
}

int fileDuplicate(int fd) {
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

namespace {

int setLength(int fd, int64_t length) {
  return ftruncate(fd, static_cast<off_t>(length));
}

#if CORVALITH_HAVE_O_TMPFILE
// A new file in `dir` that has no name, or -1 with errno set.
int openUnnamed(const char *dir) {
  return open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

// Gives the unnamed file open on `fd` the name `path`. Returns 0, or -1 with
// errno set (EEXIST when the name is taken). The descriptor route needs no
// /proc but is refused to some processes; the /proc route serves those.
int linkUnnamed(int fd, const char *path) {
  if (linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return -1;
  char proc[40];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, proc, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}
#endif

// Creates the temporary `path`, which must not exist yet, for writing, as
// mkstemp does but with the permission bits a new output gets.
int createTemp(const char *path) {
  return open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

void removeTemp() {
  unlink(staging.temp);
}

// Gives `temp` the name `target` in one step, and removes what had that name.
// Returns 0, or -1 with errno set. Exchanging the two names and then removing
// the old file costs a fraction of renaming over it on ext4, which flushes
// the new file's data to disk first when a rename replaces a file.
int replaceWith(const char *temp, const char *target) {
#if CORVALITH_HAVE_RENAMEAT2
  if (renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_EXCHANGE) == 0) {
    unlink(temp);
    return 0;
  }
#endif
  return rename(temp, target);
}

constexpr int CAUGHT[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Removes a named temporary, then ends the process by the same signal, as if
// it had not been caught, so that a shell or make sees the interruption.
extern "C" void onSignal(int sig) {
  if (tempNamed) removeTemp();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Catches the signals that end a run, except those the caller ignores.
void catchSignals() {
  static bool caught;
  if (caught) return;
  caught = true;
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : CAUGHT)
    sigaddset(&action.sa_mask, sig);
  for (int sig : CAUGHT) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
      sigaction(sig, &action, nullptr);
  }
}

using Held = sigset_t;

// Holds the signals off while a temporary's name and the flag that says it
// exists change together.
void holdSignals(Held *saved) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : CAUGHT)
    sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, saved);
}

void releaseSignals(const Held *saved) {
  int error = errno;
  sigprocmask(SIG_SETMASK, saved, nullptr);
  errno = error;
}

// Length of the directory part of `path`, its last slash included.
size_t dirLength(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
}

// Puts in `target` the path of the file that `path` stands for through any
// chain of symbolic links; a dangling link stands for the file it names.
// `link` (PATH_MAX bytes) holds each link's text meanwhile. Returns false when
// the chain is too long or loops.
bool resolveLinks(const char *path, char *target, char *link) {
  size_t size = strlen(path);
  if (size >= PATH_MAX) return false;
  memcpy(target, path, size + 1);
  for (int hops = 0; hops < 40; ++hops) {
    ssize_t n = readlink(target, link, PATH_MAX);
    if (n < 0) return true; // not a link: the file itself, or none yet
    if (n >= PATH_MAX) return false;
    link[n] = '\0';
    size_t keep = link[0] == '/' ? 0 : dirLength(target);
    if (keep + static_cast<size_t>(n) >= PATH_MAX) return false;
    memcpy(target + keep, link, static_cast<size_t>(n) + 1);
  }
  return false;
}

// Whether a file owned by someone else may be renamed over in `dir`: not in
// a sticky directory (such as /tmp) that belongs to someone else either.
bool mayReplace(const struct stat &old, const char *dir) {
  uid_t me = geteuid();
  struct stat st;
  return me == 0 || old.st_uid == me || stat(dir, &st) != 0 || (st.st_mode & S_ISVTX) == 0 ||
         st.st_uid == me;
}

// The new file passes for the one it replaces. The owner can only be kept by
// a process allowed to set it; the mode is set after it, since a change of
// owner clears the set-user-ID bit.
void keepOwnerAndMode(int temp, const struct stat &old) {
  if (fchown(temp, old.st_uid, old.st_gid) != 0) {
    // Kept as the process's own, as any newly created file is.
  }
  fchmod(temp, old.st_mode & 07777);
}

} // namespace

#endif

// --- Staging ----------------------------------------------------------------

namespace {

#if !CORVALITH_HAVE_O_TMPFILE
// Without unnamed files (Windows has none either) every output is staged in
// a named temporary.
int openUnnamed(const char *) {
  errno = EOPNOTSUPP;
  return -1;
}

int linkUnnamed(int, const char *) {
  errno = EOPNOTSUPP;
  return -1;
}
#endif

// A fresh hidden name beside `target`: ".<name>.<8 characters>", the name
// cut short enough for any file system's limit on a name.
bool tempNameFor(const char *target, char *temp) {
  constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  size_t dir = dirLength(target);
  size_t base = strlen(target + dir);
  if (base > 200) base = 200;
  if (dir + 1 + base + 1 + 8 + 1 > PATH_BYTES) return false;
  // The process id and a stack address, which address space randomisation
  // makes differ from run to run, mixed with a count of the names made.
  static uint64_t counter;
  uint64_t x = static_cast<uint64_t>(getpid()) << 40 ^ reinterpret_cast<uintptr_t>(&dir) ^
               ++counter * 0x9E3779B97F4A7C15u;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9u;
  x ^= x >> 27;
  char *p = temp;
  memcpy(p, target, dir);
  p += dir;
  *p++ = '.';
  memcpy(p, target + dir, base);
  p += base;
  *p++ = '.';
  for (int i = 0; i < 8; ++i, x /= sizeof LETTERS - 1)
    *p++ = LETTERS[x % (sizeof LETTERS - 1)];
  *p = '\0';
  return true;
}

// A new file beside `target`, created exclusively under a fresh hidden name,
// which the signal handler removes should the run be ended. -1 with errno set
// when none can be made.
int openNamed(const char *target) {
  catchSignals();
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!tempNameFor(target, staging.temp)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    Held saved;
    holdSignals(&saved);
    int fd = createTemp(staging.temp);
    if (fd >= 0) tempNamed = 1;
    releaseSignals(&saved);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Gives the staged output the output's name. Signals wait meanwhile, so that
// none ends the run between naming the temporary and renaming it.
int commit(OutFile *out) {
  Held saved;
  holdSignals(&saved);
  bool failed = false;
  if (out->unnamed) {
    failed = true;
    for (int attempt = 0; attempt < 100 && failed; ++attempt) {
      if (!tempNameFor(staging.target, staging.temp)) break;
      if (linkUnnamed(out->fd, staging.temp) == 0)
        failed = false;
      else if (errno != EEXIST)
        break;
    }
    tempNamed = !failed;
  }
  failed = close(out->fd) != 0 || failed;
  out->fd = -1;
  failed = failed || replaceWith(staging.temp, staging.target) != 0;
  if (failed && tempNamed) removeTemp();
  tempNamed = 0;
  out->staged = 0;
  releaseSignals(&saved);
  return failed ? outFail(out) : 0;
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
    ssize_t n = read(in->fd, in->chunk + in->len, in->cap - in->len);
    if (n > 0) {
      in->len += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) in->error = 1;
    in->eof = 1;
    break;
  }
  return in->len;
}

int outOpen(OutFile *out, const char *path) {
  *out = OutFile{};
  out->fd = -1;
  out->name = path;
  // No file can have an empty name: refused here, before any input is read,
  // rather than when the new file is to take that name.
  if (path[0] == '\0') {
    errno = ENOENT;
    return 1;
  }
  // An existing file is opened without being changed: one that cannot be
  // written is refused here, and a device or FIFO is used as it is. A
  // regular file is closed again at once, so that the run never holds more
  // than one descriptor for its output.
  int fd = fileOpen(path, O_WRONLY);
  if (fd < 0 && errno != ENOENT) return 1;
  bool replacing = fd >= 0;
  struct stat old;
  if (replacing && (fstat(fd, &old) != 0 || !S_ISREG(old.st_mode))) {
    outAdopt(out, fd, path);
    return 0;
  }
  if (replacing) close(fd);
  int temp = -1;
  errno = ENAMETOOLONG;
  if (resolveLinks(path, staging.target, staging.temp)) {
    // The directory's path, in the temporary's place until it has a name.
    char *dir = staging.temp;
    size_t dirSize = dirLength(staging.target);
    memcpy(dir, staging.target, dirSize);
    dir[dirSize] = '\0';
    if (dirSize == 0) memcpy(dir, ".", 2);
    errno = EPERM;
    if (!replacing || mayReplace(old, dir)) {
      temp = openUnnamed(dir);
      out->unnamed = temp >= 0;
      if (temp < 0) temp = openNamed(staging.target);
    }
  }
  if (temp < 0) {
    // No new file can go beside the existing one: writing that file itself,
    // truncated as an open for writing would, is the only way to honour the
    // run. Any other failure leaves it alone.
    if (!replacing || (errno != EACCES && errno != EPERM && errno != ENAMETOOLONG)) return 1;
    fd = fileOpen(path, O_RDWR | O_TRUNC);
    bool readable = fd >= 0;
    if (fd < 0) fd = fileOpen(path, O_WRONLY | O_TRUNC);
    if (fd < 0) return 1;
    outAdopt(out, fd, path);
    out->readable = readable;
    return 0;
  }
  if (replacing) keepOwnerAndMode(temp, old);
  out->fd = temp;
  out->regular = 1;
  out->staged = 1;
  out->readable = 1;
  return 0;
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
      if (setLength(out->fd, at + count) != 0 || lseek(out->fd, at + count, SEEK_SET) < 0)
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
  if (out->staged && !out->failed) return commit(out);
  int failed = out->failed;
  if (out->staged) {
    outDiscard(out);
    return 1;
  }
  if (out->fd >= 0 && close(out->fd) != 0 && !failed) failed = outFail(out);
  out->fd = -1;
  return failed ? 1 : 0;
}

void outDiscard(OutFile *out) {
  if (out->fd >= 0) close(out->fd);
  out->fd = -1;
  if (out->staged && tempNamed) {
    tempNamed = 0;
    removeTemp();
  }
  out->staged = 0;
}

int64_t outReadAt(int fd, uint8_t *buffer, size_t size, uint64_t offset) {
#ifdef _WIN32
  if (_lseeki64(fd, static_cast<int64_t>(offset), SEEK_SET) < 0) return -1;
  return read(fd, buffer, static_cast<unsigned>(size < MAX_CALL ? size : MAX_CALL));
#else
  for (;;) {
    ssize_t n = pread(fd, buffer, size < MAX_CALL ? size : MAX_CALL, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
#endif
}

int outWriteAt(OutFile *out, const uint8_t *bytes, size_t size, uint64_t offset) {
  if (out->failed) return 1;
  while (size != 0) {
#ifdef _WIN32
    if (_lseeki64(out->fd, static_cast<int64_t>(offset), SEEK_SET) < 0) return outFail(out);
    int n = write(out->fd, bytes, static_cast<unsigned>(size));
#else
    ssize_t n = pwrite(out->fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n <= 0) return outFail(out);
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return 0;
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
