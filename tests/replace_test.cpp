// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The output is replaced whole or not at all, end to end. Every run is
// checked for what it left in its directory: the output's bytes, mode,
// modification time and inode, and no file besides those laid out (no
// temporary left behind).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tool_run.h"

namespace {

using tool::Launch;
using tool::readFile;
using tool::run;
using tool::TempDir;
using tool::writeFile;

// 01 02 03 at 0x0010.
const std::string A_IHX = ":0300100001020304F5\n:00000001FF\n";
const std::string OLD(4096, '\xff');
constexpr time_t OLD_TIME = 1000000000;

// What a file looks like from outside: enough to tell the old one from any
// new one.
struct FileState {
  bool exists = false;
  std::string bytes;
  mode_t mode = 0;
  ino_t inode = 0;
  time_t mtime = 0;
  bool operator==(const FileState &) const = default;
};

void PrintTo(const FileState &s, std::ostream *os) {
  if (!s.exists) {
    *os << "(none)";
    return;
  }
  *os << s.bytes.size() << " bytes, mode " << std::oct << s.mode << std::dec << ", inode "
      << s.inode << ", mtime " << s.mtime;
}

FileState stateOf(const std::string &path) {
  FileState s;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.bytes = readFile(path);
  s.mode = st.st_mode & 07777;
  s.inode = st.st_ino;
  s.mtime = st.st_mtime;
  return s;
}

// The names in `dir`, hidden ones included.
std::set<std::string> names(const std::string &dir) {
  std::set<std::string> found;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") found.insert(name);
    }
    closedir(d);
  }
  return found;
}

