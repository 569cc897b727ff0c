#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The Corvalith Authors
# Fails when an input's piece of the image has less free room than asked:
# reads the map that corvalith --map wrote, with jq. The free room of a
# piece is its length less the bytes stored in it.
#   check-size.sh MAP MIN_FREE [INPUT]
# MIN_FREE is a count of bytes (decimal, or hexadecimal after 0x); with
# INPUT only that input's pieces are checked. Prints each piece that falls
# short and exits 1, or exits 0 when none does.
set -euo pipefail
if (($# < 2 || $# > 3)); then
  echo "usage: $0 MAP MIN_FREE [INPUT]" >&2
  exit 2
fi
map=$1
min=$(($2))
input=${3-}
short=$(jq -r --argjson min "$min" --arg input "$input" '
  .pieces[]
  | select(.input != null and ($input == "" or .input == $input))
  | select(.length - .stored < $min)
  | "\(.input): \(.length - .stored) bytes free at offset \(.offset), fewer than \($min)"
' "$map")
if [[ -n $short ]]; then
  printf '%s\n' "$short"
  exit 1
fi
