#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The Corvalith Authors
# Builds the converter's fuzz target with clang in build-fuzz and runs it for
# SECONDS (default 60) on the seed corpus with the record dictionary.
# Exits nonzero on any finding; the input that caused it is left in
# build-fuzz/artifacts/. New inputs the fuzzer keeps go to build-fuzz/corpus,
# never into the committed seeds.
#
#   fuzz/run.sh [SECONDS] [extra libFuzzer flags...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

# The preset fuzz (CMakePresets.json): clang, CORVALITH_FUZZ, no tests.
cmake --preset fuzz -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}" >/dev/null
cmake --build --preset fuzz -j"$(nproc)" >/dev/null

mkdir -p build-fuzz/corpus build-fuzz/artifacts
# The target keeps the converter's messages off stdout itself; stdout goes
# to /dev/null all the same, so nothing the converter prints floods the log.
# libFuzzer reports on stderr.
build-fuzz/fuzz/ihx_fuzz -max_total_time="$seconds" -dict=fuzz/ihx.dict -max_len=4096 \
  -timeout=10 -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ "$@" \
  build-fuzz/corpus fuzz/corpus >/dev/null
