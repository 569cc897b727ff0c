#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The Corvalith Authors
# Corvalith's benchmark: five workloads and the fill byte's two, each checked against its peers for
# equal output, then measured side by side (hyperfine wall-time medians,
# callgrind instruction counts, peak RSS), strict reading beside the default
# on the 256 inputs, the cost of a substitution record against the number of
# definitions, inputs placed by address beside the same inputs appended, the
# reader's throughput in MB/s of hex text, Intel HEX written from a 64 MiB
# image beside objcopy and srec_cat, and that of --crc's CRCs beside zlib's
# crc32 in memory. Prints every target's figure and whether it is met.
#
# Beside it runs a baseline build of the commit before the reader became one
# reader with strict reading as its observer: the default path's instructions,
# strict reading's time and memory, and the 512 MiB append are measured
# against it. Standard Intel HEX (--format=intel) is measured against the
# classic reader on the same data, and --crop's peak RSS against cat's.
#
# Beside them runs the round's baseline (43549b9 unless BENCH_ROUND names
# another commit), the last commit before the image kept its pages by hash:
# the instructions of W1, W2, W5, and --strict and --map on W2, and the peak
# RSS and allocated disk of two sparse 32-bit images, are measured against it.
#
# Beside them runs the build before every feature came near free (4abebe8
# unless BENCH_NEAR names another commit): --strict, --map, --crc and
# images above 128 KiB are measured against the default run, W1, W2 and W5
# against that build, and each figure is printed beside its own.
#
# The tool's runs write over an existing output, as a makefile's runs do.
# Beside it runs a reference build of the last commit that rewrote the output
# in place, to show what replacing the output whole costs, and the portable
# build (-DCORVALITH_PORTABLE=ON) beside the Linux build on the 512 MiB append
# and the typical job.
#
#   bench/run.sh            build dir and data in bench/out (git-ignored)
#   BENCH_OUT=/tmp/x bench/run.sh
#   BENCH_REF=<commit> bench/run.sh    another reference; BENCH_REF= for none
#   BENCH_BASE=<commit> bench/run.sh   another baseline; BENCH_BASE= for none
#   BENCH_ROUND=<commit> bench/run.sh  another round's baseline; BENCH_ROUND= for none
#   BENCH_KEEP=1 bench/run.sh          keep strict reading's 1.5 GiB of inputs
#   BENCH_PLACE=<commit> bench/run.sh  another build before placement by address
#   BENCH_SUMMARY=<commit> bench/run.sh another build before --summary
#   BENCH_NEAR=<commit> bench/run.sh   another build before the features came near free
#
# Missing tools are installed from Debian with apt-get. The data and outputs
# need about 2.5 GiB of disk in BENCH_OUT, and 4 GiB more while the round's
# baseline writes its 4 GiB image, which is removed after each run; strict
# reading's inputs (1 GiB and 440 MB) are made only when missing and removed
# at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${BENCH_OUT:-$root/bench/out}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# --- tools ------------------------------------------------------------------
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
command -v g++ >/dev/null || need+=(g++)
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v srec_cat >/dev/null || need+=(srecord)
command -v valgrind >/dev/null || need+=(valgrind)
command -v objcopy >/dev/null || need+=(binutils)
command -v python3 >/dev/null || need+=(python3) # to compare maps
[ -x /usr/bin/time ] || need+=(time)
command -v gzip >/dev/null || need+=(gzip) # a CRC-32 to check --crc's against
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -f /usr/include/zlib.h ] || need+=(zlib1g-dev) # crc_bench's reference
if ((${#need[@]})); then
  sudo=()
  [ "$(id -u)" = 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${need[@]}"
fi

# --- build ------------------------------------------------------------------
cmake -S . -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DCORVALITH_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$out/build" -j"$(nproc)" >/dev/null
corv=$out/build/corvalith
gen=$out/build/bench/ihxgen
# The portable build, with every Linux-only call left out as on macOS and the
# BSDs, measured beside the Linux build on the 512 MiB append and the typical
# job.
cmake -S . -B "$out/portable-build" -DCMAKE_BUILD_TYPE=Release -DCORVALITH_PORTABLE=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$out/portable-build" -j"$(nproc)" --target corvalith >/dev/null
port=$out/portable-build/corvalith

# Builds the tool of a commit from its own tree, in $out/NAME-src and
# $out/NAME-build.
buildcommit() { # commit name
  rm -rf "$out/$2-src"
  mkdir -p "$out/$2-src"
  git archive "$1" | tar -x -C "$out/$2-src"
  cmake -S "$out/$2-src" -B "$out/$2-build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$out/$2-build" -j"$(nproc)" --target corvalith >/dev/null
}
# The parent of the commit that added the file FILE, or nothing.
beforeadded() { # file
  local added
  added=$(git log --format=%H --reverse --diff-filter=A -- "$1" 2>/dev/null | sed -n 1p)
  [ -z "$added" ] || echo "$added^"
}
# Builds COMMIT as NAME and sets the variable VAR to its tool, or to nothing
# when COMMIT is not a commit here (named by the setting SETTING); WHAT says
# what the build is.
buildas() { # var commit name what setting
  printf -v "$1" %s ""
  if [ -n "$2" ] && git rev-parse -q --verify "$2^{commit}" >/dev/null; then
    buildcommit "$2" "$3"
    printf -v "$1" %s "$out/$3-build/corvalith"
    echo "== $4: $(git log -1 --format='%h %s' "$2")"
  else
    echo "== no build of $4 ($5='$2' is not a commit here)"
  fi
}
# The reference: the parent of the commit that began staging the output in a
# new file, built from its own tree. That commit is found in the history of
# src/fileio.cpp, which held the byte streams before sys, outfile and
# instream did.
if [ -z "${BENCH_REF+set}" ]; then
  # sed reads git's whole list: with head, git could die of SIGPIPE once the
  # list outgrows one write, and pipefail would end the script.
  BENCH_REF=$(git log --format=%H --reverse -S openUnnamed -- src/fileio.cpp 2>/dev/null | sed -n 1p)
  [ -z "$BENCH_REF" ] || BENCH_REF=$BENCH_REF^
fi
buildas ref "$BENCH_REF" ref reference BENCH_REF

# The baseline: the parent of the commit that added the one Intel HEX reader
# (src/ihx_reader.h): the last commit whose strict reading parsed the text a
# second time, in a copy of the input.
[ -n "${BENCH_BASE+set}" ] || BENCH_BASE=$(beforeadded src/ihx_reader.h)
buildas base "$BENCH_BASE" base baseline BENCH_BASE

# The round's baseline: the commit before the image kept 512-byte pages found
# by hash above a flat block, gave --map and --strict one coverage record,
# and wrote the gaps of a zero fill sparsely.
BENCH_ROUND=${BENCH_ROUND-43549b9}
buildas round "$BENCH_ROUND" round "round's baseline" BENCH_ROUND

# The build before --strict, --map, --crc and images above 128 KiB came near
# the default run's cost.
BENCH_NEAR=${BENCH_NEAR-4abebe8}
buildas near "$BENCH_NEAR" near "the build before near free" BENCH_NEAR

# Files removed when the script ends, however it ends.
cleanup=()
trap 'rm -f "${cleanup[@]}"' EXIT

# The code before inputs could be placed by address: the parent of the commit
# that added the group (src/group.cpp), for the default path's instructions.
[ -n "${BENCH_PLACE+set}" ] || BENCH_PLACE=$(beforeadded src/group.cpp)
buildas before "$BENCH_PLACE" place "the code before placement" BENCH_PLACE

# The code before --summary: the parent of the commit that added the used
# offsets (src/usage.cpp), for the plain runs' instructions and --map's.
[ -n "${BENCH_SUMMARY+set}" ] || BENCH_SUMMARY=$(beforeadded src/usage.cpp)
buildas presummary "$BENCH_SUMMARY" presummary "the code before --summary" BENCH_SUMMARY

# Sets REF to the reference's command line, for hyperfine to measure last so
# that the other commands keep their places; empty without a reference.
REF=()
refcmd() {
  REF=()
  [ -z "$ref" ] || REF=("$ref $*")
}

# --- data -------------------------------------------------------------------
data=$out/data
mkdir -p "$data/many"
cd "$data"
[ -f one.ihx ] || "$gen" 0x10000 1 one.ihx
# The same stretch with every other record left out (the first and the last
# stay), for a fill byte to fill the gaps.
[ -f gaps.ihx ] || awk 'NR == 1 || NR % 2 == 0 || /^:00000001/' one.ihx >gaps.ihx
if [ ! -f many/f255.ihx ]; then
  for i in $(seq 0 255); do "$gen" 0x10000 $((1000 + i)) "$(printf 'many/f%03d.ihx' "$i")"; done
fi
many=(many/f*.ihx)
big=$((512 * 1024 * 1024))
[ "$(stat -c %s big.bin 2>/dev/null || echo 0)" = $big ] || "$gen" $big 2 big.bin
[ -f tiny.bin ] || "$gen" 16 3 tiny.bin
pad=$((0x20000000))
[ -f app.ihx ] || "$gen" 0x6000 4 app.ihx
[ -f tail.bin ] || "$gen" 1024 5 tail.bin
# Substitution records, each a word field named N0000 to N1023 in turn, and
# the same number all named N0000.
for n in 200000 400000; do
  [ -f "subst$n.ihx" ] || awk -v n=$n 'BEGIN {
    for (i = 0; i < n; i++) printf ":02%04X04N%04d\n", (i * 2) % 65536, i % 1024
    print ":00000001FF" }' >"subst$n.ihx"
done
[ -f subst-one.ihx ] || awk 'BEGIN {
  for (i = 0; i < 200000; i++) printf ":02%04X04N0000\n", (i * 2) % 65536
  print ":00000001FF" }' >subst-one.ihx
# W1 and W2 as standard Intel HEX: the same records after an extended linear
# address record of 0.
intel0=':020000040000FA'
[ -f one-intel.ihx ] || { echo "$intel0" && cat one.ihx; } >one-intel.ihx
mkdir -p many-intel
if [ ! -f many-intel/f255.ihx ]; then
  for f in "${many[@]}"; do { echo "$intel0" && cat "$f"; } >"many-intel/${f#many/}"; done
fi
many_intel=(many-intel/f*.ihx)
# A PIC18-style file as gpasm writes one: 32 KiB of program memory at 0, then
# an extended linear address record of 0x30 and 14 configuration bytes at
# 0x300000. pic18-code.bin holds the program memory's bytes.
[ -f pic18-code.bin ] || "$gen" 0x8000 6 pic18-code.bin
if [ ! -f pic18.hex ]; then
  "$gen" 0x8000 6 pic18-code.ihx
  { grep -v '^:00000001' pic18-code.ihx && echo ':020000040030CA' &&
    echo ':0E000000002219FF0081FF000FC00FE00F402B' && echo ':00000001FF'; } >pic18.hex
fi

# --- helpers ----------------------------------------------------------------
failures=0
fail() {
  echo "CHECK FAILED: $*"
  failures=$((failures + 1))
}
same() { cmp -s "$1" "$2" || fail "$1 differs from $2"; }
# Whether the map $2 says what the older map $1 says: the keys that $1 has
# are equal in both, the ones added since are not compared.
sameMap() {
  python3 - "$1" "$2" <<'PY' || fail "$1 and $2 differ in what both say"
import json, sys
def within(old, new):
    if isinstance(old, dict):
        return isinstance(new, dict) and all(k in new and within(v, new[k]) for k, v in old.items())
    if isinstance(old, list):
        return isinstance(new, list) and len(old) == len(new) and all(map(within, old, new))
    return old == new
sys.exit(0 if within(json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))) else 1)
PY
}

