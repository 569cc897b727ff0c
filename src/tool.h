// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The tool as a whole, once the system's entry point has handed over the
// command line as bytes (main.cpp, or wmain in sys_win32.cpp): the messages
// set up, the command line read, the run made, and its outcome turned into
// the exit status.
#ifndef CORVALITH_TOOL_H
#define CORVALITH_TOOL_H

int toolMain(int argc, char **argv);

#endif
