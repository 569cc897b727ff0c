# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The Corvalith Authors
# Compresses one file the way Debian wants documentation compressed: best
# compression, and no name or time stamp in the header, so the same input
# always gives the same bytes.
#   cmake -DGZIP=... -DIN=... -DOUT=... -P gzip.cmake
execute_process(COMMAND ${GZIP} -9n -c ${IN} OUTPUT_FILE ${OUT} COMMAND_ERROR_IS_FATAL ANY)
