// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Merging and the pieces both go a word of stored bits at a time, 64
// addresses, so that a dense image costs a few instructions per word rather
// than per byte; where a member is the first to store in a page, its page of
// bytes changes hands rather than being copied.
#include "group.h"
#include "usage.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "placement.h"
#include "writers/emit.h"

namespace {

constexpr uint64_t ALL = ~uint64_t{0};
constexpr size_t PAGE_WORDS = PAGE_ADDRESSES / 64;

// The bits of the addresses [from, to) among the 64 from `base`.
uint64_t windowBits(uint64_t base, uint64_t from, uint64_t to) {
  uint64_t bits = ALL;
  if (from > base) bits = from - base >= 64 ? 0 : bits << (from - base);
  if (to < base + 64) bits &= to <= base ? 0 : ALL >> (64 - (to - base));
  return bits;
}

// One member being merged.
struct Merging {
  Group *group;
  uint8_t member;
  const char *name;
};

// How merging went.
enum class MergeEnd : uint8_t { Merged, Differs, OutOfMemory };

// Copies the bytes `bits` says from `bytes` to `to`, the 64 from one
// address on, and notes their owner where `owner` is kept.
void copyStored(uint64_t bits, uint8_t *to, const uint8_t *bytes, uint8_t *owner, uint8_t member) {
  if (bits == ALL) {
    memcpy(to, bytes, 64);
    if (owner != nullptr) memset(owner, member, 64);
    return;
  }
  while (bits != 0) {
    int k = std::countr_zero(bits);
    int n = std::countr_one(bits >> k); // below 64: not every bit is set
    memcpy(to + k, bytes + k, static_cast<size_t>(n));
    if (owner != nullptr) memset(owner + k, member, static_cast<size_t>(n));
    bits &= ~(((uint64_t{1} << n) - 1) << k);
  }
}

// Merges the member's bytes into a page where an earlier member stored:
// `bits` says which of the page's addresses it stored, `bytes` holds them,
// `to` is the group's. Each address both stored must hold the same byte.
MergeEnd mergeShared(Merging *m, OwnerPage *page, uint64_t base, const uint64_t *bits,
                     const uint8_t *bytes, uint8_t *to) {
  Group *g = m->group;
  for (size_t w = 0; w < PAGE_WORDS; ++w) {
    uint64_t both = bits[w] & page->stored[w];
    const uint8_t *from = bytes + 64 * w;
    uint8_t *into = to + 64 * w;
    if (both == 0 || (both == ALL && memcmp(into, from, 64) == 0)) continue;
    for (uint64_t left = both; left != 0; left &= left - 1) {
      size_t k = static_cast<size_t>(std::countr_zero(left));
      if (into[k] == from[k]) continue;
      uint8_t owner = page->owner != nullptr ? page->owner[64 * w + k] : page->sole;
      printf("input %s stores 0x%02x at 0x%x, where %s stored 0x%02x\n", m->name, from[k],
             static_cast<unsigned>(base + 64 * w + k), g->members[owner].name, into[k]);
      return MergeEnd::Differs;
    }
  }
  uint64_t adds = 0;
  for (size_t w = 0; w < PAGE_WORDS; ++w)
    adds |= bits[w] & ~page->stored[w];
  if (adds == 0) return MergeEnd::Merged;
  if (page->owner == nullptr && page->sole != m->member) {
    // A second member stores in the page: from now on each address keeps
    // its owner.
    page->owner = static_cast<uint8_t *>(malloc(PAGE_ADDRESSES));
    if (page->owner == nullptr) return MergeEnd::OutOfMemory;
    memset(page->owner, page->sole, PAGE_ADDRESSES);
  }
  for (size_t w = 0; w < PAGE_WORDS; ++w) {
    uint64_t added = bits[w] & ~page->stored[w];
    uint8_t *owner = page->owner != nullptr ? page->owner + 64 * w : nullptr;
    if (added != 0) copyStored(added, to + 64 * w, bytes + 64 * w, owner, m->member);
    page->stored[w] |= bits[w];
  }
  return MergeEnd::Merged;
}

// Merges the member's page of addresses from `base`: `bits` says which it
// stored (within its stretch or window), `bytes` holds them. `ownPage` says
// that `bytes` is a page of the member's image, which the group takes over
// whole when no earlier member stored in it.
MergeEnd mergePage(Merging *m, uint64_t base, const uint64_t *bits, const uint8_t *bytes,
                   bool ownPage) {
  Group *g = m->group;
  bool fresh;
  auto page = static_cast<OwnerPage *>(
      pageMake(&g->owners, static_cast<uint32_t>(base >> PAGE_BITS), &fresh));
  if (page == nullptr) return MergeEnd::OutOfMemory;
  uint32_t room;
  if (fresh) {
    memcpy(page->stored.data(), bits, sizeof page->stored);
    page->owner = nullptr;
    page->sole = m->member;
    if (ownPage) return MergeEnd::Merged;
    uint8_t *to = imageSpan(&g->image, base, &room);
    if (to == nullptr) return MergeEnd::OutOfMemory;
    for (size_t w = 0; w < PAGE_WORDS; ++w)
      if (bits[w] != 0) copyStored(bits[w], to + 64 * w, bytes + 64 * w, nullptr, 0);
    return MergeEnd::Merged;
  }
  uint8_t *to = imageSpan(&g->image, base, &room);
  if (to == nullptr) return MergeEnd::OutOfMemory;
  return mergeShared(m, page, base, bits, bytes, to);
}

// Merges what the member stored in [from, to): the flat block, then the
// pages above it, in address order.
MergeEnd mergeStored(Merging *m, const Image *image, const Coverage *coverage, uint64_t from,
                     uint64_t to) {
  MergeEnd end = MergeEnd::Merged;
  uint64_t bits[PAGE_WORDS];
  uint64_t flatStop = to < IMAGE_FLAT_SIZE ? to : IMAGE_FLAT_SIZE;
  for (uint64_t base = from & ~uint64_t{PAGE_ADDRESSES - 1};
       base < flatStop && end == MergeEnd::Merged; base += PAGE_ADDRESSES) {
    uint64_t any = 0;
    for (size_t w = 0; w < PAGE_WORDS; ++w) {
      uint64_t at = base + 64 * w;
      bits[w] = coverage->stored[static_cast<size_t>(at / 64)] & windowBits(at, from, to);
      any |= bits[w];
    }
    if (any != 0) end = mergePage(m, base, bits, image->flat.data() + base, false);
  }
  const PageTable *pages = &coverage->pages;
  if (end != MergeEnd::Merged || to <= IMAGE_FLAT_SIZE || pages->count == 0) return end;
  uint32_t *numbers = pagesSorted(pages);
  if (numbers == nullptr) return MergeEnd::OutOfMemory;
  for (uint32_t i = 0; i < pages->count && end == MergeEnd::Merged; ++i) {
    uint64_t base = uint64_t{numbers[i]} << PAGE_BITS;
    if (base + PAGE_ADDRESSES <= from) continue;
    if (base >= to) break;
    auto stored = static_cast<const StoredPage *>(pageFind(pages, numbers[i]));
    // Without its page of bytes, memory ran out as the input was read, and
    // the run fails already.
    const uint8_t *bytes = imagePage(image, base);
    if (bytes == nullptr) continue;
    uint64_t any = 0;
    if (from <= base && base + PAGE_ADDRESSES <= to) {
      // The usual page, wholly inside: its bits as they stand.
      for (size_t w = 0; w < PAGE_WORDS; ++w) {
        bits[w] = stored->stored[w];
        any |= bits[w];
      }
    } else {
      for (size_t w = 0; w < PAGE_WORDS; ++w) {
        bits[w] = stored->stored[w] & windowBits(base + 64 * w, from, to);
        any |= bits[w];
      }
    }
    if (any != 0) end = mergePage(m, base, bits, bytes, true);
  }
  free(numbers);
  return end;
}

// The pieces as they are found, a run of addresses at a time.
struct PieceRun {
  const Group *group;
  Pieces *pieces;
  int64_t offset; // of the group's lowest address
  Piece piece;    // the piece being gathered, none while its length is 0
  int32_t owner;  // its member, or -1 for a gap
  bool ok;
};

void endPiece(PieceRun *r) {
  if (r->piece.length > 0 && !piecesAdd(r->pieces, r->piece)) r->ok = false;
  r->piece.length = 0;
}

// The `length` addresses from `address` belong to member `owner` (-1: to
// none), which stored `stored` of them, and begin a piece.
[[gnu::noinline]] void beginPiece(PieceRun *r, int32_t owner, uint64_t address, uint64_t length,
                                  uint64_t stored) {
  Piece &p = r->piece;
  endPiece(r);
  p = Piece{};
  p.offset = r->offset + static_cast<int64_t>(address - r->group->low);
  p.length = static_cast<int64_t>(length);
  p.kind = PieceKind::Gap;
  r->owner = owner;
  if (owner < 0) return;
  const GroupMember &m = r->group->members[static_cast<size_t>(owner)];
  p.kind = m.kind;
  p.input = m.name;
  p.byAddress = 1;
  p.address = p.low = address;
  p.high = address + length;
  p.stored = static_cast<int64_t>(stored);
  p.subsFirst = m.subsFirst;
  p.subsCount = m.subsCount;
  p.bankSize = m.bankSize;
}

// The `length` addresses from `address` belong to member `owner` (-1: to
// none), which stored `stored` of them: usually the piece in hand goes on.
[[gnu::always_inline]] inline void addRun(PieceRun *r, int32_t owner, uint64_t address,
                                          uint64_t length, uint64_t stored) {
  Piece &p = r->piece;
  if (p.length > 0 && r->owner == owner) {
    p.length += static_cast<int64_t>(length);
    p.high = address + length;
    p.stored += static_cast<int64_t>(stored);
    return;
  }
  beginPiece(r, owner, address, length, stored);
}

// The first member whose stretch or window holds `address`, or -1 for none,
// and in `*end` where that changes, at most at `limit`: where that member's
// ends, or where an earlier member's begins.
int32_t windowOwner(const Group *g, uint64_t address, uint64_t limit, uint64_t *end) {
  int32_t owner = -1;
  for (uint32_t i = 0; i < g->count && owner < 0; ++i)
    if (g->members[i].from <= address && address < g->members[i].to)
      owner = static_cast<int32_t>(i);
  uint64_t stop = limit;
  if (owner >= 0 && g->members[static_cast<size_t>(owner)].to < stop)
    stop = g->members[static_cast<size_t>(owner)].to;
  uint32_t before = owner >= 0 ? static_cast<uint32_t>(owner) : g->count;
  for (uint32_t i = 0; i < before; ++i) {
    const GroupMember &m = g->members[i];
    if (m.from > address && m.from < m.to && m.from < stop) stop = m.from;
  }
  *end = stop;
  return owner;
}

// How many of the `n` owners from `owner` on are the first one.
uint64_t sameOwner(const uint8_t *owner, uint64_t n) {
  uint64_t pattern = uint64_t{owner[0]} * 0x0101010101010101u;
  uint64_t k = 0;
  for (; k + 8 <= n; k += 8) {
    uint64_t eight;
    memcpy(&eight, owner + k, 8);
    if (eight != pattern) break;
  }
  while (k < n && owner[k] == owner[0])
    ++k;
  return k;
}

// Frees the owners of every page that two members shared.
void freeOwners(PageTable *owners) {
  for (uint32_t i = 0; i < owners->count; ++i)
    free(static_cast<OwnerPage *>(owners->slots[owners->used[i]].page)->owner);
}

} // namespace

