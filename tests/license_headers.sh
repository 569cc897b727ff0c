#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The Corvalith Authors
# Every source file of the checkout, tracked or new and not ignored, starts
# with the licence line and the copyright notice, each in the file's comment
# style, after a #! line where there is one:
#   // SPDX-License-Identifier: Apache-2.0      (C++; "#" for CMake and shell,
#   // Copyright 2026 The Corvalith Authors       ".\"" for man pages)
# Source files: C++ (.cpp .cc .h .hpp), CMake (CMakeLists.txt .cmake), shell scripts
# (.sh .bash, and any file that starts with #! naming sh or bash), man pages
# (.1 to .9). Exits 77 (skipped) outside a git checkout.
#   license_headers.sh SOURCE_DIR
set -euo pipefail
src=$1
if ! command -v git >/dev/null || ! git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  echo "not a git checkout: no file list to check"
  exit 77
fi

checked=0
missing=()
while IFS= read -r -d '' name; do
  file=$src/$name
  [ -f "$file" ] || continue # deleted, not yet committed
  first=$(head -c 200 "$file" | tr -d '\0' | head -n 1)
  case $name in
  *.cpp | *.cc | *.h | *.hpp | CMakeLists.txt | */CMakeLists.txt | *.cmake | *.sh | *.bash | *.[1-9]) ;;
  *) [[ $first =~ ^\#!.*(/|env\ )(ba)?sh( |$) ]] || continue ;;
  esac
  checked=$((checked + 1))
  skip=0
  [[ $first == '#!'* ]] && skip=1
  mapfile -t head < <(head -n $((skip + 2)) "$file" | tail -n 2)
  spdx='^(//|#|\.\\") SPDX-License-Identifier: Apache-2\.0$'
  copyright='^(//|#|\.\\") Copyright [0-9]{4}(-[0-9]{4})? The Corvalith Authors$'
  if ! [[ ${head[0]:-} =~ $spdx && ${head[1]:-} =~ $copyright ]]; then
    missing+=("$name")
  fi
done < <(git -C "$src" ls-files -z --cached --others --exclude-standard)

if ((${#missing[@]})); then
  printf 'no SPDX line and copyright notice at the top of %s\n' "${missing[@]}"
  exit 1
fi
if ((checked < 10)); then
  echo "only $checked source files found in $src"
  exit 1
fi
echo "$checked source files carry the SPDX line and the copyright notice"
