// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Helpers for end-to-end tests: run the built tool in a fresh temporary
// directory and look at what it printed and what it left behind.
#ifndef CORVALITH_TESTS_TOOL_RUN_H
#define CORVALITH_TESTS_TOOL_RUN_H

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef CORVALITH_BIN
#error "CORVALITH_BIN must name the tool under test"
#endif

namespace tool {

struct Result {
  int status = -1; // exit status, or -1 when the tool did not exit normally
  std::string out; // standard output
  std::string err; // standard error, which the tool never uses
};

// The tool under test: the environment variable CORVALITH_TOOL when it is
// set, else the tool of this build. CORVALITH_TOOL=build-windows/corvalith.exe
// with CORVALITH_WRAPPER=wine64 runs every case against the Windows build.
inline std::string toolPath() {
  const char *named = getenv("CORVALITH_TOOL");
  return named != nullptr && *named != '\0' ? named : CORVALITH_BIN;
}

// Whether the tool under test is a Windows program (its name ends in .exe).
// Cases that cannot apply there skip with their reason (SKIP_ON_WINDOWS).
inline bool windowsTool() {
  std::string path = toolPath();
  return path.size() >= 4 && path.compare(path.size() - 4, 4, ".exe") == 0;
}

// The null device's name for the tool under test.
inline std::string nullDevice() {
  return windowsTool() ? "NUL" : "/dev/null";
}

// Words of the environment variable CORVALITH_WRAPPER, run in front of the
// tool: CORVALITH_WRAPPER="valgrind -q --error-exitcode=1" runs every tool
// run under memcheck. Empty when it is unset.
inline std::vector<std::string> wrapper() {
  std::vector<std::string> words;
  const char *text = getenv("CORVALITH_WRAPPER");
  std::string word;
  for (const char *p = text != nullptr ? text : "";; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word += *p;
    }
  }
  return words;
}

// A temporary directory, removed with everything in it when it goes away.
class TempDir {
public:
  TempDir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/corvalith.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
  }
  ~TempDir() { removeTree(path_); }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  static void removeTree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      chmod(path.c_str(), 0700);
      if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d)) {
          std::string name = e->d_name;
          if (name != "." && name != "..") removeTree(path + "/" + name);
        }
        closedir(d);
      }
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }

private:
  std::string path_;
};

inline void writeFile(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot create " + path);
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = fclose(f) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot write " + path);
}

inline std::string drain(int fd) {
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

inline std::string readFile(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  std::string bytes = drain(fd);
  close(fd);
  return bytes;
}

// The lines of `text`, without their line ends.
inline std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    result.push_back(line);
  return result;
}

inline bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Every regular file below `dir` (names relative to it) with its bytes, and
// every symbolic link with its target: compare two snapshots to show that a
// run created, removed or changed nothing.
inline std::map<std::string, std::string> snapshot(const std::string &dir,
                                                   const std::string &prefix = "") {
  std::map<std::string, std::string> files;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return files;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = readlink(path.c_str(), target, sizeof target);
      files[prefix + name] = "-> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      files[prefix + name + "/"] = "";
      for (auto &entry : snapshot(path, prefix + name + "/"))
        files.insert(entry);
    } else if (S_ISREG(st.st_mode)) {
      files[prefix + name] = readFile(path);
    }
  }
  closedir(d);
  return files;
}

