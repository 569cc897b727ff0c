// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The tool as a whole, once the system's entry point has handed over the
// command line as bytes: the messages set up, the command line read, the run
// made, and its outcome turned into the exit status. toolMain is declared
// in sys.h, where the system's entry points find it.
#ifndef CORVALITH_TOOL_H
#define CORVALITH_TOOL_H

#include "sys.h"

#endif
