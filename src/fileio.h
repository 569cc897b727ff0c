// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The Corvalith Authors
// The byte streams and the system's primitives, for the files that still
// include them under their old name; new code includes the one it uses.
#ifndef CORVALITH_FILEIO_H
#define CORVALITH_FILEIO_H

#include "instream.h"
#include "outfile.h"
#include "sys.h"

#endif
