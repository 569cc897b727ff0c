// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The pieces of the output, in output order, kept on every run: an input's
// bytes, a gap opened by --at or between inputs placed by address, or the
// padding of -b. What is written of the output (the map among it) reads
// them.
#ifndef CORVALITH_PIECES_H
#define CORVALITH_PIECES_H

#include <cstdint>

enum class PieceKind : uint8_t { Ihx, Intel, Srec, Raw, Gap, Padding };

// One stretch of the output, never empty.
struct Piece {
  int64_t offset;
  int64_t length;
  PieceKind kind;
  const char *input;             // the input's name as given; null for a gap or padding
  uint64_t low, high;            // a record-format input's addresses written, high exclusive
  uint8_t byAddress;             // placed by address (group.h), with the address
  uint64_t address;              // of its first byte
  int64_t stored;                // bytes that are the input's own (counted with --map)
  uint32_t subsFirst, subsCount; // its definitions used, in Pieces::subs
  int64_t dropped;               // bytes the input dropped (--summary, --map), on its first piece
  uint32_t bankSize;             // --banks SIZE, 0 for an input without banks
};

// The arrays grow with malloc, so that the tool needs no C++ library.
struct Pieces {
  Piece *items;
  uint32_t count, room;
  int32_t *subs; // positions in the definition list
  uint32_t subCount, subRoom;
  uint8_t failed; // memory ran out: "out of memory" printed once
};

// Appends `piece` (nothing when its length is 0), or a definition used.
// Each returns false when memory ran out (message printed).
bool piecesAdd(Pieces *pieces, const Piece &piece);
bool piecesAddSubstitution(Pieces *pieces, int32_t definition);
void piecesFree(Pieces *pieces);

#endif