void groupBegin(Group *group, uint32_t origin, uint8_t fill) {
  if (group->owners.pageBytes == 0) group->owners = pagesOf(sizeof(OwnerPage));
  imageRelease(&group->image);
  imageBegin(&group->image, fill, UINT64_MAX, 0);
  freeOwners(&group->owners);
  pagesRelease(&group->owners);
  group->origin = origin;
  group->count = 0;
  group->low = UINT64_MAX;
  group->high = 0;
  group->lowest = 0;
  group->failed = 0;
}

void groupFree(Group *group) {
  imageFree(&group->image);
  freeOwners(&group->owners);
  pagesFree(&group->owners);
}

GroupAdd groupAdd(Group *group, const char *name, PieceKind kind, Image *image,
                  const Coverage *coverage, uint64_t from, uint64_t to) {
  if (from < to && from < group->origin) {
    printf("input %s stores 0x%x, below --origin 0x%x\n", name, static_cast<unsigned>(from),
           group->origin);
    return GroupAdd::Refused;
  }
  Merging m = {group, static_cast<uint8_t>(group->count), name};
  MergeEnd end = MergeEnd::Merged;
  if (from < to) {
    // Where the image may hold bytes, for the next group to clear: a member
    // refused may have left some.
    widen(&group->image, from, to);
    // A page of owners for each of the member's pages, at most, made in one
    // step.
    uint64_t flatStop = to < IMAGE_FLAT_SIZE ? to : IMAGE_FLAT_SIZE;
    uint64_t flatFrom = from & ~uint64_t{PAGE_ADDRESSES - 1};
    uint64_t flatPages =
        flatStop > flatFrom ? (flatStop - flatFrom + PAGE_ADDRESSES - 1) >> PAGE_BITS : 0;
    if (!pagesReserve(&group->owners, static_cast<uint32_t>(flatPages + coverage->pages.count)))
      end = MergeEnd::OutOfMemory;
    else
      end = mergeStored(&m, image, coverage, from, to);
    if (end == MergeEnd::Differs) return GroupAdd::Refused;
    // The pages where no earlier member stored now are the group's.
    if (end == MergeEnd::Merged && !pagesHandOver(&image->pages, &group->image.pages))
      end = MergeEnd::OutOfMemory;
    if (from < group->low) {
      group->low = from;
      group->lowest = group->count;
    }
    if (to > group->high) group->high = to;
  }
  group->members[group->count++] = {name, kind, from, to, 0, 0};
  if (end == MergeEnd::OutOfMemory || group->image.failed) {
    group->failed = 1;
    return GroupAdd::OutOfMemory;
  }
  return GroupAdd::Added;
}

