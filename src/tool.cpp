// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "tool.h"

#include <cstdio>
#include <cstdlib>

#include "assemble.h"
#include "options.h"
#include "sys.h"

namespace {

// Messages are the run's only report; if they cannot be written the run
// cannot be trusted to have said what happened.
int statusAfterMessages(int status) {
  if (fflush(stdout) != 0 || ferror(stdout)) return 1;
  return status;
}

} // namespace

int toolMain(int argc, char **argv) {
  if (!standardStreamsOpen()) return 1;
  messagesStart();
  auto options = static_cast<Options *>(calloc(1, sizeof(Options)));
  if (options == nullptr) {
    fputs("out of memory\n", stdout);
    return statusAfterMessages(1);
  }
  OptionsEnd read = readOptions(argc, argv, options);
  RunEnd end = read == OptionsEnd::Run ? assemble(options) : RunEnd::Failed;
  optionsFree(options);
  switch (read) {
  case OptionsEnd::Failed:
    return statusAfterMessages(1);
  case OptionsEnd::Finished:
    return statusAfterMessages(0);
  case OptionsEnd::Run:
    break;
  }
  // Those of a committed run were written before the commit: what is
  // printed after it cannot change the outcome.
  if (end == RunEnd::Committed) {
    fflush(stdout);
    return 0;
  }
  return statusAfterMessages(1);
}
