// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// A group of inputs placed by address (--place=address): consecutive
// record-format inputs whose bytes go to the output offsets of their own
// addresses, less the origin, merged byte by byte.
//
// Each input is read into its image as any other (convert.h); the bytes it
// stored inside its stretch or window are then merged into the group's
// image, and the first input that stored each address is kept as that
// address's owner. Two inputs may store one address only with the same byte.
//
// Memory follows the data, however far apart the inputs lie: the group's
// bytes are one image (pages above its flat block), and the owners are
// pages of their own, made only where an input stored.
#ifndef CORVALITH_GROUP_H
#define CORVALITH_GROUP_H

#include <array>
#include <cstdint>

#include "coverage.h"
#include "image.h"
#include "outfile.h"
#include "pages.h"
#include "pieces.h"

// As many as a run has inputs.
constexpr uint32_t GROUP_MEMBERS_MAX = 256;

struct GroupMember {
  const char *name;
  PieceKind kind;
  uint64_t from, to;             // its stretch or window, empty when from >= to
  uint32_t subsFirst, subsCount; // its definitions used, in Pieces::subs
  int64_t dropped = 0;           // --summary and --map: the bytes it dropped
  uint32_t bankSize = 0;         // --banks SIZE, 0 for none
};

// Who stored the addresses of one page. While one member alone has stored
// in the page, `sole` says which; once another does, `owner` (from malloc)
// holds each stored address's member.
struct OwnerPage {
  std::array<uint64_t, PAGE_ADDRESSES / 64> stored;
  uint8_t *owner;
  uint8_t sole;
};

struct Group {
  Image image;      // the merged bytes, at their own addresses
  PageTable owners; // OwnerPage
  uint32_t origin;  // the address at output offset 0
  uint32_t count;
  std::array<GroupMember, GROUP_MEMBERS_MAX> members; // in command-line order
  uint64_t low, high; // the group's addresses, LOW <= a < HIGH, after the first
                      // member with a stretch or window
  uint32_t lowest;    // the first member that holds `low`
  uint8_t failed;     // memory ran out: a byte was not merged
};

// Makes `group` empty, for inputs whose address `origin` is output offset 0,
// with `fill` where no input stores. `group` must be zeroed or have been
// used before.
void groupBegin(Group *group, uint32_t origin, uint8_t fill);
// Frees all it holds.
void groupFree(Group *group);

// How adding an input went.
enum class GroupAdd : uint8_t {
  Added,       // its bytes are in the group
  Refused,     // it reaches below the origin, or stores another byte where
               // an earlier member stored: message printed
  OutOfMemory, // a page could not be made: the group lacks some of its bytes
};

// Adds the input `name`, the bytes [from, to) of `image` that `coverage`
// holds as stored; `from >= to` for an input with no stretch. Checked in
// address order, so that a refusal names the lowest address. The image's
// pages where no earlier member stored are handed over to the group, not
// copied: the image keeps only the others, to be released.
GroupAdd groupAdd(Group *group, const char *name, PieceKind kind, Image *image,
                  const Coverage *coverage, uint64_t from, uint64_t to);

// Whether any member has a stretch or a window: a group without one adds
// nothing to the output.
inline bool groupHolds(const Group *group) {
  return group->low < group->high;
}
// The output offset of the group's lowest address.
inline uint64_t groupOffset(const Group *group) {
  return group->low - group->origin;
}

// Appends the group's addresses [low, high) to `out`: what no member stored
// goes out as fill, which the output extends sparsely where it can. Returns
// false when the output failed or memory ran out (message printed).
bool groupEmit(const Group *group, OutFile *out);

// Appends the group's pieces to `pieces`, from output offset `offset`: each
// address belongs to the first member that stored it, else to the first
// whose stretch or window holds it, else to a gap; a run of addresses that
// belong to one member is one piece. Returns false when memory ran out
// (message printed).
struct Usage;
// With `usage` (--summary, --map), the offsets that members stored are noted in it.
bool groupPieces(const Group *group, int64_t offset, Pieces *pieces, Usage *usage);

#endif
