// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// What the tool asks of the system, declared once: files by name and their
// identity, and for the staged output its temporary, the step that puts it
// in the output's place, and what may end a run meanwhile (signals, or
// Windows' console events). sys_posix.cpp defines it for POSIX systems and
// sys_win32.cpp for Windows; the build compiles exactly one of the two.
// Everything above this layer is the same on every system.
//
// Unless it says otherwise, a function that fails returns -1 (or false) with
// errno set, and prints nothing.
#ifndef CORVALITH_SYS_H
#define CORVALITH_SYS_H

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

// --- The process ------------------------------------------------------------

// Opens each of the standard descriptors 0, 1 and 2 that is closed on the
// null device, so that no file the run opens takes its number: a message
// printed then goes nowhere, rather than into the output. Called first thing,
// before anything is opened. Returns false when the null device cannot be
// opened.
bool standardStreamsOpen();

// The tool, once the system's entry point has the command line as bytes:
// main, or on Windows wmain (sys_win32.cpp), which hands it over as UTF-8.
// Defined above this layer (tool.cpp).
int toolMain(int argc, char **argv);

// Makes each message line reach standard output as soon as it is complete,
// so that a log holds the progress of a run that hangs or is killed: line
// buffering, or on Windows, whose C runtime takes line buffering for full
// buffering and whose console events end the run with TerminateProcess,
// which writes nothing still buffered, no buffer at all.
void messagesStart();

// Whether `arg`, given alone, asks for the help in the system's own way:
// "/?" on Windows, where no name can hold "?", so that no input is lost to
// it; nothing elsewhere, where "/?" is a name.
bool isHelpArgument(const char *arg);

// --- Files by name ---------------------------------------------------------
// A name is the bytes the user gave: on Windows the driver hands over its
// command line as UTF-8, and names are turned back into UTF-16 for the
// wide-character API, so a name beyond ASCII means the same file as it does
// on Linux. Every file is opened in binary mode (no line-end translation) and
// is kept from child processes.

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

// open(2) on `path` with `flags` (O_RDONLY, O_WRONLY, O_CREAT, O_TRUNC) and,
// for a created file, the permission bits `mode`. Returns the descriptor, or
// -1.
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
// Whether the names `a` and `b`, which name no file yet, would both create
// the same one: the same directory, by any path or link, and the same name
// in it, each found as the kernel finds it, through the chain of symbolic
// links at the end of the name (up to 40, as open(2) follows them; a
// dangling link stands for the file it names). Two equal names are the same
// whatever the lookup finds. False when either chain cannot be followed.
// Where the file system takes no account of case (Windows), neither does
// the comparison of the last names.
bool sameTarget(const char *a, const char *b);
// stat(2) and access(2) for reading, on `path`. Each returns true on success.
bool fileStatAt(const char *path, struct stat *st);
bool fileReadable(const char *path);
// A copy of the descriptor `fd`, numbered 3 or above and kept from child
// processes, or -1.
int fileDuplicate(int fd);
// Sets the length of the regular file open for writing on `fd`; bytes it
// gains read as zeros. Returns 0 or -1.
int fileSetLength(int fd, int64_t length);
// pread(2) and pwrite(2): up to `size` bytes at `offset` of the regular file
// open on `fd`. Each returns the bytes moved (0 at the end for a read), or -1.
int64_t fileReadAt(int fd, uint8_t *buffer, size_t size, uint64_t offset);
int64_t fileWriteAt(int fd, const uint8_t *bytes, size_t size, uint64_t offset);
// A new file in the system's directory for temporary files, open for reading
// and writing, kept from child processes, and removed once it is closed or
// the process ends, however it ends: the binary image a record output is
// written from. Returns its descriptor, or -1.
int fileScratch();

// --- The staged output -----------------------------------------------------
// A regular output is written into a new file in the directory of the file it
// replaces, "the target", and takes the target's name only once the run has
// succeeded. Two files can be staged at once, each in a slot of its own: the
// output and the map. For each, the target, the temporary's name and whether
// it has one live here, in static storage, where the signal handler finds
// them; the handler removes every named temporary. Every call below acts on
// the slot chosen last. Names passed in are names within the target's
// directory, not paths.

constexpr int STAGE_OUTPUT = 0;
constexpr int STAGE_MAP = 1;
constexpr int STAGE_SLOTS = 2;
// Chooses the slot the calls below act on; STAGE_OUTPUT until then.
void stageSelect(int slot);

// The longest name a temporary gets: a dot, at most 200 bytes of the
// target's name, a dot and 8 characters, short enough for any file system.
constexpr size_t TEMP_NAME_MAX = 1 + 200 + 1 + 8;

