# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The Corvalith Authors
# Installs text files with Windows line ends, for the Windows zip: every line
# end, LF or CR LF, becomes CR LF, and nothing else changes. Included by the
# install code of the Windows build, with
#   CRLF_FILES        the files, by absolute path
#   CRLF_DESTINATION  the folder they go to, under the install prefix
set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${CRLF_DESTINATION}")
file(MAKE_DIRECTORY "${folder}")
foreach(file IN LISTS CRLF_FILES)
  get_filename_component(name "${file}" NAME)
  message(STATUS "Installing with CR LF line ends: ${folder}/${name}")
  file(READ "${file}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${folder}/${name}" "${text}")
endforeach()
