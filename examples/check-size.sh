#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The Corvalith Authors
# Fails when the room after an input in the image is less than asked: reads
# the map that corvalith --map wrote, with awk alone (no jq), in the layout
# the tool writes it. The room after an input is the free run (the map's
# "free") that reaches the end of its last piece: from its last used byte
# to the next used byte of the output, across gaps and padding; 0 when a
# used byte follows the piece.
#   check-size.sh MAP MIN_FREE [INPUT]
# MIN_FREE is a count of bytes (decimal, or hexadecimal after 0x); INPUT is
# the input's name as given on the command line. With INPUT only that input
# is checked, else every input. Prints each input that falls short and exits
# 1, exits 0 when none does, and 2 when the map names no such input.
set -euo pipefail
if (($# < 2 || $# > 3)); then
  echo "usage: $0 MAP MIN_FREE [INPUT]" >&2
  exit 2
fi
map=$1
min=$(($2))
input=${3-}
awk -v min="$min" -v input="$input" '
  BEGIN { count = 0; runs = 0 } # numbers, as subscripts, from the first
  # A key and its value at the start of the line: the map puts each on a
  # line of its own, a piece key at six spaces.
  function value(line) {
    sub(/^ *"[^"]*": /, "", line)
    sub(/,$/, "", line)
    return line
  }
  function text(s) {
    s = substr(s, 2, length(s) - 2)
    gsub(/\\\\/, "\001", s)
    gsub(/\\"/, "\"", s)
    gsub(/\001/, "\\", s)
    return s
  }
  /^  "[a-z]+": / { section = $1; gsub(/[":]/, "", section) }
  section == "pieces" && /^      "offset": / { offset = value($0) + 0 }
  section == "pieces" && /^      "length": / { size = value($0) + 0 }
  section == "pieces" && /^      "input": / { name = text(value($0)) }
  section == "pieces" && /^    }/ {
    if (name != "") {
      if (!(name in end)) names[count++] = name
      end[name] = offset + size
    }
    name = ""
  }
  section == "free" && /^      "offset": / { from[runs] = value($0) + 0 }
  section == "free" && /^      "length": / { span[runs++] = value($0) + 0 }
  END {
    if (input != "" && !(input in end)) {
      printf "%s: no such input in the map\n", input
      exit 2
    }
    short = 0
    for (i = 0; i < count; i++) {
      if (input != "" && names[i] != input) continue
      at = end[names[i]]
      room = 0
      for (r = 0; r < runs; r++)
        if (from[r] <= at && at <= from[r] + span[r]) room = span[r]
      if (room < min) {
        printf "%s: %.0f bytes free after its piece ending at offset %.0f, fewer than %.0f\n", names[i], room, at, min
        short = 1
      }
    }
    exit short
  }
' "$map"
