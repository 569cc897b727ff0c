// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Unit tests of the page table's hand-over, which a group placed by address
// uses to take the pages an input stored first: only the pages the receiver
// lacks move, both tables still find every page they hold, and when memory
// runs out neither table changes; and the room made for pages to come.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "pages.h"

namespace {

// A page of the test's tables, marked with its number.
void *make(PageTable *table, uint32_t number) {
  bool fresh;
  auto page = static_cast<uint32_t *>(pageMake(table, number, &fresh));
  if (page != nullptr && fresh) *page = number;
  return page;
}

int allocations = 0; // before the allocator below fails
void *failing(size_t size) {
  return allocations-- > 0 ? malloc(size) : nullptr;
}

TEST(Pages, HandOverMovesWhatTheOtherLacks) {
  PageTable from = pagesOf(sizeof(uint32_t)), to = pagesOf(sizeof(uint32_t));
  // `to` holds the odd pages up to 99; `from` every page up to 199, enough
  // for both to grow.
  for (uint32_t n = 1; n < 100; n += 2)
    make(&to, n);
  void *shared[200] = {};
  for (uint32_t n = 0; n < 200; ++n)
    shared[n] = make(&from, n);
  ASSERT_TRUE(pagesHandOver(&from, &to));
  EXPECT_EQ(from.count, 50u);
  EXPECT_EQ(to.count, 200u);
  for (uint32_t n = 0; n < 200; ++n) {
    bool both = n < 100 && n % 2 == 1;
    auto inFrom = static_cast<uint32_t *>(pageFind(&from, n));
    auto inTo = static_cast<uint32_t *>(pageFind(&to, n));
    ASSERT_NE(inTo, nullptr) << n;
    EXPECT_EQ(*inTo, n);
    // A page both held stays where it was; any other changed tables whole.
    EXPECT_EQ(inFrom, both ? shared[n] : nullptr) << n;
    if (!both) {
      EXPECT_EQ(static_cast<void *>(inTo), shared[n]) << n;
    }
  }
  uint32_t *kept = pagesSorted(&from);
  ASSERT_NE(kept, nullptr);
  for (uint32_t i = 0; i < from.count; ++i)
    EXPECT_EQ(kept[i], 2 * i + 1);
  free(kept);
  pagesFree(&from);
  pagesFree(&to);
}

TEST(Pages, HandOverWithoutMemoryChangesNeither) {
  // Without room to grow the receiver, and then without the giver's new
  // slots.
  for (int room : {0, 2}) {
    SCOPED_TRACE(room);
    PageTable from = pagesOf(sizeof(uint32_t)), to = pagesOf(sizeof(uint32_t));
    for (uint32_t n = 0; n < 40; ++n)
      make(&from, n);
    make(&to, 3);
    allocations = room;
    to.allocate = failing;
    from.allocate = failing;
    EXPECT_FALSE(pagesHandOver(&from, &to));
    EXPECT_EQ(from.count, 40u);
    EXPECT_EQ(to.count, 1u);
    for (uint32_t n = 0; n < 40; ++n)
      EXPECT_NE(pageFind(&from, n), nullptr) << n;
    EXPECT_NE(pageFind(&to, 3), nullptr);
    to.allocate = from.allocate = nullptr;
    pagesFree(&from);
    pagesFree(&to);
  }
}

TEST(Pages, HandOverOfEveryPageLeavesTheGiverReadyForMore) {
  // `to` holds none of the pages: each moves, and `from`, emptied where its
  // slots stand, takes new pages as before.
  PageTable from = pagesOf(sizeof(uint32_t)), to = pagesOf(sizeof(uint32_t));
  make(&to, 1000);
  for (uint32_t n = 0; n < 100; ++n)
    make(&from, n);
  ASSERT_TRUE(pagesHandOver(&from, &to));
  EXPECT_EQ(from.count, 0u);
  EXPECT_EQ(to.count, 101u);
  for (uint32_t n = 0; n < 100; ++n) {
    EXPECT_EQ(pageFind(&from, n), nullptr) << n;
    auto inTo = static_cast<uint32_t *>(pageFind(&to, n));
    ASSERT_NE(inTo, nullptr) << n;
    EXPECT_EQ(*inTo, n);
  }
  for (uint32_t n = 50; n < 60; ++n)
    make(&from, n);
  EXPECT_EQ(from.count, 10u);
  for (uint32_t n = 0; n < 100; ++n)
    EXPECT_EQ(pageFind(&from, n) != nullptr, n >= 50 && n < 60) << n;
  pagesFree(&from);
  pagesFree(&to);
}

TEST(Pages, ReserveMakesRoomAtOnceOrChangesNothing) {
  PageTable table = pagesOf(sizeof(uint32_t));
  make(&table, 7);
  allocations = 0;
  table.allocate = failing;
  EXPECT_FALSE(pagesReserve(&table, 1000));
  EXPECT_TRUE(table.failed);
  EXPECT_EQ(table.count, 1u);
  EXPECT_NE(pageFind(&table, 7), nullptr);
  table.allocate = nullptr;
  table.failed = 0;
  ASSERT_TRUE(pagesReserve(&table, 1000));
  uint32_t capacity = table.capacity;
  EXPECT_GE(capacity, 2 * 1001u);
  // The pages reserved for are made without the slots growing again.
  for (uint32_t n = 100; n < 1100; ++n)
    ASSERT_NE(make(&table, n), nullptr) << n;
  EXPECT_EQ(table.capacity, capacity);
  for (uint32_t n = 100; n < 1100; ++n)
    EXPECT_EQ(*static_cast<uint32_t *>(pageFind(&table, n)), n) << n;
  EXPECT_NE(pageFind(&table, 7), nullptr);
  pagesFree(&table);
}

} // namespace