// The current environment with `overrides` ("NAME=value" each) put in: an
// entry replaces the variable of the same name or is added.
inline std::vector<std::string> environmentWith(const std::vector<std::string> &overrides) {
  std::vector<std::string> env;
  auto nameOf = [](const std::string &entry) { return entry.substr(0, entry.find('=')); };
  for (char **e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (auto &o : overrides)
      replaced = replaced || nameOf(o) == nameOf(entry);
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

// A standard stream that the tool starts without, as after `>&-`.
constexpr int CLOSED = -2;

// The signals whose default action ends a process and that the tool removes
// its named temporary on (faults excepted).
constexpr int ENDING_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM, SIGUSR1,
                                  SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL};

// strace, which lands a signal or an error on one system call of a run, or
// "" where it is missing or cannot trace here (no ptrace in a container).
inline std::string strace() {
  static const std::string found = [] {
    for (const char *path : {"/usr/bin/strace", "/bin/strace"}) {
      if (access(path, X_OK) != 0) continue;
      std::string probe = std::string(path) + " -qq -o /dev/null true >/dev/null 2>&1";
      if (system(probe.c_str()) == 0) return std::string(path);
    }
    return std::string();
  }();
  return found;
}

// How a tool run's process starts, besides its arguments and environment.
struct Launch {
  int in = -1;                 // standard input; -1 for none (/dev/null), or CLOSED
  int out = -1;                // standard output; -1 for none (/dev/null), or CLOSED
  int err = -1;                // standard error; -1 for /dev/null, or CLOSED
  rlim_t maxFiles = 0;         // nonzero: how many descriptors it may hold open
  rlim_t maxFileSize = 0;      // nonzero: the largest file it may write, in bytes
  bool ignoreFileSize = false; // a write past maxFileSize fails instead of killing
  // When run as root, without the capabilities that let root write any file
  // and read any directory, so that file modes bind it as they bind a user.
  bool asUser = false;
  // Unnamed files (O_TMPFILE) are refused, as some file systems refuse them.
  bool noUnnamedFiles = false;
  bool ignorePipe = false; // the tool starts with SIGPIPE ignored, as under some callers
  // When set, the tool runs under strace with `-e inject=` this: a signal or
  // an error landed on one system call ("unlinkat:signal=SIGINT"). The caller
  // checks that strace() is there and that no wrapper is set.
  const char *inject = nullptr;
  const char *injectAlso = nullptr; // a second inject= beside it, for other calls
};

// The child's part of launch: sets the process up as `how` says. Returns
// false when that cannot be done.
inline bool prepareChild(const Launch &how) {
  if (how.maxFiles != 0) {
    struct rlimit limit = {how.maxFiles, how.maxFiles};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  }
  if (how.maxFileSize != 0) {
    struct rlimit limit = {how.maxFileSize, how.maxFileSize};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  }
  // A signal that dumps core leaves no core file in the run's directory.
  struct rlimit noCore = {0, 0};
  if (setrlimit(RLIMIT_CORE, &noCore) != 0) return false;
  // Whatever the test runner ignores, the tool starts with the defaults.
  for (int sig : ENDING_SIGNALS)
    signal(sig, SIG_DFL);
  if (how.ignoreFileSize) signal(SIGXFSZ, SIG_IGN);
  if (how.ignorePipe) signal(SIGPIPE, SIG_IGN);
  if (how.asUser && geteuid() == 0) {
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
      if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
  }
  if (how.noUnnamedFiles) {
    // openat with O_TMPFILE fails with EOPNOTSUPP. The flags are the third
    // argument; its low 32 bits come first on a little-endian machine.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                                 filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      return false;
  }
  return true;
}

// Starts the tool with `args` in `dir`, with the standard streams `how` gives, in the
// current environment changed by `envOverrides` ("NAME=value" each), and
// returns its process id. A child that cannot be set up exits with 127.
inline pid_t launch(const std::string &dir, const std::vector<std::string> &args,
                    const std::vector<std::string> &envOverrides, const Launch &how) {
  std::vector<char *> argv;
  std::vector<std::string> copies = wrapper();
  if (how.inject != nullptr) {
    copies.push_back(strace());
    for (const char *word : {"-qq", "-o", "/dev/null", "-e"})
      copies.push_back(word);
    copies.push_back(std::string("inject=") + how.inject);
    if (how.injectAlso != nullptr) {
      copies.push_back("-e");
      copies.push_back(std::string("inject=") + how.injectAlso);
    }
  }
  copies.push_back(toolPath());
  copies.insert(copies.end(), args.begin(), args.end());
  for (auto &a : copies)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> overrides = envOverrides;
  // LeakSanitizer stops the process with ptrace to look for leaks at exit,
  // which it cannot do under strace.
  if (how.inject != nullptr) overrides.push_back("ASAN_OPTIONS=detect_leaks=0");
  std::vector<std::string> env = environmentWith(overrides);
  std::vector<char *> envp;
  for (auto &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    if (chdir(dir.c_str()) != 0 || null < 0 || !prepareChild(how)) _exit(127);
    dup2(how.in >= 0 ? how.in : null, 0);
    dup2(how.out >= 0 ? how.out : null, 1);
    dup2(how.err >= 0 ? how.err : null, 2);
    for (int fd : {0, 1, 2})
      if ((fd == 0 ? how.in : fd == 1 ? how.out : how.err) == CLOSED) close(fd);
    // The tool starts with only the three standard descriptors.
    close_range(3, ~0u, 0);
    // The path is searched, for a wrapper named without one.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Starts a process that opens `fifo` for writing, writes `bytes` and exits.
pid_t feed(const std::string &fifo, const std::string &bytes) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(fifo.c_str(), O_WRONLY);
    bool ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    _exit(ok ? 0 : 1);
  }
  return pid;
}

// Waits for `pid`; returns its wait status.
inline int reap(pid_t pid) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return wstatus;
}

