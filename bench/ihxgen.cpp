// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Writes a benchmark input: `ihxgen SIZE SEED OUTPUT`. An OUTPUT ending in
// .ihx gets SIZE pseudo-random bytes at address 0 as Intel HEX in 16-byte
// records, one ending in .s19 the same bytes as S-records; any other OUTPUT
// gets the raw bytes. Above 64 KiB, an .ihx output is standard Intel HEX,
// each 64 KiB after an extended linear address record, and an .s28 output
// holds S2 records.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hexgen.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    fputs("usage: ihxgen SIZE SEED OUTPUT\n", stderr);
    return 1;
  }
  size_t size = strtoul(argv[1], nullptr, 0);
  auto seed = static_cast<uint32_t>(strtoul(argv[2], nullptr, 0));
  const char *path = argv[3];
  std::vector<uint8_t> bytes = randomBytes(size, seed);
  size_t nameSize = strlen(path);
  std::string text;
  const void *data = bytes.data();
  size_t dataSize = bytes.size();
  bool ihx = nameSize >= 4 && strcmp(path + nameSize - 4, ".ihx") == 0;
  bool srec = nameSize >= 4 && strcmp(path + nameSize - 4, ".s19") == 0;
  bool srec24 = nameSize >= 4 && strcmp(path + nameSize - 4, ".s28") == 0;
  if (ihx || srec || srec24) {
    if (srec ? size > 0x10000 : size > 0x1000000) {
      fputs("ihxgen: too many bytes for the addresses of the output's records\n", stderr);
      return 1;
    }
    if (ihx && size > 0x10000)
      appendIhxLinear(&text, bytes, 16);
    else if (ihx)
      appendIhx(&text, bytes, 0, 16);
    else
      appendSrec(&text, bytes, 0, 16);
    data = text.data();
    dataSize = text.size();
  }
  FILE *out = fopen(path, "wb");
  if (out == nullptr || fwrite(data, 1, dataSize, out) != dataSize || fclose(out) != 0) {
    fprintf(stderr, "ihxgen: cannot write %s\n", path);
    return 1;
  }
  return 0;
}
