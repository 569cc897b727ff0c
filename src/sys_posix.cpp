// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// sys.h on POSIX systems. Calls that only Linux has (O_TMPFILE, renameat2)
// are used where configure found them (CORVALITH_HAVE_*); without them a
// named temporary and a plain rename serve.
#include "sys.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

bool standardStreamsOpen() {
  // Each is opened only once those below it are open, so open(2), which
  // takes the lowest free number, gives it exactly the one that is missing.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (open(NULL_DEVICE, fd == 0 ? O_RDONLY : O_WRONLY) != fd) return false;
  }
  return true;
}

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

int fileSetLength(int fd, int64_t length) {
  return ftruncate(fd, static_cast<off_t>(length));
}

namespace {

// The staged output: the target's path, the temporary's once it has a name,
// and room for a link's text while the chain is followed. The signal handler
// reads `temp` while `tempNamed` is set.
struct Stage {
  char target[PATH_MAX];
  size_t dirSize; // length of the target's directory part, its slash included
  char temp[PATH_MAX];
  char link[PATH_MAX];
};
Stage stage;
volatile sig_atomic_t tempNamed;

// Length of the directory part of `path`, its last slash included.
size_t dirLength(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
}

// Puts in stage.temp the path of `name` beside the target.
bool tempPath(const char *name) {
  size_t size = strlen(name);
  if (stage.dirSize + size >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  memcpy(stage.temp, stage.target, stage.dirSize);
  memcpy(stage.temp + stage.dirSize, name, size + 1);
  return true;
}

constexpr int CAUGHT[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Removes a named temporary, then ends the process by the same signal, as if
// it had not been caught, so that a shell or make sees the interruption.
extern "C" void onSignal(int sig) {
  if (tempNamed) unlink(stage.temp);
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

// Holds may nest: only the outermost changes the mask.
int holds;
sigset_t unheld;

} // namespace

int stageTarget(const char *path) {
  size_t size = strlen(path);
  errno = ENAMETOOLONG;
  if (size >= PATH_MAX) return -1;
  memcpy(stage.target, path, size + 1);
  for (int hops = 0; hops < 40; ++hops) {
    ssize_t n = readlink(stage.target, stage.link, PATH_MAX);
    if (n < 0) {
      // Not a link: the file itself, or none yet.
      stage.dirSize = dirLength(stage.target);
      return 0;
    }
    errno = ENAMETOOLONG;
    if (n >= PATH_MAX) return -1;
    stage.link[n] = '\0';
    size_t keep = stage.link[0] == '/' ? 0 : dirLength(stage.target);
    if (keep + static_cast<size_t>(n) >= PATH_MAX) return -1;
    memcpy(stage.target + keep, stage.link, static_cast<size_t>(n) + 1);
  }
  errno = ENAMETOOLONG;
  return -1;
}

const char *stageTargetName() {
  return stage.target + stage.dirSize;
}

bool stageMayReplace(const struct stat &old) {
  uid_t me = geteuid();
  if (me == 0 || old.st_uid == me) return true;
  // The directory's path, in the temporary's place until it has a name.
  memcpy(stage.temp, stage.target, stage.dirSize);
  stage.temp[stage.dirSize] = '\0';
  struct stat st;
  return stat(stage.dirSize != 0 ? stage.temp : ".", &st) != 0 || (st.st_mode & S_ISVTX) == 0 ||
         st.st_uid == me;
}

// The owner can only be kept by a process allowed to set it; the mode is set
// after it, since a change of owner clears the set-user-ID bit.
void stageKeepOwnerAndMode(int fd, const struct stat &old) {
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Kept as the process's own, as any newly created file is.
  }
  fchmod(fd, old.st_mode & 07777);
}

int stageOpenUnnamed() {
#if CORVALITH_HAVE_O_TMPFILE
  memcpy(stage.temp, stage.target, stage.dirSize);
  stage.temp[stage.dirSize] = '\0';
  return open(stage.dirSize != 0 ? stage.temp : ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#else
  errno = EOPNOTSUPP;
  return -1;
#endif
}

int stageOpenNamed(const char *name) {
  catchSignals();
  if (!tempPath(name)) return -1;
  signalsHold();
  // As mkstemp does, but with the permission bits a new output gets.
  int fd = open(stage.temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) tempNamed = 1;
  signalsRelease();
  return fd;
}

int stageLinkUnnamed(int fd, const char *name) {
#if CORVALITH_HAVE_O_TMPFILE
  if (!tempPath(name)) return -1;
  // The descriptor route needs no /proc but is refused to some processes;
  // the /proc route serves those.
  int linked = linkat(fd, "", AT_FDCWD, stage.temp, AT_EMPTY_PATH);
  if (linked != 0 && errno != EEXIST) {
    char proc[40];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    linked = linkat(AT_FDCWD, proc, AT_FDCWD, stage.temp, AT_SYMLINK_FOLLOW);
  }
  if (linked == 0) tempNamed = 1;
  return linked;
#else
  (void)fd;
  (void)name;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// Exchanging the two names and then removing the old file costs a fraction
// of renaming over it on ext4, which flushes the new file's data to disk
// first when a rename replaces a file.
int stageReplace() {
  int replaced = -1;
#if CORVALITH_HAVE_RENAMEAT2
  if (renameat2(AT_FDCWD, stage.temp, AT_FDCWD, stage.target, RENAME_EXCHANGE) == 0) {
    unlink(stage.temp);
    replaced = 0;
  }
#endif
  if (replaced != 0) replaced = rename(stage.temp, stage.target);
  if (replaced == 0) tempNamed = 0;
  return replaced;
}

void stageRemove() {
  if (!tempNamed) return;
  tempNamed = 0;
  unlink(stage.temp);
}

void signalsHold() {
  if (holds++ != 0) return;
  sigset_t set;
  sigemptyset(&set);
  for (int sig : CAUGHT)
    sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, &unheld);
}

void signalsRelease() {
  if (--holds != 0) return;
  int error = errno;
  sigprocmask(SIG_SETMASK, &unheld, nullptr);
  errno = error;
}