// An old output of mode 0640 and an old time, or none.
void layOldOutput(const std::string &path, bool present) {
  if (!present) return;
  writeFile(path, OLD);
  chmod(path.c_str(), 0640);
  const timespec times[2] = {{OLD_TIME, 0}, {OLD_TIME, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// How the output's name, out.bin, reaches the file it stands for: directly,
// through a chain of symbolic links as long as the kernel follows (40) or
// one longer, or through a link to a file whose absolute path is within 10
// characters of PATH_MAX, beside which a temporary's path would not fit.
enum class Reach { NAME, LINKS_40, LINKS_41, LONGEST_PATH };

// Lays out the way to the output `reach` gives in `dir`, and returns the
// path of the file the output stands for, which need not exist yet.
std::string layReach(const TempDir &dir, Reach reach) {
  if (reach == Reach::NAME) return dir / "out.bin";
  if (reach == Reach::LONGEST_PATH) {
    const size_t size = PATH_MAX - 10;
    std::string path = dir.path();
    // The file's name is short enough to be kept whole in a temporary's.
    while (size - path.size() - 1 > 150) {
      path += "/" + std::string(100, 'd');
      mkdir(path.c_str(), 0755);
    }
    path += "/" + std::string(size - path.size() - 1, 'f');
    symlink(path.c_str(), (dir / "out.bin").c_str());
    return path;
  }
  int links = reach == Reach::LINKS_40 ? 40 : 41;
  std::string next = "end.bin";
  for (int i = links; i > 1; --i) {
    std::string name = "link" + std::to_string(i);
    symlink(next.c_str(), (dir / name).c_str());
    next = name;
  }
  symlink(next.c_str(), (dir / "out.bin").c_str());
  return dir / "end.bin";
}

// The directory part of `path`.
std::string dirOf(const std::string &path) {
  return path.substr(0, path.rfind('/'));
}

// Staged in an unnamed file, or in a named one where unnamed files are
// refused.
struct Staging {
  const char *name;
  bool noUnnamedFiles;
};
const Staging STAGINGS[] = {{"unnamed temporary", false}, {"named temporary", true}};

// Runs that fail once assembly has begun: each prints what it printed before
// this rule, exits 1, and leaves the previous output, or none, exactly as it
// was.
TEST(FailedRun, LeavesThePreviousOutputOrNone) {
  struct Failure {
    const char *what;
    std::vector<std::string> args;
    std::string out;
    Launch how;
    Reach reach = Reach::NAME;
  };
  Launch fewFiles;
  fewFiles.maxFiles = 4; // room for the output, none for the inputs
  Launch smallFiles;
  smallFiles.maxFileSize = 3000; // the image needs 3 + 4096 bytes
  smallFiles.ignoreFileSize = true;
  Launch fullMessages;
  fullMessages.out = open("/dev/full", O_WRONLY | O_CLOEXEC);
  const std::vector<Failure> failures = {
      {"an input that fails to read",
       {"-o", "out.bin", "a.ihx", "mem.raw"},
       "cannot read input file: mem.raw\n",
       {}},
      {"an Intel HEX input that fails to read",
       {"-o", "out.bin", "mem.ihx", "a.ihx"},
       "cannot read input file: mem.ihx\n",
       {}},
      {"inputs that cannot be opened at assembly",
       {"-b", "10", "-o", "out.bin", "a.ihx", "raw.bin"},
       "cannot open input file\ncannot open input file: a.ihx\ncannot open input file: raw.bin\n",
       fewFiles},
      {"a write error",
       {"-o", "out.bin", "a.ihx", "raw.bin"},
       "cannot write output file:out.bin\n",
       smallFiles},
      {"a write error of records",
       {"--output-format=srec", "-o", "out.bin", "a.ihx", "raw.bin"},
       "cannot write output file:out.bin\n",
       smallFiles},
      // After a gap of the fill byte has been written, too.
      {"an input that does not fit where --at places it",
       {"--fill=FF", "-b", "10", "-o", "out.bin", "--at=8", "a.ihx", "--at=9", "raw.bin"},
       "input raw.bin does not fit at 0x9: the output already holds 0xb bytes\n",
       {}},
      // The file at the end of the longest chain is staged like any other,
      // and so is one whose temporary's path would be too long: neither is
      // written in place, which would lose the old output.
      {"an input that fails to read, the output through 40 links",
       {"-o", "out.bin", "a.ihx", "mem.raw"},
       "cannot read input file: mem.raw\n",
       {},
       Reach::LINKS_40},
      {"an input that fails to read, the output at the longest path",
       {"-o", "out.bin", "a.ihx", "mem.raw"},
       "cannot read input file: mem.raw\n",
       {},
       Reach::LONGEST_PATH},
      // Every message before the commit is written first.
      {"messages that cannot be written", {"-v", "-o", "out.bin", "a.ihx"}, "", fullMessages},
      {"an output through 41 links",
       {"-o", "out.bin", "a.ihx"},
       "cannot open output file:out.bin\n",
       {},
       Reach::LINKS_41},
  };
  if (!tool::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc";
  for (const Staging &staging : STAGINGS) {
    for (const Failure &f : failures) {
      for (bool present : {true, false}) {
        SCOPED_TRACE(std::string(f.what) + ", " + staging.name +
                     (present ? ", over an old output" : ", no old output"));
        if (f.how.maxFiles != 0 && tool::windowsTool()) {
          tool::skipCase(f.what, "not on Windows: a Windows process has no descriptor limit");
          continue;
        }
        bool readsFail = std::any_of(f.args.begin(), f.args.end(), [](const std::string &arg) {
          return arg.rfind("mem.", 0) == 0;
        });
        if (readsFail && tool::windowsTool()) {
          tool::skipCase(f.what, "not on Windows: the failing reads come through links to "
                                 "Linux's /proc/self/mem");
          continue;
        }
        if (f.how.maxFiles != 0 && !tool::wrapper().empty())
          continue; // a wrapper needs descriptors
        if (f.how.out != -1 && tool::windowsTool()) {
          tool::skipCase(f.what, "not on Windows: there is no full device");
          continue;
        }
        if (f.reach != Reach::NAME && tool::windowsTool()) {
          tool::skipCase(f.what, "not on Windows, which follows links and long paths by rules "
                                 "of its own that wine does not show");
          continue;
        }
        TempDir dir;
        writeFile(dir / "a.ihx", A_IHX);
        writeFile(dir / "raw.bin", std::string(4096, 'r'));
        symlink("/proc/self/mem", (dir / "mem.raw").c_str());
        symlink("/proc/self/mem", (dir / "mem.ihx").c_str());
        std::string target = layReach(dir, f.reach);
        layOldOutput(target, present);
        FileState before = stateOf(target);
        std::set<std::string> listed = names(dir.path());
        std::set<std::string> beside = names(dirOf(target));
        Launch how = f.how;
        how.noUnnamedFiles = staging.noUnnamedFiles;
        auto r = run(dir.path(), f.args, {}, how);
        EXPECT_EQ(r.out, f.out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(stateOf(target), before);
        EXPECT_EQ(names(dir.path()), listed);
        EXPECT_EQ(names(dirOf(target)), beside);
      }
    }
  }
  close(fullMessages.out);
}

// The same runs succeed and replace the output, so the failures above are
// the inputs' doing. The new file takes the old one's mode, and its owner
// where the run may set it.
TEST(Commit, NewFileTakesTheOldOnesModeAndOwner) {
  SKIP_ON_WINDOWS("Windows keeps no mode bits or owner for the new file to take");
  for (const Staging &staging : STAGINGS) {
    SCOPED_TRACE(staging.name);
    TempDir dir;
    writeFile(dir / "a.ihx", A_IHX);
    layOldOutput(dir / "out.bin", true);
    chmod((dir / "out.bin").c_str(), 0755);
    bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown((dir / "out.bin").c_str(), 65534, 65534), 0);
    }
    std::set<std::string> listed = names(dir.path());
    Launch how;
    how.noUnnamedFiles = staging.noUnnamedFiles;
    auto r = run(dir.path(), {"-v", "-o", "out.bin", "a.ihx"}, {}, how);
    EXPECT_EQ(r.out, "Generating file: out.bin\nimporting ihx: a.ihx, (0010:0013)\nDone.\n");
    EXPECT_EQ(r.status, 0);
    FileState after = stateOf(dir / "out.bin");
    EXPECT_EQ(after.bytes, "\x01\x02\x03");
    EXPECT_EQ(after.mode, 0755u);
    struct stat st;
    ASSERT_EQ(stat((dir / "out.bin").c_str(), &st), 0);
    if (root) {
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_EQ(names(dir.path()), listed);

    // A new output gets 0666 minus the umask.
    mode_t mask = umask(022);
    umask(mask);
    r = run(dir.path(), {"-o", "new.bin", "a.ihx"}, {}, how);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(stateOf(dir / "new.bin").mode, 0666u & ~mask);
    listed.insert("new.bin");
    EXPECT_EQ(names(dir.path()), listed);
  }
}

// A symbolic link stays a link: the file at the end of its chain is replaced,
// with the temporary in that file's directory. A dangling link creates its
// target. Other hard links of the old file keep the old bytes.
TEST(Commit, LinksToTheOutput) {
  TempDir dir;
  writeFile(dir / "a.ihx", A_IHX);
  mkdir((dir / "real").c_str(), 0755);
  layOldOutput(dir / "real/rom.bin", true);
  ASSERT_EQ(symlink("real/rom.bin", (dir / "first").c_str()), 0);
  ASSERT_EQ(symlink("first", (dir / "rom.bin").c_str()), 0);
  ASSERT_EQ(symlink("real/made.bin", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(link((dir / "real/rom.bin").c_str(), (dir / "other-name").c_str()), 0);
  std::set<std::string> top = names(dir.path());
  std::set<std::string> real = names(dir / "real");

  EXPECT_EQ(run(dir.path(), {"-o", "rom.bin", "a.ihx"}).status, 0);
  char target[64] = {}; // still a link, to the same place
  ASSERT_GT(readlink((dir / "rom.bin").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "first");
  FileState now = stateOf(dir / "real/rom.bin");
  EXPECT_EQ(now.bytes, "\x01\x02\x03");
  if (!tool::windowsTool()) {
    EXPECT_EQ(now.mode, 0640u);
  }
  EXPECT_EQ(stateOf(dir / "other-name").bytes, OLD);

  // The longest chain the kernel follows, and a file whose absolute path is
  // within 10 characters of PATH_MAX: each is replaced, not written in
  // place, and leaves nothing beside it.
  for (const Staging &staging : STAGINGS) {
    for (Reach reach : {Reach::LINKS_40, Reach::LONGEST_PATH}) {
      SCOPED_TRACE(std::string(staging.name) +
                   (reach == Reach::LINKS_40 ? ", 40 links" : ", the longest path"));
      if (tool::windowsTool()) break;
      TempDir far;
      writeFile(far / "a.ihx", A_IHX);
      std::string target = layReach(far, reach);
      layOldOutput(target, true);
      FileState before = stateOf(target);
      std::set<std::string> listed = names(far.path());
      std::set<std::string> beside = names(dirOf(target));
      Launch how;
      how.noUnnamedFiles = staging.noUnnamedFiles;
      auto r = run(far.path(), {"-o", "out.bin", "a.ihx"}, {}, how);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 0);
      FileState after = stateOf(target);
      EXPECT_EQ(after.bytes, "\x01\x02\x03");
      EXPECT_NE(after.inode, before.inode);
      EXPECT_EQ(after.mode, 0640u);
      EXPECT_EQ(names(far.path()), listed);
      EXPECT_EQ(names(dirOf(target)), beside);
    }
  }
  if (tool::windowsTool()) {
    tool::skipCase("dangling link", "not on Windows: a link to no file is replaced by the "
                                    "output, as Windows cannot follow it");
    return;
  }

  EXPECT_EQ(run(dir.path(), {"-o", "dangling", "a.ihx"}).status, 0);
  EXPECT_EQ(stateOf(dir / "real/made.bin").bytes, "\x01\x02\x03");
  real.insert("made.bin");
  EXPECT_EQ(names(dir.path()), top);
  EXPECT_EQ(names(dir / "real"), real);
}

// File modes bind the run as they bind a user: a read-only output is refused
// before anything is written, and an output whose directory cannot be written
// is written in place, as the only way to honour the run.
TEST(Commit, ReadOnlyOutputAndReadOnlyDirectory) {
  SKIP_ON_WINDOWS("under wine, file modes do not bind the tool as they bind a user: wine's "
                  "server opens the files with the test's root rights");
  TempDir dir;
  writeFile(dir / "a.ihx", A_IHX);
  mkdir((dir / "locked").c_str(), 0755);
  layOldOutput(dir / "ro.bin", true);
  chmod((dir / "ro.bin").c_str(), 0444);
  layOldOutput(dir / "locked/rw.bin", true);
  chmod((dir / "locked").c_str(), 0555);
  Launch how;
  how.asUser = true;
  FileState before = stateOf(dir / "ro.bin");
  auto r = run(dir.path(), {"-v", "-o", "ro.bin", "a.ihx"}, {}, how);
  if (r.status == 127) GTEST_SKIP() << "cannot drop root's file capabilities here";
  EXPECT_EQ(r.out, "Generating file: ro.bin\ncannot open output file:ro.bin\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(stateOf(dir / "ro.bin"), before);

  before = stateOf(dir / "locked/rw.bin");
  r = run(dir.path(), {"-o", "locked/rw.bin", "a.ihx"}, {}, how);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  FileState after = stateOf(dir / "locked/rw.bin");
  EXPECT_EQ(after.bytes, "\x01\x02\x03");
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(names(dir / "locked"), std::set<std::string>{"rw.bin"});
}

// Signals and the commit. A signal that reaches a run before its output is
// committed ends it by that same signal, and the old output stays whole; one
// that comes after changes nothing. Each row lands its signal one way:
// - kill() while the run is blocked on a FIFO input, part of its image
//   written (every signal that ends a process by default, and SIGKILL);
// - on one system call, by strace (skipped where strace is missing);
// - from the run itself (the file size limit);
// - from the reader of -v's messages, gone once the output is committed.
// Only a named temporary can outlive SIGKILL. With --map, the map ends as
// the output does.
enum class Landing { BLOCKED, ON_CALL, FILE_SIZE, READER_GONE };
enum class Only { BOTH, UNNAMED, NAMED };
// How the run ends: by the signal with the old files, with status 0 and the
// new ones, or with status 1 and the old ones.
enum class Outcome { SIGNALED, COMMITTED, FAILED };
struct SignalRow {
  std::string what;
  int sig;
  Landing landing;
  const char *inject = nullptr; // ON_CALL: strace's inject=, "linkat:signal=SIGINT"
  Outcome outcome = Outcome::SIGNALED;
  Only only = Only::BOTH; // the stagings that take the step landed on
  bool old = true;        // an old output is there
  std::vector<std::string> args = {"-o", "out.bin", "a.ihx"};
  bool ignorePipe = false;
  const char *injectAlso = nullptr; // ON_CALL: a second inject=, for other calls
  bool map = false;                 // --map out.json, over an old map
  bool exchanges = false;           // needs names that can be exchanged (renameat2)
};

// A row of the commit with --map out.json beside the output.
SignalRow withMap(SignalRow row) {
  row.map = true;
  row.args = {"-o", "out.bin", "--map", "out.json", "a.ihx"};
  return row;
}

std::vector<SignalRow> signalRows() {
  std::vector<SignalRow> rows;
  for (int sig : tool::ENDING_SIGNALS)
    rows.push_back({strsignal(sig), sig, Landing::BLOCKED});
  rows.push_back({strsignal(SIGKILL), SIGKILL, Landing::BLOCKED});
  // The commit, step by step. Signals are held from before the new file is
  // named, and looked at just before the step that puts it in place.
  SignalRow named = {"a signal held while the new file is named", SIGINT, Landing::ON_CALL,
                     "linkat:signal=SIGINT"};
  named.only = Only::UNNAMED;
  rows.push_back(named);
  rows.push_back({"a signal just before the exchange", SIGTERM, Landing::ON_CALL,
                  "rt_sigpending:signal=SIGTERM"});
  rows.push_back({"a signal at the exchange", SIGHUP, Landing::ON_CALL,
                  "rename,renameat,renameat2:signal=SIGHUP", Outcome::COMMITTED});
  rows.push_back({"a signal while the old file is removed", SIGINT, Landing::ON_CALL,
                  "unlink,unlinkat:signal=SIGINT", Outcome::COMMITTED});
  // A new output is linked straight to its name: no hidden name is made for
  // a SIGKILL to leave, and there is no rename to land it on.
  SignalRow fresh = {"SIGKILL landed on a rename, no old output", SIGKILL, Landing::ON_CALL,
                     "rename,renameat,renameat2:signal=SIGKILL", Outcome::COMMITTED};
  fresh.only = Only::UNNAMED;
  fresh.old = false;
  rows.push_back(fresh);
  // With a map, the outcome is decided just before the map's exchange, which
  // comes first: a signal by then leaves both files old; after it signals
  // change nothing, and a failed output exchange still puts the old map back.
  rows.push_back(withMap({"a signal just before the map's exchange", SIGTERM, Landing::ON_CALL,
                          "rt_sigpending:signal=SIGTERM"}));
  rows.push_back(withMap({"a signal at the map's exchange", SIGHUP, Landing::ON_CALL,
                          "rename,renameat,renameat2:signal=SIGHUP:when=1", Outcome::COMMITTED}));
  SignalRow failing =
      withMap({"a signal at the output's exchange, which fails", SIGTERM, Landing::ON_CALL,
               "renameat2:error=EIO:signal=SIGTERM:when=2", Outcome::FAILED});
  failing.injectAlso = "rename,renameat:error=EIO";
  failing.exchanges = true;
  rows.push_back(failing);
  // A name that appears where a new output is to be linked is replaced as an
  // old output is, the outcome still decided once, before the map's exchange.
  SignalRow taken = withMap(
      {"a signal at the map's exchange, the new output's name taken meanwhile", SIGINT,
       Landing::ON_CALL, "rename,renameat,renameat2:signal=SIGINT:when=1", Outcome::COMMITTED});
  taken.injectAlso = "linkat:error=EEXIST:when=2";
  taken.only = Only::UNNAMED;
  taken.old = false;
  rows.push_back(taken);
  // "Done." is the one message written after the commit: a reader of the
  // messages that has gone by then, as under `| head -1`, changes nothing,
  // whether SIGPIPE ends the process by default or is ignored.
  for (bool ignored : {false, true}) {
    SignalRow gone = {std::string("the reader of the messages gone after the commit") +
                          (ignored ? ", SIGPIPE ignored" : ""),
                      SIGPIPE, Landing::READER_GONE};
    gone.outcome = Outcome::COMMITTED;
    gone.args = {"-v", "-o", "out.bin", "a.ihx"};
    gone.ignorePipe = ignored;
    rows.push_back(gone);
  }
  SignalRow full = {"SIGXFSZ from the file size limit", SIGXFSZ, Landing::FILE_SIZE};
  full.args = {"-o", "out.bin", "a.ihx", "raw.bin"};
  rows.push_back(full);
  // A failed run removes its temporary with signals held, and clears its
  // flag only once the file is gone: a first removal that fails leaves it
  // to the handler.
  SignalRow discard = {"a signal while a failed run removes its temporary", SIGTERM,
                       Landing::ON_CALL, "unlink,unlinkat:error=EIO:signal=SIGTERM:when=1"};
  discard.only = Only::NAMED;
  discard.args = {"-o", "out.bin", "a.ihx", "mem.raw"};
  rows.push_back(discard);
  return rows;
}

TEST(Signal, EndsTheRunOnlyBeforeTheCommit) {
  SKIP_ON_WINDOWS("Windows has no signals, and no FIFOs to block a run on");
  const std::string image = "\x01\x02\x03";
  for (const SignalRow &row : signalRows()) {
    for (const Staging &staging : STAGINGS) {
      SCOPED_TRACE(row.what + ", " + staging.name);
      // A build without unnamed files (the portable one) stages every
      // output in a named temporary.
      bool unnamed = !staging.noUnnamedFiles && CORVALITH_HAVE_O_TMPFILE;
      if ((row.only == Only::UNNAMED && !unnamed) || (row.only == Only::NAMED && unnamed)) continue;
      if (row.landing == Landing::ON_CALL && (tool::strace().empty() || !tool::wrapper().empty())) {
        tool::skipCase(row.what, "needs strace, and no wrapper around the tool");
        break;
      }
      if (row.exchanges && !CORVALITH_HAVE_RENAMEAT2) {
        tool::skipCase(row.what, "needs names that can be exchanged: without, the new map stays");
        break;
      }
      TempDir dir;
      writeFile(dir / "a.ihx", A_IHX);
      writeFile(dir / "raw.bin", std::string(4096, 'r'));
      symlink("/proc/self/mem", (dir / "mem.raw").c_str());
      ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
      layOldOutput(dir / "out.bin", row.old);
      if (row.map) writeFile(dir / "out.json", "old map\n");
      FileState before = stateOf(dir / "out.bin");
      FileState mapBefore = stateOf(dir / "out.json");
      std::set<std::string> listed = names(dir.path());
      Launch how;
      how.noUnnamedFiles = staging.noUnnamedFiles;
      how.ignorePipe = row.ignorePipe;
      int wstatus = 0;
      if (row.landing == Landing::BLOCKED) {
        pid_t pid = tool::launch(dir.path(), {"-o", "out.bin", "a.ihx", "fifo"}, {}, how);
        // The writer's end opens once the tool holds the reading end.
        int writer = -1;
        for (int tries = 0; writer < 0 && tries < 10000; ++tries) {
          writer = open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (writer < 0) usleep(1000);
        }
        ASSERT_GE(writer, 0) << "the tool never opened the FIFO";
        ASSERT_EQ(write(writer, "part", 4), 4);
        usleep(20000); // let the tool append it
        kill(pid, row.sig);
        wstatus = tool::reap(pid);
        close(writer);
      } else if (row.landing == Landing::READER_GONE) {
        // A pipe filled so that the messages before the commit just fit:
        // "Done." waits for room until the reader goes.
        const std::string said = "Generating file: out.bin\nimporting ihx: a.ihx, (0010:0013)\n";
        int messages[2];
        ASSERT_EQ(pipe2(messages, O_CLOEXEC), 0);
        int room = fcntl(messages[1], F_SETPIPE_SZ, 4096);
        ASSERT_GT(room, static_cast<int>(said.size()));
        std::string filler(static_cast<size_t>(room) - said.size(), '.');
        ASSERT_EQ(write(messages[1], filler.data(), filler.size()), ssize_t(filler.size()));
        how.out = messages[1];
        pid_t pid = tool::launch(dir.path(), row.args, {}, how);
        close(messages[1]);
        for (int tries = 0; tries < 10000 && stateOf(dir / "out.bin").bytes != image; ++tries)
          usleep(1000);
        close(messages[0]);
        wstatus = tool::reap(pid);
      } else {
        how.inject = row.inject;
        how.injectAlso = row.injectAlso;
        if (row.landing == Landing::FILE_SIZE) how.maxFileSize = 3000; // the image needs 4099
        wstatus = tool::reap(tool::launch(dir.path(), row.args, {}, how));
      }
      std::set<std::string> after = names(dir.path());
      if (row.outcome == Outcome::SIGNALED) {
        EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == row.sig) << wstatus;
      } else {
        int status = row.outcome == Outcome::COMMITTED ? 0 : 1;
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == status) << wstatus;
      }
      if (row.outcome == Outcome::COMMITTED) {
        EXPECT_EQ(stateOf(dir / "out.bin").bytes, image);
        listed.insert("out.bin");
        if (row.map) {
          EXPECT_EQ(stateOf(dir / "out.json").bytes.rfind("{\n  \"output\": \"out.bin\",\n", 0),
                    0u);
        }
      } else {
        EXPECT_EQ(stateOf(dir / "out.bin"), before);
        EXPECT_EQ(stateOf(dir / "out.json"), mapBefore);
      }
      if (row.sig == SIGKILL && row.outcome != Outcome::COMMITTED && !unnamed) {
        std::erase_if(after,
                      [](const std::string &name) { return name.rfind(".out.bin.", 0) == 0; });
      }
      EXPECT_EQ(after, listed);
    }
  }
}

// Windows has no signals. Ctrl-C (wine makes one of SIGINT), Ctrl-Break and
// the other console events remove the temporary and end the run with the
// status of an uncaught Ctrl-C, STATUS_CONTROL_C_EXIT, of which a Linux
// parent sees the low byte. The old output stays whole.
TEST(ConsoleEvent, CtrlCRemovesTheTemporaryAndLeavesTheOldOutput) {
  if (!tool::windowsTool()) GTEST_SKIP() << "Windows only (Signal.* covers Linux)";
  constexpr int CONTROL_C_EXIT = 0xC000013A & 0xFF;
  TempDir dir;
  // A sparse input of 1 GiB keeps the run busy writing its temporary.
  int fd = open((dir / "big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
  close(fd);
  layOldOutput(dir / "out.bin", true);
  FileState before = stateOf(dir / "out.bin");
  std::set<std::string> listed = names(dir.path());
  pid_t pid = tool::launch(dir.path(), {"-o", "out.bin", "big.bin"}, {}, Launch{});
  bool staged = false;
  for (int tries = 0; !staged && tries < 40000; ++tries) {
    for (const std::string &name : names(dir.path()))
      staged = staged || name.rfind(".out.bin.", 0) == 0;
    if (!staged) usleep(250);
  }
  kill(pid, SIGINT);
  int wstatus = tool::reap(pid);
  ASSERT_TRUE(staged) << "no temporary was seen";
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == CONTROL_C_EXIT) << wstatus;
  EXPECT_EQ(stateOf(dir / "out.bin"), before);
  // The handler marks the open temporary for deletion; wine's server removes
  // it once it has closed the ended process's handles, which on a busy
  // machine can come a little after the process is reaped.
  for (int tries = 0; tries < 500 && names(dir.path()) != listed; ++tries)
    usleep(10000);
  EXPECT_EQ(names(dir.path()), listed);
}

// The bytes at `offset` of the file at `path`, `size` of them at most.
std::string bytesAt(const std::string &path, off_t offset, size_t size) {
  std::string bytes(size, '\0');
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t n = fd >= 0 ? pread(fd, bytes.data(), size, offset) : -1;
  if (fd >= 0) close(fd);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

// The console handler ends the process at once, with none of the C
// runtime's clean-up, so a message printed before the event must already be
// written. Each --crc field reads back the whole 1 GiB output and is stored
// before its line is printed: once the second field's value is in the staged
// output, the first one's line has been printed, and the run is busy with
// the others when the event comes. Those lines would all fit in a buffer.
TEST(ConsoleEvent, CtrlCKeepsTheMessagesPrintedBeforeIt) {
  if (!tool::windowsTool())
    GTEST_SKIP() << "Windows only (StandardOutput.LogHoldsProgressOfABlockedRun covers Linux)";
  constexpr int CONTROL_C_EXIT = 0xC000013A & 0xFF;
  TempDir dir;
  writeFile(dir / "a.ihx", A_IHX);
  std::vector<std::string> args = {"-v", "-b", "40000000", "-o", "out.bin"};
  for (int i = 0; i < 32; ++i) {
    char field[32];
    snprintf(field, sizeof field, "--crc=crc32@%X", 0x3FFFFF00 + 4 * i);
    args.push_back(field);
  }
  args.push_back("a.ihx");
  int log = open((dir / "run.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(log, 0);
  std::set<std::string> listed = names(dir.path());
  Launch how;
  how.out = log;
  pid_t pid = tool::launch(dir.path(), args, {}, how);
  close(log);
  // The image is 01 02 03 and zeros: 7875af4f is zlib's crc32 of its first
  // 0x3fffff00 bytes. The second field covers the first one's value, and the
  // crc32 of bytes that end in their own crc32 is always 2144df1c.
  const std::string printed = "Generating file: out.bin\n"
                              "importing ihx: a.ihx, (0010:0013)\n"
                              "Writing trailing bytes\n"
                              "crc32 at 0x3fffff00 over (0000:3fffff00): 7875af4f\n";
  const std::string second = "\x1c\xdf\x44\x21";
  bool stored = false;
  for (int tries = 0; !stored && tries < 3000; ++tries) {
    for (const std::string &name : names(dir.path()))
      stored = stored ||
               (name.rfind(".out.bin.", 0) == 0 && bytesAt(dir / name, 0x3FFFFF04, 4) == second);
    if (!stored) usleep(10000);
  }
  kill(pid, SIGINT);
  int wstatus = tool::reap(pid);
  ASSERT_TRUE(stored) << "the second field's value was not seen in the staged output";
  EXPECT_EQ(readFile(dir / "run.log").substr(0, printed.size()), printed);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == CONTROL_C_EXIT) << wstatus;
  for (int tries = 0; tries < 500 && names(dir.path()) != listed; ++tries)
    usleep(10000);
  EXPECT_EQ(names(dir.path()), listed);
}

// The output's file system fills up while the image is written: the run
// fails, and the old output, or none, is what is left. Needs a small tmpfs in
// a private mount namespace; the check runs in a child that made one.
TEST(FullFileSystem, LeavesThePreviousOutputOrNone) {
  TempDir dir;
  writeFile(dir / "big.bin", std::string(256 * 1024, 'b'));
  writeFile(dir / "a.ihx", A_IHX);
  mkdir((dir / "fs").c_str(), 0755);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    auto say = [&](const std::string &text) {
      if (write(report[1], text.data(), text.size()) < 0) _exit(2);
    };
    uid_t uid = geteuid();
    gid_t gid = getegid();
    bool root = uid == 0;
    if (unshare(root ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      say(std::string("SKIP no private mount namespace: ") + strerror(errno));
      _exit(0);
    }
    if (!root) {
      writeFile("/proc/self/setgroups", "deny");
      writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
      writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", (dir / "fs").c_str(), "tmpfs", 0, "size=64k") != 0) {
      say(std::string("SKIP cannot mount a small tmpfs: ") + strerror(errno));
      _exit(0);
    }
    for (bool present : {true, false}) {
      std::string where = present ? "over an old output: " : "with no old output: ";
      unlink((dir / "fs/rom.bin").c_str());
      layOldOutput(dir / "fs/rom.bin", present);
      FileState before = stateOf(dir / "fs/rom.bin");
      auto r = run(dir.path(), {"-o", "fs/rom.bin", "a.ihx", "big.bin"});
      if (r.out != "cannot write output file:fs/rom.bin\n") say(where + "printed " + r.out);
      if (r.status != 1) say(where + "status " + std::to_string(r.status));
      if (!(stateOf(dir / "fs/rom.bin") == before)) say(where + "the output changed\n");
      std::set<std::string> left = names(dir / "fs");
      if (left != (present ? std::set<std::string>{"rom.bin"} : std::set<std::string>{}))
        say(where + std::to_string(left.size()) + " files left\n");
    }
    _exit(0);
  }
  close(report[1]);
  std::string text = tool::drain(report[0]);
  close(report[0]);
  int wstatus = tool::reap(child);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  if (text.rfind("SKIP ", 0) == 0) GTEST_SKIP() << text.substr(5);
  EXPECT_EQ(text, "");
}

} // namespace
