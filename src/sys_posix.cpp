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
#include <pthread.h>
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

void messagesStart() {
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

bool isHelpArgument(const char *) {
  return false;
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

// tmpfile's file has no name from the start, so nothing is left behind.
// In /tmp, as tmpfile() makes it, without the stream: each call a run
// imports costs it a lookup as it starts.
int fileScratch() {
#if CORVALITH_HAVE_O_TMPFILE
  int fd = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  // A new name, made exclusively, and removed at once.
  char name[64];
  for (unsigned i = 0; i < 1000; ++i) {
    snprintf(name, sizeof name, "/tmp/corvalith-%ld-%u", static_cast<long>(getpid()), i);
    int named = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (named >= 0) {
      unlinkat(AT_FDCWD, name, 0);
      return named;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

int fileSetLength(int fd, int64_t length) {
  return ftruncate(fd, static_cast<off_t>(length));
}

int64_t fileReadAt(int fd, uint8_t *buffer, size_t size, uint64_t offset) {
  for (;;) {
    ssize_t n = pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

int64_t fileWriteAt(int fd, const uint8_t *bytes, size_t size, uint64_t offset) {
  for (;;) {
    ssize_t n = pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

namespace {

// The staged output: the target's directory, the target's path and the
// temporary's once it has a name, and room for a link's text while the chain
// is followed. Paths are relative to `stageDir`: the working directory while
// the directory's path is short enough to name the temporary by (the output
// then costs the run no descriptor beyond its own), else a descriptor of the
// directory, held until the output is committed or discarded, and the paths
// are the bare names. Either way any target that can be opened can be
// replaced. The signal handler removes `temp` while `tempNamed` is set.
// There is one such stage for each slot (sys.h), chosen by `slot`.
struct Stage {
  char target[PATH_MAX];
  size_t dirSize; // the part of `target` that names its directory, its slash included
  char temp[PATH_MAX];
  char link[PATH_MAX];
  // After stageExchange: the previous file has the temporary's name
  // (`exchanged`), or there was none and the new file took the name
  // (`created`).
  uint8_t exchanged;
  uint8_t created;
};
Stage stages[STAGE_SLOTS];
int stageDirs[STAGE_SLOTS] = {AT_FDCWD, AT_FDCWD};
volatile sig_atomic_t tempNamed[STAGE_SLOTS];
int slot = STAGE_OUTPUT;

// A directory opened only to look names up in it needs no permission to
// read it, where the system can do that.
#if CORVALITH_HAVE_O_PATH
constexpr int DIR_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int DIR_FLAGS = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// As many symbolic links as Linux follows for one name (MAXSYMLINKS).
constexpr int MAX_LINKS = 40;

// Puts the path of `name` beside the target in stages[slot].temp.
bool tempName(const char *name) {
  size_t size = strlen(name);
  if (stages[slot].dirSize + size >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  memcpy(stages[slot].temp, stages[slot].target, stages[slot].dirSize);
  memcpy(stages[slot].temp + stages[slot].dirSize, name, size + 1);
  return true;
}

// The directory's path for a call that takes one.
const char *dirPath() {
  if (stages[slot].dirSize == 0) return ".";
  memcpy(stages[slot].link, stages[slot].target, stages[slot].dirSize);
  stages[slot].link[stages[slot].dirSize] = '\0';
  return stages[slot].link;
}

// Closes `fd` unless it stands for the working directory, keeping errno.
void closeDir(int fd) {
  int error = errno;
  if (fd != AT_FDCWD) close(fd);
  errno = error;
}

// The signals that end a run: every asynchronous one whose default action
// ends the process. Faults (SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL,
// SIGSYS) keep their default handling, on which the sanitizers and the
// fuzzer rely; SIGKILL cannot be caught.
constexpr int ENDING[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,   SIGALRM,
    SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#ifdef SIGPOLL
    SIGPOLL,
#endif
};

// The set of them, for masks.
sigset_t endingSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : ENDING)
    sigaddset(&set, sig);
  return set;
}

// Removes a named temporary, then ends the process by the same signal, as if
// it had not been caught, so that a shell or make sees the interruption.
extern "C" void onSignal(int sig) {
  for (int i = 0; i < STAGE_SLOTS; ++i)
    if (tempNamed[i]) unlinkat(stageDirs[i], stages[i].temp, 0);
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
  action.sa_mask = endingSet();
  for (int sig : ENDING) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
      sigaction(sig, &action, nullptr);
  }
}

// Holds may nest: only the outermost changes the mask.
int holds;
sigset_t unheld;

} // namespace

void stageSelect(int which) {
  slot = which;
}

namespace {

// Follows the chain of symbolic links that `path` starts one link at a time,
// as the kernel follows it: each link's directory part is opened relative to
// the directory the link was found in, and its last name looked up there. A
// chain of MAX_LINKS links is followed, one more is ELOOP. Gives the
// directory the chain ends in (AT_FDCWD for the working directory), which
// the caller closes, and the last name in `name`; `text` is room for each
// link's text. Beside the descriptors, the directory's path is put together
// in `dirPath` (its first `*known` bytes) for as long as `*named` says it
// stays short enough. Each buffer holds PATH_MAX bytes. Returns false (errno
// set, nothing held) when the chain cannot be followed.
bool followChain(const char *path, int *dir, char *name, char *text, char *dirPath, size_t *known,
                 bool *named) {
  size_t size = strlen(path);
  if (size >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  memcpy(text, path, size + 1);
  *dir = AT_FDCWD;
  *known = 0;
  *named = true;
  for (int links = 0;; ++links) {
    char *base = strrchr(text, '/');
    base = base != nullptr ? base + 1 : text;
    if (*base == '\0') {
      errno = EISDIR; // "dir/": no name to give a file
      closeDir(*dir);
      return false;
    }
    memcpy(name, base, strlen(base) + 1);
    if (base != text) {
      size_t part = static_cast<size_t>(base - text);
      if (text[0] == '/') {
        *known = 0;
        *named = true;
      }
      *named = *named && *known + part < PATH_MAX;
      if (*named) memcpy(dirPath + *known, text, part);
      *known += *named ? part : 0;
      *base = '\0';
      int next = openat(*dir, text, DIR_FLAGS);
      closeDir(*dir);
      *dir = next;
      if (next < 0) return false;
    }
    ssize_t n = readlinkat(*dir, name, text, PATH_MAX);
    if (n < 0 && (errno == EINVAL || errno == ENOENT)) return true; // the file, or none yet
    if (n < 0 || n >= PATH_MAX || links == MAX_LINKS) {
      if (n >= 0) errno = n >= PATH_MAX ? ENAMETOOLONG : ELOOP;
      closeDir(*dir);
      return false;
    }
    text[n] = '\0';
  }
}

// The identity of the directory the chain that `path` starts ends in, and
// the last name in `name`. `text` and `dirPath` are room as followChain
// needs it.
bool chainEnd(const char *path, FileId *dirId, char *name, char *text, char *dirPath) {
  int dir;
  size_t known;
  bool named;
  if (!followChain(path, &dir, name, text, dirPath, &known, &named)) return false;
  struct stat st;
  bool found = fstatat(dir, ".", &st, 0) == 0 && fileIdOfStat(st, dirId);
  closeDir(dir);
  return found;
}

} // namespace

bool sameTarget(const char *a, const char *b) {
  if (strcmp(a, b) == 0) return true;
  char nameA[PATH_MAX], nameB[PATH_MAX], text[PATH_MAX], dirPath[PATH_MAX];
  FileId dirA, dirB;
  return chainEnd(a, &dirA, nameA, text, dirPath) && chainEnd(b, &dirB, nameB, text, dirPath) &&
         sameFile(dirA, dirB) && strcmp(nameA, nameB) == 0;
}

int stageTarget(const char *path) {
  stageEnd();
  Stage &s = stages[slot];
  s.exchanged = s.created = 0;
  int dir;
  size_t known; // bytes of the directory's path in s.target
  bool named;
  char *name = s.temp; // the name looked up, until the temporary needs the room
  if (!followChain(path, &dir, name, s.link, s.target, &known, &named)) return -1;
  size_t nameSize = strlen(name);
  size_t longest = nameSize > TEMP_NAME_MAX ? nameSize : TEMP_NAME_MAX;
  if (named && known + longest < PATH_MAX) {
    closeDir(dir);
    dir = AT_FDCWD;
  } else {
    known = 0;
    if (dir == AT_FDCWD) dir = open(".", DIR_FLAGS);
    if (dir < 0) return -1;
  }
  stageDirs[slot] = dir;
  s.dirSize = known;
  memcpy(s.target + known, name, nameSize + 1);
  return 0;
}

const char *stageTargetName() {
  return stages[slot].target + stages[slot].dirSize;
}

bool stageMayReplace(const struct stat &old) {
  uid_t me = geteuid();
  struct stat st;
  return me == 0 || old.st_uid == me || fstatat(stageDirs[slot], dirPath(), &st, 0) != 0 ||
         (st.st_mode & S_ISVTX) == 0 || st.st_uid == me;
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
  return openat(stageDirs[slot], dirPath(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
#else
  errno = EOPNOTSUPP;
  return -1;
#endif
}

int stageOpenNamed(const char *name) {
  catchSignals();
  if (!tempName(name)) return -1;
  signalsHold();
  // As mkstemp does, but with the permission bits a new output gets.
  int fd = openat(stageDirs[slot], stages[slot].temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) tempNamed[slot] = 1;
  signalsRelease();
  return fd;
}

// Gives the unnamed file open on `fd` the path `path` (relative to the
// directory). The descriptor route needs no /proc but is refused to some
// processes; the /proc route serves those.
int linkUnnamed(int fd, const char *path) {
#if CORVALITH_HAVE_O_TMPFILE
  if (linkat(fd, "", stageDirs[slot], path, AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return -1;
  char proc[40];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, proc, stageDirs[slot], path, AT_SYMLINK_FOLLOW);
#else
  (void)fd;
  (void)path;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

int stageLinkUnnamed(int fd, const char *name) {
  if (!tempName(name)) return -1;
  int linked = linkUnnamed(fd, stages[slot].temp);
  if (linked == 0) tempNamed[slot] = 1;
  return linked;
}

int stageLinkAsTarget(int fd) {
  return linkUnnamed(fd, stages[slot].target);
}

// Exchanging the two names and then removing the old file costs a fraction
// of renaming over it on ext4, which flushes the new file's data to disk
// first when a rename replaces a file.
int stageReplace() {
  int replaced = -1;
#if CORVALITH_HAVE_RENAMEAT2
  if (renameat2(stageDirs[slot], stages[slot].temp, stageDirs[slot], stages[slot].target,
                RENAME_EXCHANGE) == 0) {
    unlinkat(stageDirs[slot], stages[slot].temp, 0);
    replaced = 0;
  }
#endif
  if (replaced != 0)
    replaced = renameat(stageDirs[slot], stages[slot].temp, stageDirs[slot], stages[slot].target);
  if (replaced == 0) tempNamed[slot] = 0;
  return replaced;
}

// Where the names cannot be exchanged, a plain rename serves, and nothing
// can undo it.
int stageExchange() {
  Stage &s = stages[slot];
  s.exchanged = s.created = 0;
#if CORVALITH_HAVE_RENAMEAT2
  int dir = stageDirs[slot];
  if (renameat2(dir, s.temp, dir, s.target, RENAME_EXCHANGE) == 0) {
    s.exchanged = 1;
    return 0;
  }
  if (errno == ENOENT) {
    if (renameat2(dir, s.temp, dir, s.target, RENAME_NOREPLACE) == 0) {
      s.created = 1;
      tempNamed[slot] = 0;
      return 0;
    }
  }
  // Only a file system that cannot exchange names takes the plain rename.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
#endif
  return stageReplace();
}

ExchangeBack stageExchangeBack() {
  Stage &s = stages[slot];
  int dir = stageDirs[slot];
  if (s.exchanged) {
    s.exchanged = 0;
#if CORVALITH_HAVE_RENAMEAT2
    if (renameat2(dir, s.temp, dir, s.target, RENAME_EXCHANGE) == 0) return ExchangeBack::UNDONE;
#endif
    // The temporary's name holds the previous file now: no removal may find
    // it.
    tempNamed[slot] = 0;
    return ExchangeBack::PREVIOUS_HIDDEN;
  }
  if (s.created) {
    s.created = 0;
    if (unlinkat(dir, s.target, 0) == 0) return ExchangeBack::UNDONE;
  }
  return ExchangeBack::NEW_STAYS;
}

const char *stageTempName() {
  return stages[slot].temp;
}

// The flag is cleared only once the file is gone, with signals held, so that
// a signal at any moment finds either no temporary or the flag that names it.
void stageRemove() {
  signalsHold();
  if (tempNamed[slot] && (unlinkat(stageDirs[slot], stages[slot].temp, 0) == 0 || errno == ENOENT))
    tempNamed[slot] = 0;
  signalsRelease();
}

// A temporary that could not be removed stays; the handler must not look
// for its name once the directory it is relative to is gone.
void stageEnd() {
  signalsHold();
  tempNamed[slot] = 0;
  closeDir(stageDirs[slot]);
  stageDirs[slot] = AT_FDCWD;
  signalsRelease();
}

void signalsHold() {
  if (holds++ != 0) return;
  sigset_t set = endingSet();
  sigprocmask(SIG_BLOCK, &set, &unheld);
}

void signalsRelease() {
  if (--holds != 0) return;
  int error = errno;
  sigprocmask(SIG_SETMASK, &unheld, nullptr);
  errno = error;
}

bool readsAtOnce() {
  return true;
}

namespace {

struct Work {
  void (*work)(void *, unsigned);
  void *arg;
  unsigned i;
};

void *runWork(void *w) {
  auto work = static_cast<const Work *>(w);
  work->work(work->arg, work->i);
  return nullptr;
}

} // namespace

void runEach(void (*work)(void *arg, unsigned i), void *arg, unsigned count) {
  // The calls past the threads' first few are made on the caller's thread.
  constexpr unsigned THREADS_MAX = 16;
  pthread_t threads[THREADS_MAX];
  Work works[THREADS_MAX];
  bool started[THREADS_MAX] = {};
  unsigned threaded = count < THREADS_MAX ? count : THREADS_MAX;
  // A thread begins with the signals of the one that starts it blocked: the
  // caller's thread alone handles those that end a run.
  sigset_t ending = endingSet(), old;
  sigprocmask(SIG_BLOCK, &ending, &old);
  for (unsigned i = 1; i < threaded; ++i) {
    works[i] = {work, arg, i};
    started[i] = pthread_create(&threads[i], nullptr, runWork, &works[i]) == 0;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  for (unsigned i = 0; i < count; ++i)
    if (i >= threaded || !started[i]) work(arg, i);
  for (unsigned i = 1; i < threaded; ++i)
    if (started[i]) pthread_join(threads[i], nullptr);
}

// A blocked signal stays pending even where it is ignored, so the handling
// is looked at too.
int signalArrived() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  for (int sig : ENDING) {
    struct sigaction now;
    if (sigismember(&pending, sig) == 1 && sigismember(&unheld, sig) != 1 &&
        sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
      return sig;
  }
  return 0;
}

void signalsEndRun(int sig) {
  signal(sig, SIG_DFL);
  holds = 1;
  signalsRelease();
  raise(sig);
  _exit(1); // not reached: the signal ends the process
}

namespace {

// The status a signal ends the process with once the run has settled.
volatile sig_atomic_t settledStatus;

extern "C" void onSignalAfterSettling(int) {
  _exit(settledStatus);
}

} // namespace

void signalsSettled(int status) {
  settledStatus = status;
  struct sigaction action = {};
  action.sa_handler = onSignalAfterSettling;
  action.sa_mask = endingSet();
  for (int sig : ENDING) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
      sigaction(sig, &action, nullptr);
  }
  signalsRelease();
}

void brokenPipeIgnored() {
  signal(SIGPIPE, SIG_IGN);
}
