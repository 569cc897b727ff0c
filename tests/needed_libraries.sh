#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The Corvalith Authors
# The tool loads the C library and nothing else: no C++ runtime, whose
# loading and symbol lookups would cost every run more than its work.
#   needed_libraries.sh TOOL
set -euo pipefail
needed=$(objdump -p "$1" | sed -n 's/^ *NEEDED *//p')
if [[ $needed != libc.so.6 ]]; then
  echo "the tool needs more than libc.so.6:" $needed
  exit 1
fi
echo "needs libc.so.6 only"
