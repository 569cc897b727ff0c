// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// --map: what lies where in the finished output, and its JSON document.
//
// The run notes each stretch of the output as a piece, in output order: an
// input's bytes, a gap opened by --at, or the padding of -b. For a HEX input
// the reader's stores are counted by MapObserver, which runs only with
// --map: every address some record stored, each once, and the definitions
// its substitution records used, in the order of their first record.
#ifndef CORVALITH_MAP_H
#define CORVALITH_MAP_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "crc.h"
#include "definitions.h"
#include "ihx_reader.h"
#include "outfile.h"

enum class PieceKind : uint8_t { Ihx, Intel, Raw, Gap, Padding };

// One stretch of the output, never empty.
struct MapPiece {
  int64_t offset;
  int64_t length;
  PieceKind kind;
  const char *input;             // the input's name as given; null for a gap or padding
  uint64_t low, high;            // a HEX input's addresses written, high exclusive
  int64_t stored;                // bytes that are the input's own
  uint32_t subsFirst, subsCount; // its definitions used, in RunMap::subs
};

// What the map says of a run, gathered as the output is written.
// The arrays grow with malloc, so that the tool needs no C++ library.
struct RunMap {
  MapPiece *pieces;
  uint32_t pieceCount, pieceRoom;
  int32_t *subs; // positions in the definition list
  uint32_t subCount, subRoom;
  uint32_t *crcValues; // each --crc field's value, in order
  uint32_t crcCount, crcRoom;
  int64_t size;   // the output's bytes, once committed
  uint8_t failed; // memory ran out: "out of memory" printed once
};

// Appends `piece` (nothing when its length is 0), a definition used, or a
// --crc value. Each returns false when memory ran out (message printed).
bool mapAddPiece(RunMap *map, const MapPiece &piece);
bool mapAddSubstitution(RunMap *map, int32_t definition);
bool mapAddCrc(RunMap *map, uint32_t value);

// The addresses one HEX input stored, a bit each, in 64 KiB pages allocated
// as stores arrive, and the definitions its records used.
constexpr uint32_t STORED_PAGE_WORDS = (uint32_t{1} << 16) / 64;
struct StoredCount {
  uint64_t **pages; // by page number, once the first store needs them
  uint32_t *allocated;
  uint32_t allocatedCount;
  uint8_t failed; // memory ran out: the count is short
  std::array<uint8_t, DEFINITIONS_MAX> seen;
  std::array<int32_t, DEFINITIONS_MAX> order;
  uint32_t orderCount;
};

// Makes `count` empty for the next input; it must be zeroed or have been
// used before.
void storedBegin(StoredCount *count);
// Notes the `size` addresses from `address` on as stored.
void storedMark(StoredCount *count, uint64_t address, uint32_t size);
// How many addresses LOW <= a < HIGH were noted.
int64_t storedWithin(const StoredCount *count, uint64_t low, uint64_t high);

// The observer that counts, around `inner` (NoObserver, or the strict one),
// which sees every report as it would alone.
template <class Inner> struct MapObserver {
  StoredCount *count;
  Inner *inner;
};

template <class Inner> inline void observeText(MapObserver<Inner> *o, const uint8_t *p, size_t n) {
  observeText(o->inner, p, n);
}

template <class Inner>
inline void observeStore(MapObserver<Inner> *o, uint64_t address, uint32_t size,
                         bool substitution) {
  observeStore(o->inner, address, size, substitution);
  storedMark(o->count, address, size);
}

template <class Inner> inline void observeRecord(MapObserver<Inner> *o, const RecordText &r) {
  observeRecord(o->inner, r);
  StoredCount *c = o->count;
  if (r.definition >= 0 && !c->seen[static_cast<size_t>(r.definition)]) {
    c->seen[static_cast<size_t>(r.definition)] = 1;
    c->order[c->orderCount++] = r.definition;
  }
}

// A data record uses no definition.
template <class Inner>
inline void observeData(MapObserver<Inner> *o, const uint8_t *fields, size_t avail,
                        const uint8_t header[4], uint64_t address, uint8_t decoded,
                        uint32_t dataSum) {
  observeData(o->inner, fields, avail, header, address, decoded, dataSum);
}

// The document, as `jq .` prints it, written to `out`: the output's name,
// its size, the fill byte, the pieces, and the --crc fields with their
// values. Returns 0, or 1 (message printed) when it cannot be written or
// memory ran out.
int mapWrite(const RunMap *map, const char *output, int64_t size, uint8_t fill,
             const ConvertDefinition *defs, const CrcField *crcs, uint32_t crcCount, OutFile *out);

#endif
