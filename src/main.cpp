// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// corvalith: builds one flat binary image from Intel HEX and raw inputs.
//
//   corvalith [-v] [-o output] [-d name=value]... [-b size] input...
//
// Here the messages are set up, the command line read, the run made, and
// its outcome turned into the exit status.
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <unistd.h>
#endif

#include "assemble.h"
#include "options.h"
#include "sys.h"

namespace {

// Zeroed at start, as static storage is. constinit keeps it in .bss: without
// it the compiler zeroes the 32 KiB of definitions again at start-up, which
// costs instructions and memory the run may never use.
constinit Options options{};

int run(int argc, char **argv) {
  switch (readOptions(argc, argv, &options)) {
  case OptionsEnd::Failed:
    return 1;
  case OptionsEnd::Finished:
    return 0;
  case OptionsEnd::Run:
    break;
  }
  return assemble(&options);
}

// Each message line is written as soon as it is complete, so that a log
// holds the progress of a run that hangs or is killed. Windows' C runtime
// takes _IOLBF for full buffering, and a console event ends the run with
// TerminateProcess, which writes nothing still buffered: there standard
// output has no buffer, and each message is written as it is printed.
void startMessages() {
#ifdef _WIN32
  setvbuf(stdout, nullptr, _IONBF, 0);
#else
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
#endif
}

int finish(int status) {
  // Messages are the run's only report; if they cannot be written the run
  // cannot be trusted to have said what happened. Those of a committed run
  // were written before the commit.
  if ((fflush(stdout) != 0 || ferror(stdout)) && !options.committed) status = 1;
  return status;
}

} // namespace

#ifdef _WIN32
// Windows hands the command line over in UTF-16. The run works on it as
// UTF-8, the bytes a Linux shell passes for the same text, so that names and
// messages come out alike; sys.h turns names back into UTF-16 to open them. Standard output and
// standard error (where the messages go when the image takes standard output) are switched to
// binary mode, so that a message's "\n" is not written as "\r\n".
int wmain(int argc, wchar_t **wargv) {
  if (!standardStreamsOpen()) return 1;
  _setmode(STDOUT_FILENO, _O_BINARY);
  _setmode(STDERR_FILENO, _O_BINARY);
  startMessages();
  auto argv = static_cast<char **>(malloc(sizeof(char *) * static_cast<size_t>(argc + 1)));
  if (argv == nullptr) {
    fputs("out of memory\n", stdout);
    return finish(1);
  }
  for (int i = 0; i < argc; ++i) {
    argv[i] = utf8FromWide(wargv[i]);
    if (argv[i] == nullptr) {
      fputs("out of memory\n", stdout);
      return finish(1);
    }
  }
  argv[argc] = nullptr;
  return finish(run(argc, argv));
}
#else
int main(int argc, char **argv) {
  if (!standardStreamsOpen()) return 1;
  startMessages();
  return finish(run(argc, argv));
}
#endif
