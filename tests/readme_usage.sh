#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The Corvalith Authors
# Runs the README's example commands as a reader would, from the root of a
# fresh clone, and checks their exit status, and that each runs under
# --strict as it does without it.
#
# The commands are read from README.md, so a new one is tested as soon as it
# is written. Its conventions:
# - every table with a column headed "example" is a table of commands: that
#   cell holds the command as one code span. The Usage table (the first table
#   after the heading "## Usage") is one, and must be found;
# - so is every line of an indented code block that begins with "corvalith "
#   and names a bundled file, "examples/" (not the synopsis, nor a
#   transcript's "$ corvalith" line);
# - a command runs with bash from the root of the checkout; it may use the
#   bundled files under examples/;
# - a command is expected to exit with status 0, unless its table row says
#   "exits with status N": then N;
# - each command runs a second time with --strict added right after
#   "corvalith", from a second copy, and must give the same exit status, the
#   same messages and the same files: every bundled and documented Intel HEX
#   example reads clean. A table row that says "shows a problem on purpose"
#   is not held to this;
# - whatever a command writes must be git-ignored (when git is there to ask).
#
# The commands run in scratch directories holding a copy of examples/, with
# the built tool first on the PATH as corvalith (for the second run, a
# wrapper that adds --strict).
#   readme_usage.sh SOURCE_DIR TOOL
set -euo pipefail
src=$(cd "$1" && pwd)
tool=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvalith-readme.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/strict-bin" "$scratch/root" "$scratch/strict-root"
ln -s "$tool" "$scratch/bin/corvalith"
printf '#!/bin/sh\nexec %q --strict "$@"\n' "$tool" >"$scratch/strict-bin/corvalith"
chmod +x "$scratch/strict-bin/corvalith"
cp -R "$src/examples" "$scratch/root/"
cp -R "$src/examples" "$scratch/strict-root/"
(cd "$scratch/root" && find . -type f | sort) >"$scratch/before"

# Cells of a table row: split at "|", but not at "\|" (a pipe in a cell).
cells() {
  local row=${1//\\|/$'\x01'}
  row=${row#|}
  row=${row%|}
  IFS='|' read -r -a cell <<<"$row"
  cell=("${cell[@]//$'\x01'/|}")
}

# The commands, in README order: each one's text, expected status, whether
# it is held to --strict (1) or shows a problem on purpose (0), and where it
# stands.
commands=()
statuses=()
stricts=()
places=()
failed=0
usage_rows=-1 # rows of the Usage table; -1 until it is found
section=
table=none # none, skip (a table without an example column) or commands
column=
number=0
while IFS= read -r line; do
  number=$((number + 1))
  if [[ $line != '|'* ]]; then
    table=none
    [[ $line == '## '* ]] && section=$line
    if [[ $line =~ ^\ {4}(corvalith\ .*examples/.*)$ ]]; then
      commands+=("${BASH_REMATCH[1]}")
      statuses+=(0)
      stricts+=(1)
      places+=("README.md:$number")
    fi
    continue
  fi
  cells "$line"
  if [[ $table == none ]]; then # the header
    table=skip
    for i in "${!cell[@]}"; do
      [[ ${cell[i]} =~ ^\ *example\ *$ ]] && { table=commands column=$i; }
    done
    if [[ $section == '## Usage' ]] && ((usage_rows < 0)); then
      [[ $table == commands ]] || { echo "README.md: the Usage table has no column \"example\""; exit 1; }
      usage_rows=0
      usage_table=1
    else
      usage_table=0
    fi
    continue
  fi
  [[ $table == commands ]] || continue
  [[ ${cell[0]} =~ ^\ *-+\ *$ ]] && continue # the line under the header
  ((usage_table)) && usage_rows=$((usage_rows + 1))
  if ! [[ ${cell[column]:-} =~ ^\ *\`([^\`]+)\`\ *$ ]]; then
    echo "README.md:$number: not one code span in the example cell of: $line"
    failed=$((failed + 1))
    continue
  fi
  commands+=("${BASH_REMATCH[1]}")
  expected=0
  [[ $line =~ exits\ with\ status\ ([0-9]+) ]] && expected=${BASH_REMATCH[1]}
  statuses+=("$expected")
  [[ $line == *'shows a problem on purpose'* ]] && stricts+=(0) || stricts+=(1)
  places+=("README.md:$number")
done <"$src/README.md"

if ((usage_rows < 5)); then
  echo "README.md: only $((usage_rows < 0 ? 0 : usage_rows)) rows found in the Usage table"
  exit 1
fi

# Runs command $1 from root $2 with the tool of bin $3; its status in $status,
# its output in $4.
run() {
  status=0
  (cd "$scratch/$2" && PATH="$scratch/$3:$PATH" bash -c "$1") >"$4" 2>&1 || status=$?
}

for k in "${!commands[@]}"; do
  command=${commands[k]}
  expected=${statuses[k]}
  run "$command" root bin "$scratch/out"
  if ((status != expected)); then
    echo "FAILED: ${places[k]}: $command: exit status $status, expected $expected; its output:"
    cat "$scratch/out"
    failed=$((failed + 1))
    # The strict copy is kept in step all the same.
    run "$command" strict-root bin "$scratch/strict-out"
    continue
  fi
  if ((!stricts[k])); then
    run "$command" strict-root bin "$scratch/strict-out"
    echo "ok: $command (status $status; shows a problem on purpose, not run with --strict)"
    continue
  fi
  plain=$status
  run "$command" strict-root strict-bin "$scratch/strict-out"
  if ((status != plain)) || ! cmp -s "$scratch/out" "$scratch/strict-out" ||
    ! diff -r "$scratch/root" "$scratch/strict-root" >"$scratch/diff"; then
    echo "FAILED: ${places[k]}: $command: with --strict added, exit status $status (without: $plain)"
    echo "its output without --strict:"
    cat "$scratch/out"
    echo "and with --strict:"
    cat "$scratch/strict-out"
    [[ -s $scratch/diff ]] && { echo "the files differ:"; cat "$scratch/diff"; }
    failed=$((failed + 1))
    # Back in step for the next command.
    rm -rf "$scratch/strict-root"
    cp -R "$scratch/root" "$scratch/strict-root"
    continue
  fi
  echo "ok: $command (status $status, and the same with --strict)"
done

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
echo "${#commands[@]} commands of the README ran as written, $usage_rows of them in the Usage table"