bool groupEmit(const Group *group, OutFile *out) {
  return emitImage(&group->image, out, group->low, group->high);
}

bool groupPieces(const Group *g, int64_t offset, Pieces *pieces, Usage *usage) {
  if (!groupHolds(g)) return true;
  const PageTable *owners = &g->owners;
  uint32_t *numbers = pagesSorted(owners);
  if (numbers == nullptr && owners->count != 0) {
    fputs("out of memory\n", stdout);
    return false;
  }
  PieceRun r = {g, pieces, offset, {}, -1, true};
  uint64_t at = g->low;
  uint64_t windowEnd = at; // the window owner below holds up to here
  int32_t windowMember = -1;
  uint32_t next = 0; // the next page of owners, in address order
  while (at < g->high && r.ok) {
    while (next < owners->count && (uint64_t{numbers[next]} + 1) << PAGE_BITS <= at)
      ++next;
    uint64_t base = next < owners->count ? uint64_t{numbers[next]} << PAGE_BITS : g->high;
    if (base > at) {
      // Nothing stored up to that page: the stretches and windows decide.
      uint64_t stop = base < g->high ? base : g->high;
      if (at >= windowEnd) windowMember = windowOwner(g, at, g->high, &windowEnd);
      uint64_t n = (windowEnd < stop ? windowEnd : stop) - at;
      addRun(&r, windowMember, at, n, 0);
      at += n;
      continue;
    }
    auto page = static_cast<const OwnerPage *>(pageFind(owners, numbers[next]));
    uint64_t stop = base + PAGE_ADDRESSES < g->high ? base + PAGE_ADDRESSES : g->high;
    ++next;
    uint64_t full = ALL;
    for (uint64_t word : page->stored)
      full &= word;
    if (full == ALL && page->owner == nullptr && at == base && stop == base + PAGE_ADDRESSES) {
      // The usual page of a dense image: one member stored all of it.
      addRun(&r, page->sole, at, PAGE_ADDRESSES, PAGE_ADDRESSES);
      if (usage != nullptr)
        usageAdd(usage, offset + static_cast<int64_t>(at - g->low), PAGE_ADDRESSES);
      at = stop;
      continue;
    }
    // A run of one kind is gathered here, and handed on when the kind changes.
    int32_t runOwner = -2;
    uint64_t runStart = at, runStored = 0;
    while (at < stop) {
      auto inPage = static_cast<size_t>(at - base);
      uint64_t bits = page->stored[inPage / 64] >> (inPage % 64);
      uint64_t room = 64 - inPage % 64;
      if (room > stop - at) room = stop - at;
      uint64_t n;
      int32_t owner;
      bool stored = (bits & 1) != 0;
      if (stored) {
        n = static_cast<uint64_t>(std::countr_one(bits));
        if (n > room) n = room;
        owner = page->sole;
        if (page->owner != nullptr) {
          owner = page->owner[inPage];
          n = sameOwner(page->owner + inPage, n);
        }
      } else {
        n = bits == 0 ? room : static_cast<uint64_t>(std::countr_zero(bits));
        if (n > room) n = room;
        if (at >= windowEnd) windowMember = windowOwner(g, at, g->high, &windowEnd);
        if (windowEnd - at < n) n = windowEnd - at;
        owner = windowMember;
      }
      if (owner != runOwner) {
        if (runOwner != -2) addRun(&r, runOwner, runStart, at - runStart, runStored);
        runOwner = owner;
        runStart = at;
        runStored = 0;
      }
      if (stored) runStored += n;
      if (stored && usage != nullptr)
        usageAdd(usage, offset + static_cast<int64_t>(at - g->low), static_cast<int64_t>(n));
      at += n;
    }
    if (runOwner != -2) addRun(&r, runOwner, runStart, at - runStart, runStored);
  }
  endPiece(&r);
  free(numbers);
  return r.ok;
}
