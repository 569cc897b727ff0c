# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The Corvalith Authors
# Read by cpack before it writes a package (CPACK_PROJECT_CONFIG_FILE).
# Every time stamp in the package is SOURCE_DATE_EPOCH. When it is not set,
# it is the time of the last commit, so that two builds of one commit give
# the same package byte for byte. Outside a git checkout, with it unset, the
# package carries the time it was made.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_program(GIT git)
  if(GIT)
    execute_process(COMMAND ${GIT} -C ${CPACK_CORVALITH_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
  endif()
  if(GIT AND status EQUAL 0 AND epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  else()
    message(STATUS "SOURCE_DATE_EPOCH is unset and there is no commit to take it from: "
                   "the package carries the current time")
  endif()
endif()