// Runs the tool with `args` in `dir` as launch does, and collects what it
// printed and its exit status. Standard output is collected unless `how`
// gives it (a file, or CLOSED).
//
// The tool never writes to standard error, so anything there is a report of
// a sanitizer or of the wrapper (memcheck), whose exit status could pass for
// the tool's own 1. Such a run is shown on the test's standard error and
// given status -1, so that no status expectation can hold for it.
inline Result run(const std::string &dir, const std::vector<std::string> &args,
                  const std::vector<std::string> &envOverrides, Launch how) {
  FILE *errFile = tmpfile();
  int out[2];
  if (errFile == nullptr || pipe(out) != 0) throw std::runtime_error("pipe failed");
  if (how.out == -1) how.out = out[1];
  how.err = fileno(errFile);
  pid_t pid = launch(dir, args, envOverrides, how);
  close(out[1]);
  Result result;
  result.out = drain(out[0]);
  close(out[0]);
  int wstatus = reap(pid);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  rewind(errFile);
  result.err = drain(fileno(errFile));
  fclose(errFile);
  if (!result.err.empty()) {
    fprintf(stderr, "standard error of the tool run in %s:\n%s", dir.c_str(), result.err.c_str());
    result.status = -1;
  }
  return result;
}

inline Result run(const std::string &dir, const std::vector<std::string> &args,
                  const std::vector<std::string> &envOverrides = {}, rlim_t maxFiles = 0) {
  Launch how;
  how.maxFiles = maxFiles;
  return run(dir, args, envOverrides, how);
}

// What a run that must be refused did: it printed `out`, exited with
// `status`, and `unchanged` says whether the directory was left as it was.
struct Refusal {
  std::string out;
  int status;
  bool unchanged;
};

// Runs `-o o.bin` and `args` in `dir`, which holds the case's files, and
// tells what the run did to them.
inline Refusal runRefused(const std::string &dir, const std::vector<std::string> &args) {
  auto before = snapshot(dir);
  std::vector<std::string> all = {"-o", "o.bin"};
  all.insert(all.end(), args.begin(), args.end());
  Result r = run(dir, all);
  return {r.out, r.status, snapshot(dir) == before};
}

// Prints that one case of a table is skipped, and why: the table goes on
// with its other cases, where GTEST_SKIP would end the whole test (and
// ctest would count it skipped on seeing gtest's "[  SKIPPED ]").
inline void skipCase(const std::string &what, const std::string &reason) {
  printf("skipped case \"%s\": %s\n", what.c_str(), reason.c_str());
}

} // namespace tool

// Skips the current test, with `reason`, when the tool under test is the
// Windows build.
#define SKIP_ON_WINDOWS(reason)                                                                    \
  do {                                                                                             \
    if (tool::windowsTool()) GTEST_SKIP() << "not on Windows: " << (reason);                       \
  } while (0)

#endif
