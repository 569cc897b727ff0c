#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The Corvalith Authors
# Runs every command of the README's Usage table as a reader would, from the
# root of a fresh clone, and checks its exit status.
#
# The table is read from README.md, so a new row is tested as soon as it is
# written. Its convention:
# - the table is the first one after the heading "## Usage", and has a
#   column headed "example";
# - that cell holds the command as one code span, run with bash from the
#   root of the checkout; it may use the bundled files under examples/;
# - a command is expected to exit with status 0, unless its row says
#   "exits with status N": then N;
# - whatever a command writes must be git-ignored (when git is there to ask).
#
# The commands run in a scratch directory holding a copy of examples/, with
# the built tool first on the PATH as corvalith.
#   readme_usage.sh SOURCE_DIR TOOL
set -euo pipefail
src=$(cd "$1" && pwd)
tool=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvalith-readme.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/root"
ln -s "$tool" "$scratch/bin/corvalith"
cp -R "$src/examples" "$scratch/root/"
(cd "$scratch/root" && find . -type f | sort) >"$scratch/before"

# Cells of a table row: split at "|", but not at "\|" (a pipe in a cell).
cells() {
  local row=${1//\\|/$'\x01'}
  row=${row#|}
  row=${row%|}
  IFS='|' read -r -a cell <<<"$row"
  cell=("${cell[@]//$'\x01'/|}")
}

rows=0
failed=0
column=
in_usage=0
while IFS= read -r line; do
  if [[ $line == '## '* ]]; then
    ((in_usage)) && [[ -n $column ]] && break
    [[ $line == '## Usage' ]] && in_usage=1 || in_usage=0
    continue
  fi
  ((in_usage)) || continue
  if [[ $line != '|'* ]]; then
    [[ -n $column ]] && break # the end of the table
    continue
  fi
  cells "$line"
  if [[ -z $column ]]; then
    for i in "${!cell[@]}"; do
      [[ ${cell[i]} =~ ^\ *example\ *$ ]] && column=$i
    done
    [[ -n $column ]] || { echo "README.md: the Usage table has no column \"example\""; exit 1; }
    continue
  fi
  [[ ${cell[0]} =~ ^\ *-+\ *$ ]] && continue # the line under the header
  rows=$((rows + 1))
  if ! [[ ${cell[column]:-} =~ ^\ *\`([^\`]+)\`\ *$ ]]; then
    echo "README.md: not one code span in the example cell of: $line"
    failed=$((failed + 1))
    continue
  fi
  command=${BASH_REMATCH[1]}
  expected=0
  [[ $line =~ exits\ with\ status\ ([0-9]+) ]] && expected=${BASH_REMATCH[1]}
  status=0
  (cd "$scratch/root" && PATH="$scratch/bin:$PATH" bash -c "$command") >"$scratch/out" 2>&1 || status=$?
  if ((status != expected)); then
    echo "FAILED: $command: exit status $status, expected $expected; its output:"
    cat "$scratch/out"
    failed=$((failed + 1))
  else
    echo "ok: $command (status $status)"
  fi
done <"$src/README.md"

if ((rows < 5)); then
  echo "README.md: only $rows rows found in the Usage table"
  exit 1
fi

# What the commands wrote must not show up as new files in a checkout.
(cd "$scratch/root" && find . -type f | sort) >"$scratch/after"
if command -v git >/dev/null && git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  while IFS= read -r made; do
    made=${made#./}
    if ! git -C "$src" check-ignore -q --no-index -- "$made"; then
      echo "FAILED: the examples leave $made in the checkout, and it is not git-ignored"
      failed=$((failed + 1))
    fi
  done < <(comm -13 "$scratch/before" "$scratch/after")
else
  echo "not a git checkout: the outputs' being ignored is not checked"
fi

((failed == 0)) || exit 1
echo "$rows commands of the Usage table ran as written"
