// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Pipes, FIFOs and standard output, end to end: every byte of a streamed
// input arrives, an image written to standard output's own file is not mixed
// with messages, and messages reach a log as they are printed.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tool_run.h"

namespace {

using tool::feed;
using tool::Launch;
using tool::readFile;
using tool::run;
using tool::TempDir;
using tool::writeFile;

// 01 02 03 at 0x0010; the truncated one ends inside its data and prints eof.
const std::string A_IHX = ":0300100001020304F5\n:00000001FF\n";
const std::string TRUNC_IHX = ":0500100001020304";
const std::string TRUNC_IMAGE("\x01\x02\x03\x04\x00", 5);

// Waits up to `seconds` for `pid` to end. Returns its wait status, or -1
// after killing it when it did not end in time.
int reapWithin(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    int wstatus = 0;
    if (waitpid(pid, &wstatus, WNOHANG) == pid) return wstatus;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  tool::reap(pid);
  return -1;
}

// The input check does not open a FIFO: a FIFO that nobody writes to does
// not hold up the refusal of a missing input after it.
TEST(FifoInput, CheckDoesNotOpenIt) {
  SKIP_ON_WINDOWS("Windows has no FIFOs in its file system");
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "p").c_str(), 0600), 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  Launch how;
  how.out = out[1];
  pid_t pid = tool::launch(dir.path(), {"-o", "x.bin", "p", "missing.bin"}, {}, how);
  close(out[1]);
  int wstatus = reapWithin(pid, 30);
  std::string printed = tool::drain(out[0]);
  close(out[0]);
  ASSERT_NE(wstatus, -1) << "the run waited for a writer";
  EXPECT_EQ(WEXITSTATUS(wstatus), 1);
  EXPECT_EQ(printed, "cannot open: missing.bin\n");
  EXPECT_FALSE(tool::exists(dir / "x.bin"));
}

// A FIFO with one writer is opened once, so the whole stream is appended,
// every time, raw or as Intel HEX.
TEST(FifoInput, OneWriterWholeStreamEveryTime) {
  SKIP_ON_WINDOWS("Windows has no FIFOs in its file system");
  TempDir dir;
  const std::string raw = "HELLO" + std::string(70000, 't');
  for (int i = 0; i < 50; ++i) {
    bool ihx = i % 2 == 1;
    std::string name = ihx ? "p.ihx" : "p";
    SCOPED_TRACE(std::to_string(i) + " " + name);
    ASSERT_EQ(mkfifo((dir / name).c_str(), 0600), 0);
    pid_t writer = feed(dir / name, ihx ? A_IHX : raw);
    auto r = run(dir.path(), {"-v", "-o", "fo.bin", name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ihx ? "Generating file: fo.bin\nimporting ihx: p.ihx, (0010:0013)\nDone.\n"
                         : "Generating file: fo.bin\nimported file: p, size=70005\nDone.\n");
    EXPECT_EQ(readFile(dir / "fo.bin"), ihx ? "\x01\x02\x03" : raw);
    int wstatus = tool::reap(writer);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "the writer failed";
    unlink((dir / name).c_str());
  }
}

// /dev/stdin and process substitution are inputs like any other.
TEST(FifoInput, StandardInputAndProcessSubstitution) {
  SKIP_ON_WINDOWS("Windows has no /dev/stdin and no process substitution");
  TempDir dir;
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(write(in[1], "piped", 5), 5);
  close(in[1]);
  Launch how;
  how.in = in[0];
  pid_t pid = tool::launch(dir.path(), {"-o", "in.bin", "/dev/stdin"}, {}, how);
  close(in[0]);
  int wstatus = tool::reap(pid);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  EXPECT_EQ(readFile(dir / "in.bin"), "piped");

  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash for process substitution";
  std::string command;
  for (const std::string &word : tool::wrapper())
    command += word + " ";
  command += tool::toolPath() + " -o sub.bin <(printf substituted)";
  fflush(nullptr);
  pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  wstatus = tool::reap(pid);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  EXPECT_EQ(readFile(dir / "sub.bin"), "substituted");
}

// The output is standard output's own file or pipe, by one of its names:
// the image goes there exactly, at its current position, and every message
// goes to standard error.
TEST(StandardOutput, ImageExactMessagesOnStandardError) {
  // Windows names standard output's file only by its own name (log.bin
  // below), and wine cannot tell the identity of a standard handle it took
  // over from Linux.
  SKIP_ON_WINDOWS("wine cannot tell which file its standard output is");
  struct Case {
    const char *what;
    std::vector<std::string> args; // the output name is appended
    std::string image;
    std::string messages;
  };
  const std::vector<Case> cases = {
      {"verbose",
       {"-v", "a.ihx"},
       "\x01\x02\x03",
       "Generating file: @\nimporting ihx: a.ihx, (0010:0013)\nDone.\n"},
      {"eof without -v", {"t.ihx"}, TRUNC_IMAGE, "eof"},
      {"clean, without -v", {"-b", "8", "a.ihx"}, std::string("\x01\x02\x03\0\0\0\0\0", 8), ""},
  };
  for (bool toFile : {false, true}) {
    for (const char *name : {"/dev/stdout", "/proc/self/fd/1", "log.bin"}) {
      if (!toFile && std::string(name) == "log.bin") continue;
      for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", -o " + name +
                     (toFile ? " into a file" : " into a pipe"));
        TempDir dir;
        writeFile(dir / "a.ihx", A_IHX);
        writeFile(dir / "t.ihx", TRUNC_IHX);
        // A file already holds a line, written through standard output's
        // descriptor: the image follows it.
        int out[2] = {-1, -1};
        if (toFile) {
          out[1] = open((dir / "log.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          ASSERT_EQ(write(out[1], "log\n", 4), 4);
        } else {
          ASSERT_EQ(pipe(out), 0);
        }
        FILE *err = tmpfile();
        Launch how;
        how.out = out[1];
        how.err = fileno(err);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"-o", name});
        pid_t pid = tool::launch(dir.path(), args, {}, how);
        close(out[1]);
        std::string got = toFile ? "" : tool::drain(out[0]);
        if (!toFile) close(out[0]);
        int wstatus = tool::reap(pid);
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
        if (toFile) got = readFile(dir / "log.bin").substr(4);
        EXPECT_EQ(got, c.image);
        rewind(err);
        std::string messages = c.messages;
        if (size_t at = messages.find('@'); at != std::string::npos) messages.replace(at, 1, name);
        EXPECT_EQ(tool::drain(fileno(err)), messages);
        fclose(err);
      }
    }
  }
}

// Messages reach a log as they are printed: a run blocked on a FIFO output
// that nobody reads has its first line in the log, and keeps it when killed.
TEST(StandardOutput, LogHoldsProgressOfABlockedRun) {
  SKIP_ON_WINDOWS("Windows has no FIFOs in its file system to block an output");
  TempDir dir;
  writeFile(dir / "a.ihx", A_IHX);
  ASSERT_EQ(mkfifo((dir / "outp").c_str(), 0600), 0);
  int log = open((dir / "build.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(log, 0);
  Launch how;
  how.out = log;
  pid_t pid = tool::launch(dir.path(), {"-v", "-o", "outp", "a.ihx"}, {}, how);
  close(log);
  const std::string line = "Generating file: outp\n";
  for (int i = 0; i < 3000 && readFile(dir / "build.log") != line; ++i)
    usleep(10000);
  EXPECT_EQ(readFile(dir / "build.log"), line);
  kill(pid, SIGTERM);
  tool::reap(pid);
  EXPECT_EQ(readFile(dir / "build.log"), line);
}

} // namespace