# Runs hyperfine on the commands (no shell: each is run as given) and sets
# MEDIANS to their median wall times in seconds, in order.
MEDIANS=()
timeit() {
  local json=$out/hyperfine.json
  hyperfine -N --style basic "$@" --export-json "$json"
  mapfile -t MEDIANS < <(grep -o '"median": *[0-9.e+-]*' "$json" | sed 's/.*: *//')
}

# Instructions of one run under callgrind.
instr() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}

# Median peak RSS in KiB over 21 runs of a command with its standard output
# sent to the first argument; the layout of the address space varies from run
# to run, and with it a few pages.
rss() {
  local to=$1
  shift
  for _ in $(seq 21); do
    /usr/bin/time -f %M -o "$out/rss.txt" "$@" >"$to"
    cat "$out/rss.txt"
  done | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}

# Peak RSS in KiB and wall seconds of one run of a command, its standard
# output sent to the first argument, in PEAK and ELAPSED, and its exit status
# in STATUS: a strict run that finds problems exits 1 once it has read its
# inputs to the end.
PEAK=
ELAPSED=
STATUS=
peak() {
  local to=$1
  shift
  STATUS=0
  /usr/bin/time -f '%M %e' -o "$out/rss.txt" "$@" >"$to" || STATUS=$?
  # time puts a line on the exit status before its figures when it is not 0.
  read -r PEAK ELAPSED < <(tail -1 "$out/rss.txt")
}

# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

calc() { awk "BEGIN {printf \"%.4g\", $1}"; }
le() { awk "BEGIN {exit !($1 <= $2)}"; }

RESULTS=()
target() { # name figure limit unit
  local verdict=missed
  le "$2" "$3" && verdict=met
  RESULTS+=("$(printf '%-44s %12s  (target <= %s%s)  %s' "$1" "$2" "$3" "$4" "$verdict")")
}
# The same for a figure that must be at least its limit.
target_min() { # name figure limit unit
  local verdict=missed
  le "$3" "$2" && verdict=met
  RESULTS+=("$(printf '%-44s %12s  (target >= %s%s)  %s' "$1" "$2" "$3" "$4" "$verdict")")
}
info() { RESULTS+=("$(printf '%-44s %12s  %s' "$1" "$2" "$3")"); }

hexchars() { cat "$@" | wc -c; }
startup=$(: >"$out/empty.ihx" && instr "$corv" "$out/empty.ihx" -o "$out/c.bin")

# --- 1. one 64 KiB image ----------------------------------------------------
echo "== 1. one 64 KiB image: $(hexchars one.ihx) hex characters"
"$corv" one.ihx -o "$out/c.bin"
objcopy -I ihex -O binary one.ihx "$out/o.bin"
srec_cat one.ihx -intel -o "$out/s.bin" -binary
same "$out/c.bin" "$out/o.bin"
same "$out/c.bin" "$out/s.bin"
timeit --warmup 5 "$corv one.ihx -o $out/c.bin" \
  "objcopy -I ihex -O binary one.ihx $out/o.bin" "srec_cat one.ihx -intel -o $out/s.bin -binary" \
  "cat one.ihx"
t1=("${MEDIANS[@]}")
i1=$(instr "$corv" one.ihx -o "$out/c.bin")
io=$(instr objcopy -I ihex -O binary one.ihx "$out/o.bin")
n1=$(hexchars one.ihx)
target "1. wall time / objcopy" "$(calc "${t1[0]} / ${t1[1]}")" 0.4 ""
target "1. instructions (M)" "$(calc "$i1 / 1e6")" 1.5 " M"
info "1. instructions per hex char after start-up" "$(calc "($i1 - $startup) / $n1")" "(objcopy: $(calc "$io / 1e6") M in all)"
info "1. wall ms: corvalith objcopy srec_cat cat" \
  "$(calc "${t1[0]} * 1e3")" "$(calc "${t1[1]} * 1e3") $(calc "${t1[2]} * 1e3") $(calc "${t1[3]} * 1e3")"
if [ -n "$base" ]; then
  "$base" one.ihx -o "$out/b.bin"
  same "$out/b.bin" "$out/c.bin"
  i1b=$(instr "$base" one.ihx -o "$out/b.bin")
  target "1. instructions / baseline's" "$(calc "$i1 / $i1b")" 1.02 ""
  info "1. instructions (M): baseline" "$(calc "$i1b / 1e6")" ""
fi

# --- 1b. a stretch with gaps and a fill byte --------------------------------
echo "== 1b. --fill=FF: a 64 KiB stretch with every other record missing, and the full one"
"$corv" --fill=FF gaps.ihx -o "$out/c.bin"
srec_cat gaps.ihx -intel -fill 0xFF 0 0x10000 -o "$out/s.bin" -binary
same "$out/c.bin" "$out/s.bin"
ig=$(instr "$corv" --fill=FF gaps.ihx -o "$out/c.bin")
ifull=$(instr "$corv" --fill=FF one.ihx -o "$out/c.bin")
target "1b. --fill=FF instructions: gaps / full" "$(calc "$ig / $ifull")" 1 ""
info "1b. instructions (M): gaps, full, full without --fill" "$(calc "$ig / 1e6")" \
  "$(calc "$ifull / 1e6") $(calc "$i1 / 1e6")"

# --- 2. 256 inputs in one run -----------------------------------------------
n2=$(hexchars "${many[@]}")
echo "== 2. ${#many[@]} inputs: $n2 hex characters"
"$corv" -o "$out/c.bin" "${many[@]}"
for f in "${many[@]}"; do objcopy -I ihex -O binary "$f" "$out/o.part" && cat "$out/o.part"; done >"$out/o.bin"
same "$out/c.bin" "$out/o.bin"
loop() { echo "for f in many/f*.ihx; do $1; done"; }
refcmd -o "$out/r.bin" "${many[*]}"
timeit --warmup 1 --runs 5 "$corv -o $out/c.bin ${many[*]}" \
  "bash -c '$(loop "objcopy -I ihex -O binary \$f $out/o.part")'" \
  "bash -c '$(loop "srec_cat \$f -intel -o $out/s.part -binary")'" \
  "bash -c 'cat many/f*.ihx > /dev/null'" "${REF[@]}"
t2=("${MEDIANS[@]}")
i2=$(instr "$corv" -o "$out/c.bin" "${many[@]}")
target "2. wall time / objcopy loop" "$(calc "${t2[0]} / ${t2[1]}")" 0.15 ""
target "2. instructions per hex char" "$(calc "$i2 / $n2")" 8 ""
info "2. wall s: corvalith objcopy srec_cat cat" \
  "$(calc "${t2[0]}")" "$(calc "${t2[1]}") $(calc "${t2[2]}") $(calc "${t2[3]}")"
[ -z "$ref" ] || info "2. wall s: in-place reference" "$(calc "${t2[4]}")" ""
if [ -n "$base" ]; then
  "$base" -o "$out/b.bin" "${many[@]}"
  same "$out/b.bin" "$out/c.bin"
  i2b=$(instr "$base" -o "$out/b.bin" "${many[@]}")
  target "2. instructions / baseline's" "$(calc "$i2 / $i2b")" 1.02 ""
  info "2. instructions per hex char: baseline" "$(calc "$i2b / $n2")" ""
