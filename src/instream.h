// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// Placeholder until the byte streams move into their own files.
#ifndef CORVALITH_INSTREAM_H
#define CORVALITH_INSTREAM_H
#include "fileio.h"
#endif
