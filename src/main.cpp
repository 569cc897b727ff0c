// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// corvalith: builds one flat binary image from Intel HEX and raw inputs.
//
//   corvalith [-v] [-o output] [-d name=value]... [-b size] input...
//
// The system's entry point; the tool itself is toolMain (tool.h). Windows
// enters through wmain instead, in sys_win32.cpp.
#include "tool.h"

int main(int argc, char **argv) {
  return toolMain(argc, argv);
}