fi

# --- 2s. the same with --strict -------------------------------------------------
echo "== 2s. ${#many[@]} inputs with --strict"
"$corv" --strict -o "$out/s.bin" "${many[@]}" || fail "--strict found problems in the 256 inputs"
same "$out/s.bin" "$out/c.bin"
if [ -n "$base" ]; then
  "$base" --strict -o "$out/bs.bin" "${many[@]}" || fail "the baseline's --strict found problems in the 256 inputs"
  same "$out/bs.bin" "$out/c.bin"
fi
# In pairs: each round times a build's default run and its strict run side by
# side, this build's and then the baseline's; a ratio is the strict median
# over the default median of one round, and the figure is the median ratio of
# five rounds.
r2s=()
r2sb=()
w2s=()
w2sd=()
for _ in 1 2 3 4 5; do
  timeit --warmup 3 --runs 20 "$corv -o $out/c.bin ${many[*]}" "$corv --strict -o $out/s.bin ${many[*]}"
  r2s+=("$(calc "${MEDIANS[1]} / ${MEDIANS[0]}")")
  w2sd+=("${MEDIANS[0]}")
  w2s+=("${MEDIANS[1]}")
  [ -z "$base" ] && continue
  timeit --warmup 3 --runs 20 "$base -o $out/b.bin ${many[*]}" "$base --strict -o $out/bs.bin ${many[*]}"
  r2sb+=("$(calc "${MEDIANS[1]} / ${MEDIANS[0]}")")
done
rm -f "$out/bs.bin"
i2s=$(instr "$corv" --strict -o "$out/s.bin" "${many[@]}")
target "2s. --strict wall time / default" "$(median "${r2s[@]}")" 1.3 ""
target "2s. --strict instructions per hex char" "$(calc "$i2s / $n2")" 12 ""
info "2s. wall s: default --strict" "$(calc "$(median "${w2sd[@]}")")" "$(calc "$(median "${w2s[@]}")")"
info "2s. --strict / default, each round" "${r2s[*]}" ""
if [ -n "$base" ]; then
  i2sb=$(instr "$base" --strict -o "$out/b.bin" "${many[@]}")
  info "2s. baseline: --strict wall time / default" "$(median "${r2sb[@]}")" "(each round: ${r2sb[*]})"
  info "2s. --strict instructions per hex char: baseline" "$(calc "$i2sb / $n2")" \
    "($(calc "$i2s / $i2sb") of the baseline's)"
fi

