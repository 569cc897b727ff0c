// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "pieces.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Appends `item` to the `*count` items at `*items`, which has room for
// `*room`, growing it as needed. Returns false, once printing "out of
// memory", when it cannot grow.
template <class T>
bool append(Pieces *pieces, T **items, uint32_t *count, uint32_t *room, const T &item) {
  if (*count == *room) {
    uint32_t more = *room != 0 ? 2 * *room : 16;
    void *bigger = realloc(*items, size_t{more} * sizeof(T));
    if (bigger == nullptr) {
      if (!pieces->failed) fputs("out of memory\n", stdout);
      pieces->failed = 1;
      return false;
    }
    *items = static_cast<T *>(bigger);
    *room = more;
  }
  (*items)[(*count)++] = item;
  return true;
}

} // namespace

bool piecesAdd(Pieces *pieces, const Piece &piece) {
  if (piece.length <= 0) return true;
  return append(pieces, &pieces->items, &pieces->count, &pieces->room, piece);
}

bool piecesAddSubstitution(Pieces *pieces, int32_t definition) {
  return append(pieces, &pieces->subs, &pieces->subCount, &pieces->subRoom, definition);
}

void piecesFree(Pieces *pieces) {
  free(pieces->items);
  free(pieces->subs);
  *pieces = Pieces{};
}
