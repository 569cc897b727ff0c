// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Helpers for end-to-end tests: run the built tool in a fresh temporary
// directory and look at what it printed and what it left behind.
#ifndef CORVALITH_TESTS_TOOL_RUN_H
#define CORVALITH_TESTS_TOOL_RUN_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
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

// Runs the tool with `args` in `dir`, with no standard input, in the current
// environment changed by `envOverrides` ("NAME=value" each). A nonzero
// `maxFiles` limits how many descriptors the tool may hold open at once.
//
// The tool never writes to standard error, so anything there is a report of
// a sanitizer or of the wrapper (memcheck), whose exit status could pass for
// the tool's own 1. Such a run is shown on the test's standard error and
// given status -1, so that no status expectation can hold for it.
inline Result run(const std::string &dir, const std::vector<std::string> &args,
                  const std::vector<std::string> &envOverrides = {}, rlim_t maxFiles = 0) {
  FILE *errFile = tmpfile();
  int out[2];
  if (errFile == nullptr || pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::vector<char *> argv;
  std::vector<std::string> copies = wrapper();
  copies.push_back(CORVALITH_BIN);
  copies.insert(copies.end(), args.begin(), args.end());
  for (auto &a : copies)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environmentWith(envOverrides);
  std::vector<char *> envp;
  for (auto &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    if (chdir(dir.c_str()) != 0 || null < 0) _exit(127);
    if (maxFiles != 0) {
      struct rlimit limit = {maxFiles, maxFiles};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
    }
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(fileno(errFile), 2);
    // The tool starts with only the three standard descriptors.
    close_range(3, ~0u, 0);
    // The path is searched, for a wrapper named without one.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  Result result;
  result.out = drain(out[0]);
  close(out[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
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

} // namespace tool

#endif