# --- 3. a 512 MiB raw input -------------------------------------------------
echo "== 3. raw append of $big bytes"
msg=$("$corv" -v big.bin -o "$out/c.bin")
[ "$msg" = "Generating file: $out/c.bin
imported file: big.bin, size=$big
Done." ] || fail "raw append report: $msg"
same "$out/c.bin" big.bin
refcmd big.bin -o "$out/r.bin"
timeit --warmup 2 --runs 10 "$corv big.bin -o $out/c.bin" "sh -c 'cat big.bin > $out/k.bin'" \
  "cp big.bin $out/p.bin" "dd if=big.bin of=$out/d.bin bs=1M status=none" "${REF[@]}"
t3=("${MEDIANS[@]}")
best3=$(printf '%s\n' "${t3[@]:1:3}" | sort -g | head -1)
rm -f "$out/k.bin" "$out/p.bin" "$out/d.bin" "$out/r.bin"
target "3. wall time / best of cat, cp, dd" "$(calc "${t3[0]} / $best3")" 1.05 ""
info "3. wall s: corvalith cat cp dd" "$(calc "${t3[0]}")" "$(calc "${t3[1]}") $(calc "${t3[2]}") $(calc "${t3[3]}")"
[ -z "$ref" ] || info "3. wall s: in-place reference" "$(calc "${t3[4]}")" ""
echo "== 3p. the same, portable build beside the Linux build"
msg=$("$port" -v big.bin -o "$out/pc.bin")
[ "$msg" = "Generating file: $out/pc.bin
imported file: big.bin, size=$big
Done." ] || fail "portable raw append report: $msg"
same "$out/pc.bin" "$out/c.bin"
timeit --warmup 2 --runs 10 "$corv big.bin -o $out/c.bin" "$port big.bin -o $out/pc.bin"
t3p=("${MEDIANS[@]}")
rm -f "$out/pc.bin"
info "3p. portable 512 MiB wall s: linux portable" "$(calc "${t3p[0]}")" "$(calc "${t3p[1]}")"
echo "== 3f. the same into a fresh output, beside dd into a fresh file, and the baseline"
# Each run's output is removed before it, so that every block is allocated
# afresh.
fresh=(--prepare "rm -f $out/c.bin" --prepare "rm -f $out/d.bin")
freshcmds=("$corv big.bin -o $out/c.bin" "dd if=big.bin of=$out/d.bin bs=1M status=none")
if [ -n "$base" ]; then
  fresh+=(--prepare "rm -f $out/b.bin")
  freshcmds+=("$base big.bin -o $out/b.bin")
fi
timeit --warmup 2 --runs 10 "${fresh[@]}" "${freshcmds[@]}"
t3f=("${MEDIANS[@]}")
same "$out/c.bin" big.bin
[ -z "$base" ] || same "$out/b.bin" big.bin
target "3f. fresh output: wall time / dd's" "$(calc "${t3f[0]} / ${t3f[1]}")" 1.05 ""
info "3f. fresh output, wall s: corvalith dd" "$(calc "${t3f[0]}")" "$(calc "${t3f[1]}")"
[ -z "$base" ] || info "3f. baseline: fresh output / dd's" "$(calc "${t3f[2]} / ${t3f[1]}")" \
  "($(calc "${t3f[2]}") s)"
echo "== 3e. the same over an existing output, beside dd and the baseline"
# Every output is there from 3f; dd truncates its own and writes it again.
timeit --warmup 2 --runs 10 "${freshcmds[@]}"
t3e=("${MEDIANS[@]}")
same "$out/c.bin" big.bin
r3e=$(calc "${t3e[0]} / ${t3e[1]}")
if [ -n "$base" ]; then
  r3eb=$(calc "${t3e[2]} / ${t3e[1]}")
  target "3e. existing output: wall time / dd's" "$r3e" "$r3eb" ", the baseline's"
  info "3e. existing output, wall s: corvalith dd" "$(calc "${t3e[0]}")" \
    "$(calc "${t3e[1]}") (baseline: $(calc "${t3e[2]}") s, $r3eb of dd's)"
else
  info "3e. existing output: wall time / dd's" "$r3e" \
    "($(calc "${t3e[0]}") s against $(calc "${t3e[1]}") s)"
fi
rm -f "$out/d.bin" "$out/b.bin"

# --- 4. padding to 0x20000000 bytes -----------------------------------------
echo "== 4. padding a tiny input to $pad bytes"
"$corv" tiny.bin -b 20000000 -o "$out/c.bin"
cp tiny.bin "$out/t.bin" && truncate -s $pad "$out/t.bin"
same "$out/c.bin" "$out/t.bin"
"$corv" tiny.bin -b 20000000 -o /dev/stdout | cmp -s - "$out/t.bin" || fail "padding through a pipe"
msg=$("$corv" tiny.bin -b 100 -o /dev/full) && fail "-o /dev/full succeeded"
[ "$msg" = "cannot write output file:/dev/full" ] || fail "-o /dev/full said: $msg"
timeit --warmup 5 "$corv tiny.bin -b 20000000 -o $out/c.bin" \
  "sh -c 'cp tiny.bin $out/t.bin && truncate -s $pad $out/t.bin'" "truncate -s $pad $out/t.bin"
t4=("${MEDIANS[@]}")
timeit --warmup 2 --runs 10 "sh -c '$corv tiny.bin -b 20000000 -o /dev/stdout | cat > /dev/null'" \
  "sh -c 'dd if=/dev/zero bs=1M count=512 status=none | cat > /dev/null'"
t4p=("${MEDIANS[@]}")
rm -f "$out/t.bin"
target "4. regular file: wall time / cp + truncate" "$(calc "${t4[0]} / ${t4[1]}")" 1 ""
target "4. pipe: wall time / dd from /dev/zero" "$(calc "${t4p[0]} / ${t4p[1]}")" 1.05 ""
info "4. wall ms: corvalith cp+truncate truncate" \
  "$(calc "${t4[0]} * 1e3")" "$(calc "${t4[1]} * 1e3") $(calc "${t4[2]} * 1e3")"
info "4. pipe wall s: corvalith dd" "$(calc "${t4p[0]}")" "$(calc "${t4p[1]}")"

# --- 4b. padding with a fill byte ------------------------------------------
# Not a sparse extension: every byte is written, as dd writes its zeros.
echo "== 4b. padding a tiny input to $pad bytes with --fill=FF, regular file"
"$corv" --fill=FF tiny.bin -b 20000000 -o "$out/f.bin"
{ cat tiny.bin && head -c $((pad - 16)) /dev/zero | tr '\0' '\377'; } | cmp -s - "$out/f.bin" ||
  fail "--fill=FF padding"
timeit --warmup 2 --runs 10 "$corv --fill=FF tiny.bin -b 20000000 -o $out/f.bin" \
  "dd if=/dev/zero of=$out/d.bin bs=1M count=$((pad >> 20)) status=none"
t4f=("${MEDIANS[@]}")
# The same with no earlier file of either name, so both allocate every block.
timeit --warmup 2 --runs 10 --prepare "rm -f $out/f.bin $out/d.bin" \
  "$corv --fill=FF tiny.bin -b 20000000 -o $out/f.bin" \
  "dd if=/dev/zero of=$out/d.bin bs=1M count=$((pad >> 20)) status=none"
t4n=("${MEDIANS[@]}")
rm -f "$out/f.bin" "$out/d.bin"
target "4b. --fill=FF: wall time / dd from /dev/zero" "$(calc "${t4f[0]} / ${t4f[1]}")" 1.05 ""
target "4b. the same into new files" "$(calc "${t4n[0]} / ${t4n[1]}")" 1.05 ""
info "4b. wall s: corvalith --fill=FF, dd" "$(calc "${t4f[0]}")" "$(calc "${t4f[1]}")"
info "4b. new files, wall s: corvalith, dd" "$(calc "${t4n[0]}")" "$(calc "${t4n[1]}")"

# --- 5. the typical job -----------------------------------------------------
echo "== 5. typical job: app.ihx (0x6000 bytes), 1 KiB tail.bin, -b 8000"
job=(app.ihx tail.bin -b 8000 -o "$out/c.bin")
pipeline="objcopy -I ihex -O binary app.ihx $out/o.part && cat $out/o.part tail.bin > $out/o.bin && truncate -s 32768 $out/o.bin"
"$corv" "${job[@]}"
sh -c "$pipeline"
srec_cat '(' app.ihx -intel tail.bin -binary -offset 0x6000 ')' -fill 0x00 0 0x8000 -o "$out/s.bin" -binary
same "$out/c.bin" "$out/o.bin"
same "$out/c.bin" "$out/s.bin"
refcmd app.ihx tail.bin -b 8000 -o "$out/r.bin"
timeit --warmup 5 "$corv ${job[*]}" "sh -c '$pipeline'" \
  "srec_cat '(' app.ihx -intel tail.bin -binary -offset 0x6000 ')' -fill 0x00 0 0x8000 -o $out/s.bin -binary" \
  "${REF[@]}"
t5=("${MEDIANS[@]}")
i5=$(instr "$corv" "${job[@]}")
r5=$(rss /dev/null "$corv" "${job[@]}")
rcat=$(rss "$out/k.bin" cat app.ihx tail.bin)
target "5. wall time / objcopy + cat + truncate" "$(calc "${t5[0]} / ${t5[1]}")" 0.3 ""
target "5. instructions (M)" "$(calc "$i5 / 1e6")" 0.7 " M"
target "5. peak RSS KiB (cat: $rcat)" "$r5" "$rcat" " KiB"
info "5. wall ms: corvalith pipeline srec_cat" \
  "$(calc "${t5[0]} * 1e3")" "$(calc "${t5[1]} * 1e3") $(calc "${t5[2]} * 1e3")"
[ -z "$ref" ] || info "5. wall ms: in-place reference" "$(calc "${t5[3]} * 1e3")" ""
info "5. start-up instructions (empty .ihx)" "$startup" ""
if [ -n "$base" ]; then
  "$base" app.ihx tail.bin -b 8000 -o "$out/b.bin"
  same "$out/b.bin" "$out/c.bin"
  i5b=$(instr "$base" app.ihx tail.bin -b 8000 -o "$out/b.bin")
  target "5. instructions / baseline's" "$(calc "$i5 / $i5b")" 1.02 ""
  # What --crc costs the runs that do not ask for it.
  target "5. without --crc: instructions / baseline's" "$(calc "$i5 / $i5b")" 1.01 ""
  info "5. instructions (M): baseline" "$(calc "$i5b / 1e6")" ""
fi
# The same job with a CRC-32 in its last four bytes, for what one costs.
"$corv" app.ihx tail.bin -b 8000 --crc=crc32@7FFC -o "$out/k.bin"
cmp -s -n 32764 "$out/k.bin" "$out/c.bin" || fail "--crc=crc32@7FFC changed the bytes before its field"
# gzip's trailer begins with the CRC-32 of what it compressed, low byte first.
head -c 32764 "$out/c.bin" | gzip -c | tail -c 8 | head -c 4 | cmp -s - <(tail -c 4 "$out/k.bin") ||
  fail "--crc=crc32@7FFC differs from gzip's CRC-32"
info "5. with --crc=crc32@7FFC: instructions (M)" \
  "$(calc "$(instr "$corv" app.ihx tail.bin -b 8000 --crc=crc32@7FFC -o "$out/k.bin") / 1e6")" ""
info "5. shared libraries loaded" "$(ldd "$corv" | awk '$1 !~ /vdso/ {print $1}' | xargs)" ""
ldd "$corv" | grep -q 'libstdc++\|libgcc_s\|libm\.' && fail "the binary loads more than the C library"
echo "== 5p. the same, portable build beside the Linux build"
portjob=(app.ihx tail.bin -b 8000 -o "$out/pc.bin")
"$port" "${portjob[@]}"
same "$out/pc.bin" "$out/c.bin"
timeit --warmup 5 "$corv ${job[*]}" "$port ${portjob[*]}"
t5p=("${MEDIANS[@]}")
i5p=$(instr "$port" "${portjob[@]}")
rm -f "$out/pc.bin"
info "5p. portable typical job: wall ms, instructions" "$(calc "${t5p[1]} * 1e3")" \
  "$i5p (Linux build: $(calc "${t5p[0]} * 1e3") ms, $i5 instructions)"

# --- 6. what replacing the output whole and line-buffered messages cost -----
# Against the reference, which rewrote the output in place and buffered its
# messages fully: the typical job many times over, for the cost of staging
# and renaming per run, then a verbose 256-input run with its messages sent
# to a file, where line buffering writes each line as it is finished.
if [ -n "$ref" ]; then
  echo "== 6. against the in-place reference"
  refjob=(app.ihx tail.bin -b 8000 -o "$out/r.bin")
  "$ref" "${refjob[@]}"
  same "$out/c.bin" "$out/r.bin"
  timeit --warmup 20 --runs 300 "$corv ${job[*]}" "$ref ${refjob[*]}"
  t6=("${MEDIANS[@]}")
  ir5=$(instr "$ref" "${refjob[@]}")
  info "6. typical job: staging cost per run (ms)" "$(calc "(${t6[0]} - ${t6[1]}) * 1e3")" \
    "($(calc "${t6[0]} * 1e3") against $(calc "${t6[1]} * 1e3") ms in place; $((i5 - ir5)) instructions)"
  verbose() { echo "sh -c '$1 -v -o $out/$2 ${many[*]} > $out/$2.log'"; }
  timeit --warmup 1 --runs 10 "$(verbose "$corv" c.bin)" "$(verbose "$ref" r.bin)"
  t6v=("${MEDIANS[@]}")
  iv=$(instr "$corv" -v -o "$out/c.bin" "${many[@]}")
  irv=$(instr "$ref" -v -o "$out/r.bin" "${many[@]}")
  ir2=$(instr "$ref" -o "$out/r.bin" "${many[@]}")
  info "6. verbose 256 inputs to a log: wall s" "$(calc "${t6v[0]}")" \
    "(in place, fully buffered: $(calc "${t6v[1]}") s; plain 256-input difference $(calc "${t2[0]} - ${t2[4]}") s)"
  info "6. verbose 256 inputs: extra instructions" "$((iv - irv))" \
    "(non-verbose difference $((i2 - ir2)); $(wc -l <"$out/c.bin.log") lines)"
  rm -f "$out/c.bin.log" "$out/r.bin.log"
fi

# --- 7. substitution records against 1024 definitions ----------------------
echo "== 7. 200k and 400k substitution records, 1 and 1024 definitions"
# Every record finds its definition in both cases, so the two differ only in
# the look-up.
defs=()
for i in $(seq 0 1023); do defs+=("-d" "$(printf 'N%04d=%04X' "$i" "$i")"); done
one_def=(-d N0000=0000)
: >"$out/empty.ihx"
# Instructions per record: a run over the records less the same run over an
# empty input, which holds the start-up and the option reading.
per_record() { # input definitions...
  local input=$1
  shift
  local full base
  full=$(instr "$corv" "$@" -o "$out/c.bin" "$input")
  base=$(instr "$corv" "$@" -o "$out/c.bin" "$out/empty.ihx")
  calc "($full - $base) / 200000"
}
p1=$(per_record subst-one.ihx "${one_def[@]}")
p1024=$(per_record subst200000.ihx "${defs[@]}")
timeit --warmup 1 --runs 5 "$corv ${defs[*]} -o $out/c.bin subst200000.ihx" \
  "$corv ${defs[*]} -o $out/c.bin subst400000.ihx"
t7=("${MEDIANS[@]}")
target "7. instructions per record, 1024 / 1 definition" "$(calc "$p1024 / $p1")" 1.2 ""
info "7. instructions per record: 1, 1024 definitions" "$p1" "$p1024"
info "7. wall s, 1024 definitions: 200k, 400k records" "$(calc "${t7[0]}")" "$(calc "${t7[1]}")"

# --- 8. standard Intel HEX -------------------------------------------------
echo "== 8. standard Intel HEX: W1 and W2 after an extended linear address record, and --crop"
"$corv" one.ihx -o "$out/c.bin"
"$corv" --format=intel one-intel.ihx -o "$out/i.bin"
same "$out/i.bin" "$out/c.bin"
"$corv" -o "$out/c.bin" "${many[@]}"
"$corv" --format=intel -o "$out/i.bin" "${many_intel[@]}"
same "$out/i.bin" "$out/c.bin"
# The classic reader's figures are those of 1. and 2., on the same records.
i8=$(instr "$corv" --format=intel one-intel.ihx -o "$out/i.bin")
i8m=$(instr "$corv" --format=intel -o "$out/i.bin" "${many_intel[@]}")
target "8. W1 --format=intel instructions / classic" "$(calc "$i8 / $i1")" 1.1 ""
target "8. W2 --format=intel instructions / classic" "$(calc "$i8m / $i2")" 1.1 ""
info "8. instructions (M), intel: W1, W2" "$(calc "$i8 / 1e6")" \
  "$(calc "$i8m / 1e6") (classic: $(calc "$i1 / 1e6"), $(calc "$i2 / 1e6"))"
# The PIC18-style file: its program memory alone with --crop, and the whole
# stretch (3 MiB, the gap filled with 0x00) as objcopy writes it.
objcopy -I ihex -O binary pic18.hex "$out/o.bin"
"$corv" --format=intel --crop=0-8000 pic18.hex -o "$out/i.bin"
same "$out/i.bin" pic18-code.bin
head -c 32768 "$out/o.bin" | cmp -s - "$out/i.bin" || fail "--crop=0-8000 differs from objcopy's first 0x8000 bytes"
"$corv" --format=intel pic18.hex -o "$out/i.bin"
same "$out/i.bin" "$out/o.bin"
r8=$(rss /dev/null "$corv" --format=intel --crop=0-8000 pic18.hex -o "$out/i.bin")
r8cat=$(rss /dev/null cat pic18.hex)
target "8. PIC18 --crop=0-8000: peak RSS KiB (cat: $r8cat)" "$r8" "$((r8cat + 1024))" " KiB"
rm -f "$out/i.bin"

# --- 8s. S-records ----------------------------------------------------------
# W2's images written as S-records, 16 data bytes per record (S1 records and
# an S9), read with --format=srec, against the Intel HEX reader on the same
# images (8.'s W2 as standard Intel HEX), per hex character.
echo "== 8s. S-records: W2's images, 16 data bytes per record"
mkdir -p "$data/many-srec"
if [ ! -f many-srec/f255.s19 ]; then
  for i in $(seq 0 255); do "$gen" 0x10000 $((1000 + i)) "$(printf 'many-srec/f%03d.s19' "$i")"; done
fi
many_srec=(many-srec/f*.s19)
"$corv" -o "$out/c.bin" "${many[@]}"
"$corv" --format=srec -o "$out/r.bin" "${many_srec[@]}"
same "$out/r.bin" "$out/c.bin"
"$corv" --format=srec -o "$out/r.bin" many-srec/f000.s19
objcopy -I srec -O binary many-srec/f000.s19 "$out/o.bin"
same "$out/r.bin" "$out/o.bin"
i8s=$(instr "$corv" --format=srec -o "$out/r.bin" "${many_srec[@]}")
n8s=$(hexchars "${many_srec[@]}")
n8i=$(hexchars "${many_intel[@]}")
target "8s. W2 --format=srec instructions per char / intel" "$(calc "($i8s / $n8s) / ($i8m / $n8i)")" 1.1 ""
info "8s. instructions per hex char: srec, intel" "$(calc "$i8s / $n8s")" \
  "$(calc "$i8m / $n8i") ($(calc "$i8s / 1e6") M over $n8s characters)"
rm -f "$out/r.bin"

# --- 9. strict reading's memory ---------------------------------------------
# Peak RSS of --strict on a 1 GiB .ihx and on ten million records that
# overwrite the same 16 bytes. A classic .ihx holds 64 KiB, so the 1 GiB file
# is W2's records 24 times over, with one end-of-file record at its end:
# every record after the first 4096 overwrites, and strict reading reports
# each and exits 1, having read the input to its end. The two files are made
# only when missing and removed at the end unless BENCH_KEEP is set. This
# build's figure is the median of 3 runs; the baseline, which keeps a copy of
# the input, runs once.
echo "== 9. --strict's peak RSS: 1 GiB of .ihx, and 10 million overwrites of 16 bytes"
[ -n "${BENCH_KEEP:-}" ] || cleanup+=("$data/strict1g.ihx" "$data/overwrite10m.ihx")
passes=24
size1g=$((passes * ($(hexchars "${many[@]}") - 12 * ${#many[@]}) + 12))
if [ "$(stat -c %s strict1g.ihx 2>/dev/null || echo 0)" != $size1g ]; then
  for _ in $(seq $passes); do grep -hv '^:00000001' "${many[@]}"; done >strict1g.ihx
  echo ':00000001FF' >>strict1g.ihx
fi
# Record i stores 16 bytes of i mod 256, so that each differs from the last.
if [ "$(stat -c %s overwrite10m.ihx 2>/dev/null || echo 0)" != 440000012 ]; then
  awk 'BEGIN {
    for (b = 0; b < 256; b++) {
      s = ":10000000"
      for (k = 0; k < 16; k++) s = s sprintf("%02X", b)
      line[b] = s sprintf("%02X", (256 - (16 + 16 * b) % 256) % 256)
    }
    for (i = 0; i < 10000000; i++) print line[i % 256]
    print ":00000001FF" }' >overwrite10m.ihx
fi
# The problems a strict run reported: those printed and those counted.
problems() { awk '/ more problems$/ {n += $(NF - 2)} / overwrites / {n++} END {print n + 0}' "$1"; }
# The default run keeps the last store of each byte: W2's last input, and
# sixteen bytes of 0x7F (9999999 mod 256).
"$corv" strict1g.ihx -o "$out/c.bin"
objcopy -I ihex -O binary "${many[-1]}" "$out/o.bin"
same "$out/c.bin" "$out/o.bin"
"$corv" overwrite10m.ihx -o "$out/c.bin"
head -c 16 /dev/zero | tr '\0' '\177' | cmp -s - "$out/c.bin" || fail "the 10 million overwrites' image"
for input in strict1g overwrite10m; do
  label="1 GiB .ihx"
  expect=$((passes * ${#many[@]} * 4096 - 4096))
  if [ $input = overwrite10m ]; then
    label="10M overwrites"
    expect=9999999
  fi
  peaks=()
  times=()
  for _ in 1 2 3; do
    peak "$out/strict.log" "$corv" --strict $input.ihx -o "$out/s.bin"
    [ "$STATUS" = 1 ] || fail "--strict $input.ihx exited with $STATUS"
    [ "$(problems "$out/strict.log")" = $expect ] ||
      fail "--strict $input.ihx reported $(problems "$out/strict.log") problems, not $expect"
    peaks+=("$PEAK")
    times+=("$ELAPSED")
  done
  target "9. --strict peak RSS KiB, $label" "$(median "${peaks[@]}")" 65536 " KiB"
  info "9. --strict wall s, $label" "$(median "${times[@]}")" ""
  if [ -n "$base" ]; then
    peak "$out/strict.log" "$base" --strict $input.ihx -o "$out/s.bin"
    [ "$STATUS" = 1 ] || fail "the baseline's --strict $input.ihx exited with $STATUS"
    [ "$(problems "$out/strict.log")" = $expect ] ||
      fail "the baseline's --strict $input.ihx reported $(problems "$out/strict.log") problems, not $expect"
    info "9. baseline: --strict peak RSS KiB, $label" "$PEAK" "($ELAPSED s)"
  fi
done
rm -f "$out/strict.log" "$out/s.bin"

# --- 10. against the round's baseline ----------------------------------------
# The instructions of W1 (one.ihx, 16-byte records), W2, W5, and --strict and
# --map on W2, each beside the round's baseline's on the same run; then two
# images that hold one byte in each of 4096 and 65536 64 KiB segments of the
# 32-bit space, for peak RSS and the output's allocated disk.
if [ -n "$round" ]; then
  echo "== 10. against the round's baseline: instructions"
  "$round" one.ihx -o "$out/b.bin"
  "$corv" one.ihx -o "$out/c.bin"
  same "$out/b.bin" "$out/c.bin"
  "$round" -o "$out/b.bin" "${many[@]}"
  "$corv" -o "$out/c.bin" "${many[@]}"
  same "$out/b.bin" "$out/c.bin"
  "$round" app.ihx tail.bin -b 8000 -o "$out/b.bin"
  "$corv" "${job[@]}"
  same "$out/b.bin" "$out/c.bin"
  # Both maps name the same output, so that they can be compared.
  "$corv" --map="$out/m.json" -o "$out/c.bin" "${many[@]}"
  mv "$out/m.json" "$out/mc.json"
  "$round" --map="$out/m.json" -o "$out/c.bin" "${many[@]}"
  sameMap "$out/m.json" "$out/mc.json"
  "$round" --strict -o "$out/b.bin" "${many[@]}" || fail "the round's --strict found problems in the 256 inputs"
  rm -f "$out/m.json" "$out/mc.json"
  declare -A ri=() rb=()
  ri[W1]=$i1
  rb[W1]=$(instr "$round" one.ihx -o "$out/b.bin")
  ri[W2]=$i2
  rb[W2]=$(instr "$round" -o "$out/b.bin" "${many[@]}")
  ri[W5]=$i5
  rb[W5]=$(instr "$round" app.ihx tail.bin -b 8000 -o "$out/b.bin")
  ri[W2 --strict]=$i2s
  rb[W2 --strict]=$(instr "$round" --strict -o "$out/b.bin" "${many[@]}")
  ri[W2 --map]=$(instr "$corv" --map="$out/m.json" -o "$out/c.bin" "${many[@]}")
  rb[W2 --map]=$(instr "$round" --map="$out/m.json" -o "$out/b.bin" "${many[@]}")
  rm -f "$out/m.json" "$out/b.bin"
  for w in W1 W2 W5 "W2 --strict" "W2 --map"; do
    target "10. $w instructions / round's" "$(calc "${ri[$w]} / ${rb[$w]}")" 1.02 ""
    info "10. $w (M instr.): this, round's" "$(calc "${ri[$w]} / 1e6")" \
      "$(calc "${rb[$w]} / 1e6")"
  done
fi

# Record i, for i from 0 to COUNT - 1, is an extended linear address record of
# i followed by one data byte, i mod 255 + 1, at offset 0x1234: the byte at
# address i * 0x10000 + 0x1234.
sparsehex() { # count file
  awk -v n="$1" 'BEGIN {
    for (i = 0; i < n; i++) {
      hi = int(i / 256); lo = i % 256; d = i % 255 + 1
      printf ":02000004%02X%02X%02X\n", hi, lo, (256 - (6 + hi + lo) % 256) % 256
      printf ":01123400%02X%02X\n", d, (256 - (0x47 + d) % 256) % 256
    }
    print ":00000001FF" }' >"$2"
}
# Checks the byte that record I of such a file stored, and the one before it.
sparsebyte() { # file i
  local at=$(($2 * 0x10000 + 0x1234))
  local got
  got=$(dd if="$1" bs=2 count=1 skip=$((at - 1)) iflag=skip_bytes status=none | od -An -tu1 | xargs)
  [ "$got" = "0 $(($2 % 255 + 1))" ] || fail "$1: bytes $((at - 1)) and $at are '$got'"
}
# Median peak RSS in KiB and wall seconds of RUNS runs of a command that
# writes OUTPUT, in SPARSE_RSS and SPARSE_SECS, and OUTPUT's allocated bytes
# in SPARSE_DISK. Each run writes a new file: OUTPUT is removed before it, and
# is left after the last run.
SPARSE_RSS=
SPARSE_SECS=
SPARSE_DISK=
sparserun() { # runs output command...
  local runs=$1 output=$2
  shift 2
  local peaks=() secs=()
  for _ in $(seq "$runs"); do
    rm -f "$output"
    peak /dev/null "$@"
    [ "$STATUS" = 0 ] || fail "$* exited with $STATUS"
    peaks+=("$PEAK")
    secs+=("$ELAPSED")
  done
  SPARSE_RSS=$(median "${peaks[@]}")
  SPARSE_SECS=$(median "${secs[@]}")
  SPARSE_DISK=$(($(stat -c '%b * %B' "$output")))
}
blocksize=$(stat -f -c %S "$out")
# S4096: 4096 segments, cropped to 256 MiB; S65536: all 65536, cropped to the
# whole 32-bit space, a 4 GiB output of which 256 MiB are its bytes' blocks.
# The round's baseline writes every block of the 4 GiB, so it runs 3 times.
for n in 4096 65536; do
  case $n in
  4096) crop=0-10000000 size=$((0x10000000)) rsslimit=16384 disklimit=$((32 << 20)) ;;
  *) crop=0-FFFFFFFF size=$((0xFFFFFFFF)) rsslimit=65536 disklimit=$((512 << 20)) ;;
  esac
  hex=s$n.hex
  echo "== 10. S$n: one byte in each of $n 64 KiB segments, --crop=$crop"
  [ "$(stat -c %s "$hex" 2>/dev/null || echo 0)" = $((30 * n + 12)) ] || sparsehex $n "$hex"
  cleanup+=("$out/s$n.bin" "$out/s$n-round.bin")
  sparserun 11 "$out/s$n.bin" "$corv" --format=intel --crop=$crop -o "$out/s$n.bin" "$hex"
  [ "$(stat -c %s "$out/s$n.bin")" = $size ] || fail "S$n: the output is not $size bytes"
  for i in 0 $((n / 2 + 7)) $((n - 1)); do sparsebyte "$out/s$n.bin" $i; done
  crss=$SPARSE_RSS
  csecs=$SPARSE_SECS
  cdisk=$SPARSE_DISK
  rcat=$(rss /dev/null cat "$hex")
  if [ $n = 4096 ]; then
    target "10. S$n peak RSS KiB (cat: $rcat)" "$crss" "$((rcat + rsslimit))" " KiB, cat's + $rsslimit"
  else
    target "10. S$n peak RSS KiB (cat: $rcat)" "$crss" "$rsslimit" " KiB"
  fi
  target "10. S$n output's allocated disk (MiB)" "$(calc "$cdisk / 1048576")" $((disklimit >> 20)) \
    " MiB, $blocksize-byte blocks"
  info "10. S$n: bytes on disk, wall s" "$cdisk" "$csecs (apparent size $size)"
  if [ -n "$round" ]; then
    avail=$(df -B1 --output=avail "$out" | tail -1)
    if [ "$avail" -lt $((size + (512 << 20))) ]; then
      fail "S$n: $avail bytes free in $out, too few for the round's $size-byte output"
    else
      runs=11
      [ $n = 4096 ] || runs=3
      sparserun $runs "$out/s$n-round.bin" "$round" --format=intel --crop=$crop -o "$out/s$n-round.bin" "$hex"
      same "$out/s$n.bin" "$out/s$n-round.bin"
      info "10. S$n round's: peak RSS KiB, disk bytes" "$SPARSE_RSS" \
        "$SPARSE_DISK ($SPARSE_SECS s; this build: $crss KiB, $cdisk bytes)"
    fi
  fi
  rm -f "$out/s$n.bin" "$out/s$n-round.bin"
done

# --- 10. inputs placed by address ------------------------------------------
# Two inputs that store 1 MiB each, the second from 0x100000, placed by
# address against appending them (the same bytes), and the same 1 MiB twice;
# 4,096 bytes 64 KiB apart, each after its own 04 record, placed by address;
# and the default path against the code before placement came.
echo "== 11. --place=address: two inputs of 1 MiB, one of 4,096 pages, and the default path"
[ -f place-a.bin ] || "$gen" 0x100000 7 place-a.bin
[ -f place-b.bin ] || "$gen" 0x100000 8 place-b.bin
[ -f place-a.hex ] || objcopy -I binary -O ihex place-a.bin place-a.hex
[ -f place-b.hex ] || objcopy -I binary -O ihex --change-addresses 0x100000 place-b.bin place-b.hex
if [ ! -f place4096.hex ]; then
  awk 'BEGIN {
    for (i = 0; i < 4096; i++) {
      hi = int(i / 256); lo = i % 256
      printf ":02000004%02X%02X%02X\n", hi, lo, (256 - (6 + hi + lo) % 256) % 256
      printf ":01123400%02X%02X\n", lo, (256 - (1 + 0x12 + 0x34 + lo) % 256) % 256
    }
    print ":00000001FF" }' >place4096.hex
fi
"$corv" --format=intel place-a.hex place-b.hex -o "$out/c.bin"
"$corv" --format=intel --place=address place-b.hex place-a.hex -o "$out/p.bin"
srec_cat place-a.hex -intel place-b.hex -intel -o "$out/s.bin" -binary
same "$out/p.bin" "$out/c.bin"
same "$out/p.bin" "$out/s.bin"
"$corv" --format=intel --place=address place-a.hex place-a.hex -o "$out/p.bin"
same "$out/p.bin" place-a.bin
i10a=$(instr "$corv" --format=intel place-a.hex place-b.hex -o "$out/c.bin")
i10p=$(instr "$corv" --format=intel --place=address place-a.hex place-b.hex -o "$out/p.bin")
i10sa=$(instr "$corv" --format=intel place-a.hex place-a.hex -o "$out/c.bin")
i10sp=$(instr "$corv" --format=intel --place=address place-a.hex place-a.hex -o "$out/p.bin")
target "11. two 1 MiB inputs: by address / appended" "$(calc "$i10p / $i10a")" 1.2 ""
info "11. the same 1 MiB twice: by address / appended" "$(calc "$i10sp / $i10sa")" \
  "(M instructions: $(calc "$i10sp / 1e6"), $(calc "$i10sa / 1e6"))"
info "11. M instructions: by address, appended" "$(calc "$i10p / 1e6")" "$(calc "$i10a / 1e6")"
"$corv" --format=intel --crop=0-10000000 place4096.hex -o "$out/c.bin"
"$corv" --format=intel --place=address --crop=0-10000000 place4096.hex -o "$out/p.bin"
same "$out/p.bin" "$out/c.bin"
r10=$(rss /dev/null "$corv" --format=intel --place=address --crop=0-10000000 place4096.hex \
  -o "$out/p.bin")
r10cat=$(rss /dev/null cat place4096.hex)
d10=$(($(stat -c '%b * %B' "$out/p.bin") / 1024))
target "11. 4,096 pages by address: peak RSS KiB (cat: $r10cat)" "$r10" "$((r10cat + 16384))" " KiB"
target "11. 4,096 pages by address: KiB on disk" "$d10" 32768 " KiB"
rm -f "$out/p.bin"
if [ -n "$before" ]; then
  j1=$(instr "$before" one.ihx -o "$out/b.bin")
  j2=$(instr "$before" -o "$out/b.bin" "${many[@]}")
  j5=$(instr "$before" "${job[@]}")
  target "11. W1 instructions / before placement" "$(calc "$i1 / $j1")" 1.01 ""
  target "11. W2 instructions / before placement" "$(calc "$i2 / $j2")" 1.01 ""
  target "11. W5 instructions / before placement" "$(calc "$i5 / $j5")" 1.01 ""
  info "11. instructions, W1 W2 W5: now" "$i1 $i2 $i5" "(before: $j1 $j2 $j5)"
  # --map and --strict keep the coverage too, as a group does.
  m2=$(instr "$corv" --map "$out/c.json" -o "$out/c.bin" "${many[@]}")
  m2b=$(instr "$before" --map "$out/b.json" -o "$out/b.bin" "${many[@]}")
  info "11. W2 --map instructions / before placement" "$(calc "$m2 / $m2b")" ""
  rm -f "$out/c.json" "$out/b.json"
fi

# --- 12. record output -------------------------------------------------------
# A 64 MiB raw image written as Intel HEX, beside objcopy and srec_cat
# writing the same bytes; objcopy reads the records back to the image.
rec=$((64 * 1024 * 1024))
echo "== 12. record output: a $rec-byte image as Intel HEX"
[ "$(stat -c %s rec64.bin 2>/dev/null || echo 0)" = $rec ] || "$gen" $rec 12 rec64.bin
cleanup+=("$out/c.hex" "$out/o.hex" "$out/s.hex" "$out/c.srec")
"$corv" --output-format=intel rec64.bin -o "$out/c.hex"
objcopy -I ihex -O binary "$out/c.hex" "$out/o.bin"
same "$out/o.bin" rec64.bin
srec_cat "$out/c.hex" -intel -o "$out/s.bin" -binary
same "$out/s.bin" rec64.bin
timeit --warmup 2 "$corv --output-format=intel rec64.bin -o $out/c.hex" \
  "objcopy -I binary -O ihex rec64.bin $out/o.hex" "srec_cat rec64.bin -binary -o $out/s.hex -intel"
t12=("${MEDIANS[@]}")
i12=$(instr "$corv" --output-format=intel rec64.bin -o "$out/c.hex")
n12=$(stat -c %s "$out/c.hex")
i12s=$(instr "$corv" --output-format=srec rec64.bin -o "$out/c.srec")
n12s=$(stat -c %s "$out/c.srec")
target "12. intel out: wall time / objcopy's" "$(calc "${t12[0]} / ${t12[1]}")" 0.5 ""
target "12. intel out: instructions per output char" "$(calc "$i12 / $n12")" 2 ""
info "12. wall ms: corvalith objcopy srec_cat" "$(calc "${t12[0]} * 1e3")" \
  "$(calc "${t12[1]} * 1e3") $(calc "${t12[2]} * 1e3")"
info "12. srec out: instructions per output char" "$(calc "$i12s / $n12s")" ""
rm -f "$out/c.hex" "$out/o.hex" "$out/s.hex" "$out/c.srec" "$out/o.bin" "$out/s.bin"
# --- 13. every feature near free --------------------------------------------
# Each feature against the default run on the same inputs, in pairs: each of
# 15 rounds times the default run and the feature's run side by side, a
# ratio is the feature's median over the default's in one round, and the
# figure is the median ratio; instructions from callgrind. The same for the
# build before (BENCH_NEAR), beside. Then the 2 MiB banked image, 32 blocks
# of 64 KiB each after its extended linear address record, as Intel HEX and
# as S2 records, per hex character against the classic reader on W1's 64 KiB
# (both after start-up); --crc=crc32 over 512 MiB; and W1, W2 and W5 against
# the build before, W1 against cat.
echo "== 13. every feature near free"
# Sets PAIRED to the median ratio of the second command's wall time to the
# first's over 15 rounds, and PAIRED_A and PAIRED_B to their median times.
PAIRED=
PAIRED_A=
PAIRED_B=
paired() { # first second
  local ratios=() as=() bs=()
  for _ in $(seq 15); do
    timeit --warmup 1 --runs 3 "$1" "$2" >/dev/null 2>&1
    ratios+=("$(calc "${MEDIANS[1]} / ${MEDIANS[0]}")")
    as+=("${MEDIANS[0]}")
    bs+=("${MEDIANS[1]}")
  done
  PAIRED=$(median "${ratios[@]}")
  PAIRED_A=$(median "${as[@]}")
  PAIRED_B=$(median "${bs[@]}")
}
# The figure of the build before, for the info line beside a target; "-"
# without that build.
beside() { [ -n "$near" ] && echo "$1" || echo -; }
mkdir -p "$data/small"
if [ ! -f small/f255.ihx ]; then
  for i in $(seq 0 255); do "$gen" 0x100 $((3000 + i)) "$(printf 'small/f%03d.ihx' "$i")"; done
fi
small=(small/f*.ihx)
# --strict, --map and both on W2, and --map on the small inputs, for each
# build: wall ratios (paired) and instructions.
declare -A nw=() ni=()
for build in this near; do
  tool=$corv
  if [ $build = near ]; then
    [ -n "$near" ] || continue
    tool=$near
  fi
  ni[$build d]=$(instr "$tool" -o "$out/c.bin" "${many[@]}")
  ni[$build s]=$(instr "$tool" --strict -o "$out/c.bin" "${many[@]}")
  ni[$build m]=$(instr "$tool" --map="$out/m.json" -o "$out/c.bin" "${many[@]}")
  ni[$build sm]=$(instr "$tool" --strict --map="$out/m.json" -o "$out/c.bin" "${many[@]}")
  ni[$build small]=$(instr "$tool" -o "$out/c.bin" "${small[@]}")
  ni[$build small m]=$(instr "$tool" --map="$out/m.json" -o "$out/c.bin" "${small[@]}")
  ni[$build one]=$(instr "$tool" -o "$out/c.bin" "${small[0]}")
  ni[$build one m]=$(instr "$tool" --map="$out/m.json" -o "$out/c.bin" "${small[0]}")
  paired "$tool -o $out/c.bin ${many[*]}" "$tool --strict -o $out/c.bin ${many[*]}"
  nw[$build s]=$PAIRED
  paired "$tool -o $out/c.bin ${many[*]}" "$tool --map=$out/m.json -o $out/c.bin ${many[*]}"
  nw[$build m]=$PAIRED
  paired "$tool -o $out/c.bin ${many[*]}" "$tool --strict --map=$out/m.json -o $out/c.bin ${many[*]}"
  nw[$build sm]=$PAIRED
done
rm -f "$out/m.json"
# Extra instructions of the small inputs with --map, per input: the 256
# inputs' extra less one input's, over the 255 more.
perinput() { calc "((${ni[$1 small m]} - ${ni[$1 small]}) - (${ni[$1 one m]} - ${ni[$1 one]})) / 255"; }
extra() { calc "${ni[$1 $2]} / ${ni[$1 d]} - 1"; }
target "13. W2 --strict wall / default" "${nw[this s]}" 1.15 ""
info "13. W2 --strict wall / default: before" "$(beside "${nw[near s]:-}")" ""
target "13. W2 --strict instructions / default" "$(calc "${ni[this s]} / ${ni[this d]}")" 1.4 ""
info "13. W2 --strict instructions / default: before" \
  "$(beside "$(calc "${ni[near s]:-0} / ${ni[near d]:-1}")")" ""
target "13. W2 --map wall / default" "${nw[this m]}" 1.05 ""
info "13. W2 --map wall / default: before" "$(beside "${nw[near m]:-}")" ""
target "13. W2 --map instructions / default" "$(calc "${ni[this m]} / ${ni[this d]}")" 1.1 ""
info "13. W2 --map instructions / default: before" \
  "$(beside "$(calc "${ni[near m]:-0} / ${ni[near d]:-1}")")" ""
target "13. --map extra instructions per small input" "$(perinput this)" 2000 ""
info "13. --map extra instructions per small input: before" \
  "$(beside "$([ -z "$near" ] || perinput near)")" "(256 inputs of 256 bytes)"
target "13. W2 --strict --map: extra instructions" "$(extra this sm)" \
  "$(calc "$(extra this s) + $(extra this m)")" ", --strict's + --map's"
target "13. W2 --strict --map: extra wall" "$(calc "${nw[this sm]} - 1")" \
  "$(calc "${nw[this s]} + ${nw[this m]} - 2")" ", --strict's + --map's"
info "13. W2 --strict --map: wall, instr / default" "${nw[this sm]}" \
  "$(calc "${ni[this sm]} / ${ni[this d]}") (before: $(beside "${nw[near sm]:-}"), $(beside "$(calc "${ni[near sm]:-0} / ${ni[near d]:-1}")"))"
# The 2 MiB banked image as Intel HEX and as S2 records, against the classic
# reader on W1, per hex character after start-up.
[ -f banked.ihx ] || "$gen" 0x200000 9 banked.ihx
[ -f banked.s28 ] || "$gen" 0x200000 9 banked.s28
[ -f banked.bin ] || "$gen" 0x200000 9 banked.bin
"$corv" --format=intel banked.ihx -o "$out/i.bin"
same "$out/i.bin" banked.bin
"$corv" --format=srec banked.s28 -o "$out/i.bin"
same "$out/i.bin" banked.bin
objcopy -I ihex -O binary banked.ihx "$out/o.bin"
same "$out/o.bin" banked.bin
rm -f "$out/i.bin" "$out/o.bin"
classic=$(calc "($(instr "$corv" one.ihx -o "$out/c.bin") - $startup) / $(hexchars one.ihx)")
[ -z "$near" ] || nearstart=$(instr "$near" "$out/empty.ihx" -o "$out/c.bin")
for f in banked.ihx:intel banked.s28:srec; do
  file=${f%:*} format=${f#*:}
  per=$(calc "($(instr "$corv" --format=$format "$file" -o "$out/c.bin") - $startup) / $(hexchars "$file")")
  target "13. 2 MiB banked $format per char / classic W1's" "$(calc "$per / $classic")" 1.1 ""
  if [ -n "$near" ]; then
    nearclassic=$(calc "($(instr "$near" one.ihx -o "$out/c.bin") - $nearstart) / $(hexchars one.ihx)")
    nearper=$(calc "($(instr "$near" --format=$format "$file" -o "$out/c.bin") - $nearstart) / $(hexchars "$file")")
    info "13. 2 MiB banked $format per char, classic's" "$per" \
      "$classic (before: $nearper, $nearclassic: $(calc "$nearper / $nearclassic"))"
  else
    info "13. 2 MiB banked $format per char, classic's" "$per" "$classic"
  fi
done
# --crc=crc32 over 512 MiB, in its last four bytes, against the same run
# without it; the value is gzip's CRC-32 of the bytes before.
crcat=$(printf '%X' $((big - 4)))
"$corv" big.bin --crc=crc32@$crcat -o "$out/k.bin"
head -c $((big - 4)) big.bin | gzip -c | tail -c 8 | head -c 4 | cmp -s - <(tail -c 4 "$out/k.bin") ||
  fail "--crc=crc32@$crcat over 512 MiB differs from gzip's CRC-32"
paired "$corv big.bin -o $out/c.bin" "$corv big.bin --crc=crc32@$crcat -o $out/k.bin"
target "13. --crc=crc32 over 512 MiB: wall / without" "$PAIRED" 1.15 ""
crcwall="$(calc "$PAIRED_B") s against $(calc "$PAIRED_A") s"
if [ -n "$near" ]; then
  paired "$near big.bin -o $out/c.bin" "$near big.bin --crc=crc32@$crcat -o $out/k.bin"
  info "13. --crc over 512 MiB: wall / without, before" "$PAIRED" "(this build: $crcwall)"
else
  info "13. --crc over 512 MiB: wall s" "$crcwall" ""
fi
rm -f "$out/k.bin"
# W1, W2 and W5 held: instructions against the build before; W1's wall time
# against cat's, both through the shell so that they pay the same to start.
if [ -n "$near" ]; then
  [ -n "${i1:-}" ] || i1=$(instr "$corv" one.ihx -o "$out/c.bin")
  [ -n "${i2:-}" ] || i2=${ni[this d]}
  [ -n "${i5:-}" ] || i5=$(instr "$corv" "${job[@]}")
  n1=$(instr "$near" one.ihx -o "$out/b.bin")
  n5=$(instr "$near" app.ihx tail.bin -b 8000 -o "$out/b.bin")
  target "13. W1 instructions / before" "$(calc "$i1 / $n1")" 1.01 ""
  target "13. W2 instructions / before" "$(calc "$i2 / ${ni[near d]}")" 1.01 ""
  target "13. W5 instructions / before" "$(calc "$i5 / $n5")" 1.01 ""
  info "13. instructions, W1 W2 W5: now" "$i1 $i2 $i5" "(before: $n1 ${ni[near d]} $n5)"
  rm -f "$out/b.bin"
fi
paired "sh -c 'cat one.ihx > $out/k.bin'" "sh -c '$corv one.ihx -o $out/c.bin'"
target "13. W1 wall / cat one.ihx > out" "$PAIRED" 1 ""
info "13. W1 wall ms: corvalith, cat" "$(calc "$PAIRED_B * 1e3")" "$(calc "$PAIRED_A * 1e3")"
rm -f "$out/k.bin"

# --- 14. --summary ------------------------------------------------------------
# --summary on W2 beside --map, which keeps the same coverage and the same
# used offsets, and the runs without either against the code before
# --summary: they must not pay for it.
echo "== 14. --summary: W2 beside --map, and the runs without either"
"$corv" -o "$out/c.bin" "${many[@]}"
"$corv" --summary -o "$out/s14.bin" "${many[@]}" >"$out/summary.txt"
same "$out/s14.bin" "$out/c.bin"
tail -1 "$out/summary.txt" | grep -q '^total        0x1000000 of 0x1000000 used 100% ' ||
  fail "--summary on W2 does not count its 16 MiB used: $(tail -1 "$out/summary.txt")"
s14=$(instr "$corv" --summary -o "$out/s14.bin" "${many[@]}")
m14=$(instr "$corv" --map "$out/c14.json" -o "$out/s14.bin" "${many[@]}")
b14=$(instr "$corv" --summary --map "$out/c14.json" -o "$out/s14.bin" "${many[@]}")
target "14. W2 --summary instructions / --map" "$(calc "$s14 / $m14")" 1 ""
info "14. W2 M instructions: --summary, --map, both" "$(calc "$s14 / 1e6")" \
  "$(calc "$m14 / 1e6") $(calc "$b14 / 1e6")"
if [ -n "$presummary" ]; then
  k1=$(instr "$presummary" one.ihx -o "$out/b.bin")
  k2=$(instr "$presummary" -o "$out/b.bin" "${many[@]}")
  k5=$(instr "$presummary" app.ihx tail.bin -b 8000 -o "$out/b.bin")
  target "14. W1 instructions / before --summary" "$(calc "$i1 / $k1")" 1.01 ""
  target "14. W2 instructions / before --summary" "$(calc "$i2 / $k2")" 1.01 ""
  target "14. W5 instructions / before --summary" "$(calc "$i5 / $k5")" 1.01 ""
  info "14. instructions, W1 W2 W5: now" "$i1 $i2 $i5" "(before: $k1 $k2 $k5)"
  km=$(instr "$presummary" --map "$out/b14.json" -o "$out/b.bin" "${many[@]}")
  info "14. W2 --map instructions / before --summary" "$(calc "$m14 / $km")" \
    "(M: $(calc "$m14 / 1e6"), before $(calc "$km / 1e6"))"
  rm -f "$out/b14.json"
fi
rm -f "$out/s14.bin" "$out/c14.json" "$out/summary.txt"
# --- the reader in memory ---------------------------------------------------
echo "== reader throughput in memory"
"$out/build/bench/reader_bench" --benchmark_format=json --benchmark_out="$out/reader.json" \
  --benchmark_out_format=json >/dev/null
while read -r name rate; do
  info "reader MB/s of hex text, $name" "$(calc "$rate / 1e6")" ""
done < <(awk -F'"' '/"name":/ {n = $4} /"bytes_per_second":/ {
           split($3, v, /[:,]/); gsub(/ /, "", v[2]); print n, v[2] }' "$out/reader.json")

# --- --crc's CRCs in memory -------------------------------------------------
# Over one 512 MiB buffer, beside zlib's crc32 over the same bytes: crc32 at
# least as fast, the 16-bit CRCs at least half as fast. Each CRC also with its
# tables alone, as on a processor without carry-less multiplication.
echo "== --crc's CRCs and sums in memory, beside zlib's crc32"
"$out/build/bench/crc_bench" --benchmark_format=json --benchmark_out="$out/crc.json" \
  --benchmark_out_format=json >/dev/null
declare -A crcrate=()
while read -r name rate; do
  crcrate[$name]=$rate
done < <(awk -F'"' '/"name":/ {n = $4} /"bytes_per_second":/ {
           split($3, v, /[:,]/); gsub(/ /, "", v[2]); print n, v[2] }' "$out/crc.json")
zlibrate=${crcrate[zlib/crc32]:-}
[ -n "$zlibrate" ] || { fail "crc_bench gave no figure for zlib's crc32"; zlibrate=1; }
mbs() { awk "BEGIN {printf \"%.0f\", $1 / 1e6}"; }
info "crc MB/s: zlib crc32" "$(mbs "$zlibrate")" ""
for algo in crc32 crc16-xmodem crc16-ccitt-false crc16-arc crc16-modbus; do
  limit=0.5
  [ "$algo" = crc32 ] && limit=1
  target_min "crc $algo MB/s / zlib crc32's" "$(calc "${crcrate[corvalith/$algo]:-0} / $zlibrate")" \
    "$limit" ""
done
for algo in crc32 crc32-mpeg2 crc16-xmodem crc16-ccitt-false crc16-arc crc16-modbus; do
  tables=${crcrate[tables/$algo]:-0}
  info "crc MB/s: $algo" "$(mbs "${crcrate[corvalith/$algo]:-0}")" \
    "(tables alone: $(mbs "$tables"), $(calc "$tables / $zlibrate") of zlib's)"
done
for algo in sum8 sum8-neg sum16; do
  info "crc MB/s: $algo" "$(mbs "${crcrate[corvalith/$algo]:-0}")" ""
done

# --- summary ----------------------------------------------------------------
echo
echo "== machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
  "kernel $(uname -r), filesystem $(df -T "$out" | awk 'NR == 2 {print $2}')"
printf '%s\n' "${RESULTS[@]}"
missed=$(printf '%s\n' "${RESULTS[@]}" | grep -c ' missed$' || true)
echo "targets missed: $missed, checks failed: $failures"
[ "$missed" = 0 ] && [ "$failures" = 0 ]
