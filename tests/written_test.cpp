// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Unit tests of the written offsets a record output is written along: marks
// and an input's coverage at offsets that straddle words and pages come back
// as the runs a plain model of one flag per offset gives, however they
// overlap, and the end is one past the highest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "coverage.h"
#include "written.h"

namespace {

using Runs = std::vector<std::pair<uint64_t, uint64_t>>;

Runs modelRuns(const std::vector<bool> &flags, uint64_t base) {
  Runs runs;
  for (size_t i = 0; i < flags.size(); ++i) {
    if (!flags[i]) continue;
    if (!runs.empty() && runs.back().second == base + i)
      ++runs.back().second;
    else
      runs.push_back({base + i, base + i + 1});
  }
  return runs;
}

Runs writtenRuns(const Written *w) {
  Runs runs;
  WrittenRuns cursor;
  EXPECT_TRUE(writtenRunsBegin(&cursor, w));
  uint64_t start = 0, end = 0, stretch = 0;
  while (writtenRunNext(&cursor, &start, &end, &stretch)) {
    EXPECT_LE(end, stretch);
    runs.push_back({start, end});
  }
  writtenRunsEnd(&cursor);
  return runs;
}

// A small generator, the same on every run.
uint32_t next(uint32_t *state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

TEST(Written, RunsAreTheMarkedOffsets) {
  // Offsets from BASE on, over a few pages of 4,096 and the words inside.
  constexpr uint64_t BASE = 3 * WRITTEN_PAGE_OFFSETS - 700;
  constexpr size_t SPAN = 5 * WRITTEN_PAGE_OFFSETS;
  // The coverage of one input: its flat block and the pages above it, read
  // from LOW on and noted at an offset 64 does not divide.
  auto coverage = static_cast<Coverage *>(calloc(1, sizeof(Coverage)));
  ASSERT_NE(coverage, nullptr);
  coverageBegin(coverage);
  constexpr uint64_t LOW = IMAGE_FLAT_SIZE - 3000;
  constexpr uint64_t HIGH = IMAGE_FLAT_SIZE + 9000;
  constexpr uint64_t AT = BASE + 37;
  for (uint32_t state = 7, i = 0; i < 300; ++i) {
    uint64_t address = LOW - 500 + next(&state) % (HIGH - LOW + 1000);
    coverageMark(coverage, address, 1 + next(&state) % 90);
  }
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Written w = {};
    std::vector<bool> model(SPAN);
    uint32_t state = seed;
    for (int i = 0; i < 200; ++i) {
      uint64_t from = next(&state) % (SPAN - 200);
      uint64_t count = next(&state) % (i % 10 == 0 ? 5000 : 130);
      if (from + count > SPAN) count = SPAN - from;
      ASSERT_TRUE(writtenMark(&w, BASE + from, count));
      for (uint64_t k = from; k < from + count; ++k)
        model[k] = true;
    }
    ASSERT_TRUE(writtenFromCoverage(&w, coverage, LOW, HIGH, AT));
    for (uint64_t a = LOW; a < HIGH; ++a)
      if (coverageCount(coverage, a, a + 1) != 0) model[AT - BASE + a - LOW] = true;
    Runs want = modelRuns(model, BASE);
    EXPECT_EQ(writtenRuns(&w), want);
    EXPECT_EQ(writtenEnd(&w), want.empty() ? 0 : want.back().second);
    writtenFree(&w);
  }
  coverageFree(coverage);
  free(coverage);
}

// Nothing written: no run, and the end is 0.
TEST(Written, NothingWritten) {
  Written w = {};
  EXPECT_TRUE(writtenRuns(&w).empty());
  EXPECT_EQ(writtenEnd(&w), 0u);
  ASSERT_TRUE(writtenMark(&w, 5, 0));
  EXPECT_TRUE(writtenRuns(&w).empty());
  writtenFree(&w);
}

} // namespace
