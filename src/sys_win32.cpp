// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// sys.h on Windows: the wide-character API under UTF-8 names, the C
// runtime's descriptors over Windows handles, and console events where
// POSIX systems have signals. Windows has no unnamed files, so every output
// is staged in a named temporary.
#include "sys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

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

// The C runtime hands out the lowest free number too, but a process started
// without a console or with a handle closed can have a descriptor whose
// handle is gone; each is opened anew on NUL and put in its place.
bool standardStreamsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    intptr_t h = _get_osfhandle(fd);
    if (h != -1 && h != -2) continue;
    int null = _open(NULL_DEVICE, (fd == 0 ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
    if (null < 0) return false;
    if (null != fd) {
      bool moved = _dup2(null, fd) == 0;
      _close(null);
      if (!moved) return false;
    }
  }
  return true;
}

void messagesStart() {
  setvbuf(stdout, nullptr, _IONBF, 0);
}

bool isHelpArgument(const char *arg) {
  return strcmp(arg, "/?") == 0;
}

// Windows hands the command line over in UTF-16. The tool works on it as
// UTF-8, the bytes a Linux shell passes for the same text, so that names
// and messages come out alike; names are turned back into UTF-16 to open
// them. Standard output and standard error (where the messages go when the
// image takes standard output) are switched to binary mode, so that a
// message's "\n" is not written as "\r\n".
int wmain(int argc, wchar_t **wargv) {
  if (!standardStreamsOpen()) return 1;
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  auto argv = static_cast<char **>(malloc(sizeof(char *) * static_cast<size_t>(argc + 1)));
  for (int i = 0; argv != nullptr && i < argc; ++i) {
    argv[i] = utf8FromWide(wargv[i]);
    if (argv[i] == nullptr) {
      free(argv);
      argv = nullptr;
    }
  }
  if (argv == nullptr) {
    fputs("out of memory\n", stdout);
    fflush(stdout);
    return 1;
  }
  argv[argc] = nullptr;
  return toolMain(argc, argv);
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

int fileSetLength(int fd, int64_t length) {
  FILE_END_OF_FILE_INFO info;
  info.EndOfFile.QuadPart = length;
  return SetFileInformationByHandle(handleOf(fd), FileEndOfFileInfo, &info, sizeof info) ? 0 : -1;
}

// Windows' C runtime has no positioned reads and writes; the file's position
// moves, which the output's last steps (--crc) no longer depend on.
int64_t fileReadAt(int fd, uint8_t *buffer, size_t size, uint64_t offset) {
  if (_lseeki64(fd, static_cast<int64_t>(offset), SEEK_SET) < 0) return -1;
  return _read(fd, buffer, static_cast<unsigned>(size));
}

int64_t fileWriteAt(int fd, const uint8_t *bytes, size_t size, uint64_t offset) {
  if (_lseeki64(fd, static_cast<int64_t>(offset), SEEK_SET) < 0) return -1;
  return _write(fd, bytes, static_cast<unsigned>(size));
}

bool readsAtOnce() {
  return false;
}

void runEach(void (*work)(void *arg, unsigned i), void *arg, unsigned count) {
  for (unsigned i = 0; i < count; ++i)
    work(arg, i);
}

namespace {

// Paths on Windows are longer than its PATH_MAX: a final path begins with
// "\\?\", which lifts the limit.
constexpr size_t PATH_BYTES = 4096;

// The staged output: the target's path in UTF-8, and the temporary's in
// UTF-16 once it has a name, for the console handler.
struct Stage {
  char target[PATH_BYTES];
  size_t dirSize; // length of the target's directory part, its separator included
  char temp[PATH_BYTES];
  wchar_t tempWide[PATH_BYTES];
};
// One stage for each slot (sys.h), chosen by `slot`.
Stage stages[STAGE_SLOTS];
volatile LONG tempNamed[STAGE_SLOTS];
int slot = STAGE_OUTPUT;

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

// Puts the path of `name` beside the target in stages[slot].tempWide.
bool tempPath(const char *name) {
  size_t size = strlen(name);
  if (stages[slot].dirSize + size >= PATH_BYTES) {
    errno = ENAMETOOLONG;
    return false;
  }
  memcpy(stages[slot].temp, stages[slot].target, stages[slot].dirSize);
  memcpy(stages[slot].temp + stages[slot].dirSize, name, size + 1);
  if (MultiByteToWideChar(CP_UTF8, 0, stages[slot].temp, -1, stages[slot].tempWide, PATH_BYTES) ==
      0) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// The identity of the directory that holds the last name of `path`, whose
// directory part is its first `dirSize` bytes: that part with "." after it
// names the directory itself, "." alone the working one and "C:." the
// working one of drive C.
bool dirIdOf(const char *path, size_t dirSize, FileId *id) {
  auto dir = static_cast<char *>(malloc(dirSize + 2));
  if (dir == nullptr) return false;
  memcpy(dir, path, dirSize);
  memcpy(dir + dirSize, ".", 2);
  HANDLE h = openForAttributes(dir);
  free(dir);
  bool known = fileIdOfHandle(h, id);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return known;
}

// Ctrl-C, Ctrl-Break, closing the console, logging off and shutting down all
// end a run on Windows, which has no signals. The handler runs on a thread of
// its own: it waits while the temporary's name and the flag that says it
// exists change together (signalsHold), removes the temporary, and ends the
// process with the status an uncaught Ctrl-C gives. It ends it at once, with
// no clean-up, since the main thread may hold the C runtime's locks.
// An event that comes while the output is being committed is seen by the
// main thread (signalArrived) before the step that commits it; one that
// comes after the commit ends the run with status 0, as it has succeeded.
SRWLOCK stagingLock = SRWLOCK_INIT;
volatile LONG eventArrived;
volatile LONG settled;
volatile LONG settledStatus;

BOOL WINAPI onConsoleEvent(DWORD) {
  InterlockedExchange(&eventArrived, 1);
  AcquireSRWLockExclusive(&stagingLock);
  if (settled) TerminateProcess(GetCurrentProcess(), static_cast<UINT>(settledStatus));
  for (int i = 0; i < STAGE_SLOTS; ++i)
    if (tempNamed[i]) DeleteFileW(stages[i].tempWide);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

void catchSignals() {
  static bool caught;
  if (caught) return;
  caught = true;
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

// Holds may nest: only the outermost takes the lock, which is not recursive.
int holds;

} // namespace

void stageSelect(int which) {
  slot = which;
}

// The file system follows the links, and the file's final path names the
// file at the end of the chain.
int stageTarget(const char *path) {
  size_t size = strlen(path);
  errno = ENAMETOOLONG;
  if (size >= PATH_BYTES) return -1;
  memcpy(stages[slot].target, path, size + 1);
  stages[slot].dirSize = dirLength(stages[slot].target);
  HANDLE h = openForAttributes(path);
  if (h == INVALID_HANDLE_VALUE) return 0;
  wchar_t *final = stages[slot].tempWide; // free until the temporary is named
  DWORD n = GetFinalPathNameByHandleW(h, final, PATH_BYTES, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(h);
  if (n == 0) return 0;
  if (n >= PATH_BYTES || WideCharToMultiByte(CP_UTF8, 0, final, -1, stages[slot].target,
                                             static_cast<int>(PATH_BYTES), nullptr, nullptr) <= 0)
    return -1;
  stages[slot].dirSize = dirLength(stages[slot].target);
  return 0;
}

// A link to no file is not followed, as stageTarget does not follow it: the
// name itself is what the output would create. Windows' file systems take
// no account of case in a name, and neither does the comparison.
bool sameTarget(const char *a, const char *b) {
  if (strcmp(a, b) == 0) return true;
  size_t dirA = dirLength(a);
  size_t dirB = dirLength(b);
  FileId idA, idB;
  if (!dirIdOf(a, dirA, &idA) || !dirIdOf(b, dirB, &idB) || !sameFile(idA, idB)) return false;
  wchar_t *nameA = wideFromUtf8(a + dirA);
  wchar_t *nameB = wideFromUtf8(b + dirB);
  bool same = nameA != nullptr && nameB != nullptr &&
              CompareStringOrdinal(nameA, -1, nameB, -1, TRUE) == CSTR_EQUAL;
  free(nameA);
  free(nameB);
  return same;
}

const char *stageTargetName() {
  return stages[slot].target + stages[slot].dirSize;
}

// Windows keeps no owner or mode bits to carry over; the new file gets the
// directory's inherited permissions, as any new file does.
bool stageMayReplace(const struct stat &) {
  return true;
}

void stageKeepOwnerAndMode(int, const struct stat &) {}

// In the user's temporary directory: the C runtime's tmpfile puts its file
// in the root of the current drive, which a user often cannot write. The
// system deletes the file once its last handle is closed, also when the
// process is terminated.
int fileScratch() {
  wchar_t dir[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, dir);
  if (length == 0 || length > MAX_PATH || GetTempFileNameW(dir, L"cvl", 0, name) == 0) {
    errno = errnoOf(GetLastError());
    return -1;
  }
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = errnoOf(GetLastError());
    DeleteFileW(name);
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

int stageOpenUnnamed() {
  errno = EOPNOTSUPP;
  return -1;
}

// Others may read the temporary, and the console handler may remove it while
// it is open.
int stageOpenNamed(const char *name) {
  catchSignals();
  signalsHold();
  int fd = -1;
  if (tempPath(name)) {
    HANDLE h = CreateFileW(
        stages[slot].tempWide, GENERIC_READ | GENERIC_WRITE | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      errno = errnoOf(GetLastError());
    } else {
      fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
      if (fd < 0) {
        CloseHandle(h);
        DeleteFileW(stages[slot].tempWide);
      }
    }
  }
  if (fd >= 0) tempNamed[slot] = 1;
  signalsRelease();
  return fd;
}

int stageLinkUnnamed(int, const char *) {
  errno = EOPNOTSUPP;
  return -1;
}

int stageLinkAsTarget(int) {
  errno = EOPNOTSUPP;
  return -1;
}

int stageReplace() {
  wchar_t *to = wideFromUtf8(stages[slot].target);
  bool moved = to != nullptr && MoveFileExW(stages[slot].tempWide, to, MOVEFILE_REPLACE_EXISTING);
  free(to);
  if (!moved) {
    errno = errnoOf(GetLastError());
    return -1;
  }
  tempNamed[slot] = 0;
  return 0;
}

// Windows cannot exchange two names: the new file replaces the old one, and
// nothing can undo that.
int stageExchange() {
  return stageReplace();
}

ExchangeBack stageExchangeBack() {
  return ExchangeBack::NEW_STAYS;
}

const char *stageTempName() {
  return stages[slot].temp;
}

// The flag is cleared only once the file is gone, under the lock, so that
// the console handler finds either no temporary or the flag that names it.
void stageRemove() {
  signalsHold();
  if (tempNamed[slot] &&
      (DeleteFileW(stages[slot].tempWide) || GetLastError() == ERROR_FILE_NOT_FOUND))
    tempNamed[slot] = 0;
  signalsRelease();
}

void stageEnd() {
  signalsHold();
  tempNamed[slot] = 0;
  signalsRelease();
}

void signalsHold() {
  if (holds++ == 0) AcquireSRWLockExclusive(&stagingLock);
}

void signalsRelease() {
  if (--holds == 0) ReleaseSRWLockExclusive(&stagingLock);
}

int signalArrived() {
  return eventArrived ? 1 : 0;
}

// The handler waits for the lock; the process is ended here instead, with
// the status it would give, so that the main thread does nothing more.
void signalsEndRun(int) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  _exit(1); // not reached
}

void signalsSettled(int status) {
  settledStatus = status;
  settled = 1;
  signalsRelease();
}

void brokenPipeIgnored() {}
