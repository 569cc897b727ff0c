#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The Corvalith Authors
# The bash completion, asked as bash asks it: for each command line (the
# word being completed last, words split as bash splits them, "=" and ":"
# apart), the words offered, in a directory holding a.ihx, b.bin and -x.bin.
#   completion_test.sh COMPLETION_FILE
set -euo pipefail
# shellcheck source=/dev/null
source "$1"
# shellcheck disable=SC2317 # called by the completion function
compopt() { :; } # only callable while bash itself completes
dir=$(mktemp -d "${TMPDIR:-/tmp}/corvalith-completion.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"
touch a.ihx b.bin -- -x.bin

options='-v -o -d -b -h -- --help --version --strict --fill= --at= --format= --place= --origin= --crop= --banks= --crc= --set= --map= --output-format= --record-size= --interleave= --summary'
crcs='crc16-xmodem crc16-ccitt-false crc16-arc crc16-modbus crc32 crc32-mpeg2 sum8 sum8-neg sum16'
failed=0
while IFS='>' read -r line expected; do
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=('') # completing a new, empty word
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _corvalith
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  read -r -a want <<<"$expected"
  expected=$(printf '%s\n' "${want[@]}" | sort | xargs)
  if [[ $got != "$expected" ]]; then
    echo "FAILED: '$line': offered '$got', expected '$expected'"
    failed=$((failed + 1))
  fi
done <<EOF_CASES
corvalith -> $options
corvalith --f> --fill= --format=
corvalith --cr> --crop= --crc=
corvalith --ver> --version
corvalith --m> --map=
corvalith --map > -x.bin a.ihx b.bin
corvalith --map -> -x.bin
corvalith --map = a> a.ihx
corvalith > -x.bin a.ihx b.bin
corvalith a> a.ihx
corvalith -o > -x.bin a.ihx b.bin
corvalith -vo > -x.bin a.ihx b.bin
corvalith -o -> -x.bin
corvalith -d >
corvalith -vb >
corvalith --fill >
corvalith --fill =>
corvalith --at = 1>
corvalith --crop = 0-8000 > -x.bin a.ihx b.bin
corvalith --banks >
corvalith --format => auto ihx intel srec raw
corvalith --format s> srec
corvalith --format i> ihx intel
corvalith --format = intel > -x.bin a.ihx b.bin
corvalith --output-format => binary intel srec
corvalith --output-format i> intel
corvalith --record-size =>
corvalith --interleave =>
corvalith --p> --place=
corvalith --place => append address
corvalith --place a> append address
corvalith --place = ad> address
corvalith --place = address > -x.bin a.ihx b.bin
corvalith --o> --origin= --output-format=
corvalith --origin >
corvalith --origin = 8>
corvalith --crc => $crcs
corvalith --crc crc32> crc32 crc32-mpeg2
corvalith --crc = crc16-m> crc16-modbus
corvalith --crc = crc32@7FFC : a>
corvalith --crc = crc32@7FFC > -x.bin a.ihx b.bin
corvalith --s> --strict --set= --summary
corvalith --set => u8 le16 be16 le32 be32 bytes text:
corvalith --set l> le16 le32
corvalith --set = t> text:
corvalith --set = text : 1>
corvalith --set = le32@17F0 = >
corvalith --set = text : 10@17E0 = @V>
corvalith --set = u8@0 = 1 > -x.bin a.ihx b.bin
corvalith -v -- -> -x.bin
EOF_CASES
exit $((failed > 0))
