# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The Corvalith Authors
# Writes the Debian changelog of the package from CHANGELOG.md: one entry per
# section headed "## VERSION - YYYY-MM-DD", its "- " items as "  * " items.
# Other sections ("## Unreleased") and the text above the first section are
# left out. Fails when the newest entry is not VERSION, when a section holds
# anything but items, or when a line comes out longer than 80 characters.
#   cmake -DIN=CHANGELOG.md -DOUT=changelog -DPACKAGE=corvalith -DVERSION=2.1.0
#         "-DMAINTAINER=Name <address>" -P changelog.cmake
file(READ ${IN} text)
# CMake lists are split at semicolons; keep those of the text apart.
string(ASCII 1 semicolon)
string(REPLACE ";" "${semicolon}" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(weekdays Sun Mon Tue Wed Thu Fri Sat)
set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)

# The trailer line of an entry dated YYYY-MM-DD.
function(trailer date out)
  string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" _ "${date}")
  set(year ${CMAKE_MATCH_1})
  math(EXPR month "${CMAKE_MATCH_2}")
  math(EXPR day "${CMAKE_MATCH_3}")
  if(month LESS 1 OR month GREATER 12 OR day LESS 1 OR day GREATER 31)
    message(FATAL_ERROR "${IN}: bad date ${date}")
  endif()
  # Day of the week (0 = Sunday), counting January and February with the
  # year before.
  math(EXPR index "${month} - 1")
  list(GET month_offsets ${index} offset)
  list(GET months ${index} month_name)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  list(GET weekdays ${weekday} weekday_name)
  set(${out} " -- ${MAINTAINER}  ${weekday_name}, ${CMAKE_MATCH_3} ${month_name} ${year} 00:00:00 +0000"
      PARENT_SCOPE)
endfunction()

set(result "")
set(state preamble) # preamble, skip (a section left out), entry
set(entries 0)
set(pending_trailer "")
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line MATCHES "^## ")
    if(pending_trailer)
      string(APPEND result "\n${pending_trailer}\n")
      set(pending_trailer "")
    endif()
    if(line MATCHES "^## ([0-9][0-9A-Za-z.+~]*) - ([0-9-]+)$")
      set(version ${CMAKE_MATCH_1})
      if(entries EQUAL 0 AND NOT version STREQUAL VERSION)
        message(FATAL_ERROR "${IN}:${number}: the newest release is ${version}, "
                            "but the project's version is ${VERSION}")
      endif()
      if(entries GREATER 0)
        string(APPEND result "\n")
      endif()
      string(APPEND result "${PACKAGE} (${version}) unstable; urgency=medium\n\n")
      trailer(${CMAKE_MATCH_2} pending_trailer)
      math(EXPR entries "${entries} + 1")
      set(state entry)
    else()
      set(state skip)
    endif()
  elseif(state STREQUAL "entry" AND NOT line STREQUAL "")
    if(line MATCHES "^- (.*)$")
      set(out "  * ${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ( *[^ ].*)$")
      set(out "    ${CMAKE_MATCH_1}")
    else()
      message(FATAL_ERROR "${IN}:${number}: not a \"- \" item or its indented continuation")
    endif()
    string(LENGTH "${out}" length)
    if(length GREATER 80)
      message(FATAL_ERROR "${IN}:${number}: too long for the Debian changelog (80 characters)")
    endif()
    string(APPEND result "${out}\n")
  endif()
endforeach()
if(pending_trailer)
  string(APPEND result "\n${pending_trailer}\n")
endif()
if(entries EQUAL 0)
  message(FATAL_ERROR "${IN}: no section headed \"## VERSION - YYYY-MM-DD\"")
endif()
string(REPLACE "${semicolon}" ";" result "${result}")
file(WRITE ${OUT} "${result}")
