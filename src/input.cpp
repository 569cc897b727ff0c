// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
#include "input.h"

namespace {

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the first ".ihx" in the name, in any letter case, ends it. Only
// ASCII letters fold, whatever the locale.
bool isIhx(const char *filename) {
  constexpr char IHXEXT[] = ".ihx";
  for (const char *p = filename; *p != '\0'; ++p) {
    size_t k = 0;
    while (k < sizeof IHXEXT - 1 && asciiLower(p[k]) == IHXEXT[k])
      ++k;
    if (k == sizeof IHXEXT - 1) return p[k] == '\0';
  }
  return false;
}

} // namespace

Format inputFormat(const InputSpec *input) {
  if (input->format != Format::Auto) return input->format;
  return isIhx(input->name) ? Format::Ihx : Format::Raw;
}
