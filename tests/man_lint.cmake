# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The Corvalith Authors
# Renders the man page with every groff warning on, and lints it with mandoc
# when that is available. Any message at all fails the test.
#   cmake -DMAN_PAGE=... -DGROFF=... [-DMANDOC=...] -P man_lint.cmake
if(NOT GROFF)
  message(FATAL_ERROR "groff not found: install groff-base to check the man page")
endif()
execute_process(COMMAND ${GROFF} -ww -man -z ${MAN_PAGE}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "groff -ww -man -z ${MAN_PAGE} (status ${status}):\n${out}")
endif()
if(MANDOC)
  execute_process(COMMAND ${MANDOC} -Tlint -Wall ${MAN_PAGE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "mandoc -Tlint -Wall ${MAN_PAGE} (status ${status}):\n${out}")
  endif()
endif()