// Finds the target of the output `path`: the file at the end of its chain of
// symbolic links (a dangling link stands for the file it names, a name that
// does not exist yet for itself), followed as open(2) follows it, and keeps
// what the later steps need to reach the target's directory (on POSIX
// systems its path, or a descriptor of it where the path would be too long
// to name a temporary by). Returns 0, or -1 when the chain cannot be followed
// (ELOOP past the links open(2) follows) or the directory cannot be reached.
int stageTarget(const char *path);
// The target's own name within its directory (valid after stageTarget).
const char *stageTargetName();
// Whether the process may put a new file in place of the target, which
// stat(2) described in `old`: on POSIX systems not where a sticky directory
// (such as /tmp) belongs to someone else, as does the file.
bool stageMayReplace(const struct stat &old);
// Makes the new file open on `fd` pass for the target `old`: its owner and
// group where the process may set them, then its permission bits. Nothing on
// Windows, which keeps neither.
void stageKeepOwnerAndMode(int fd, const struct stat &old);
// A new file in the target's directory that has no name (Linux's O_TMPFILE),
// open for writing; EOPNOTSUPP where the build or the file system has none.
int stageOpenUnnamed();
// Creates `name` exclusively beside the target, open for writing, with the
// mode a new output gets: the named temporary. From then until it takes the
// target's name or is removed, a signal (a console event) that ends the run
// removes it first. EEXIST when the name is taken.
int stageOpenNamed(const char *name);
// Gives the unnamed file open on `fd` the name `name` beside the target,
// which makes it the named temporary. EEXIST when the name is taken. Signals
// must be held.
int stageLinkUnnamed(int fd, const char *name);
// Gives the unnamed file open on `fd` the target's own name, where no file
// has it: EEXIST when one does. Signals must be held.
int stageLinkAsTarget(int fd);
// Gives the named temporary, closed, the target's name in one step,
// replacing what had that name. Where the two names are exchanged, the
// previous file is removed after that step, which has made the commit: its
// removal cannot fail it. Signals must be held.
int stageReplace();
// Gives the named temporary, closed, the target's name as stageReplace does,
// but where the two names are exchanged the previous file keeps the
// temporary's name (stageRemove removes it later), so that
// stageExchangeBack can undo the step. Signals must be held.
int stageExchange();
// What stageExchangeBack did.
enum class ExchangeBack : uint8_t {
  // The previous file has its name back and the new one the temporary's, or,
  // where no file had the name, the new one is gone.
  UNDONE,
  // The names could not be exchanged again: the new file keeps the target's
  // name, and the previous one the temporary's, which from now on is no
  // temporary: neither stageRemove nor a signal removes it.
  PREVIOUS_HIDDEN,
  // Nothing can undo the step (a plain rename, as on Windows, or the new
  // file, where none had the name, cannot be removed): the new file keeps
  // the name, and no previous file is kept.
  NEW_STAYS,
};
// Undoes stageExchange. Signals must be held.
ExchangeBack stageExchangeBack();
// The named temporary's path as the run can give it to the user: relative
// to the working directory, or where the target's directory is reached by a
// descriptor (its path too long), the name within that directory. Valid
// until the next stageTarget.
const char *stageTempName();
// Removes the named temporary, if there is one. A signal that comes while it
// is removed still finds it named until it is gone.
void stageRemove();
// Lets go of what stageTarget took hold of (on POSIX systems the target's
// directory), once the output has been committed or discarded; a temporary
// that could not be removed is left as it is.
void stageEnd();

// --- Work at once -----------------------------------------------------------

// Whether positioned reads (fileReadAt) of one file may run at once, each on
// a thread of its own: not on Windows, where a positioned read moves the
// file's one position.
bool readsAtOnce();
// Calls work(arg, i) for each i below `count` and returns once every call
// has: on threads of their own, where they can be started, with the signals
// that end a run blocked on them so that the caller's thread handles those
// as it would without them; on the caller's thread otherwise, and always on
// Windows.
void runEach(void (*work)(void *arg, unsigned i), void *arg, unsigned count);

// --- What ends a run -------------------------------------------------------

// Holds off the signals (console events) that end a run while the staged
// names and what the handler knows of them change together, and lets them
// through again. Holds nest.
void signalsHold();
void signalsRelease();
// While signals are held: a signal that would end the run and has arrived
// meanwhile (one the caller ignores or blocks does not count), or 0. On
// Windows any console event, as 1.
int signalArrived();
// Ends the run by `sig`, which signalArrived gave, as though it had not been
// held: the process ends by that signal (on Windows with the status of an
// uncaught Ctrl-C).
[[noreturn]] void signalsEndRun(int sig);
// Called, with signals held once, when the run's files are where they stay,
// its outcome decided: `status` 0 once the output is committed, 1 once its
// step has failed after the decision. The hold ends, and from now on a
// signal (a console event) that would end the run ends the process with
// `status`, as the run would have.
void signalsSettled(int status);
// Ignores SIGPIPE, so that a message written after the commit to a reader
// that has gone fails with EPIPE, which the caller disregards, rather than
// ending the run. Nothing on Windows, which has no SIGPIPE.
void brokenPipeIgnored();

#endif
