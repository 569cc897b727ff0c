# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The Corvalith Authors
# Cross-compiles a native 64-bit Windows build on Linux with mingw-w64
# (Debian: g++-mingw-w64-x86-64). Programs built here run on Linux under
# wine64 (Debian: wine64), which ctest and test discovery use on their own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
# The POSIX thread model: GoogleTest needs std::mutex, which the win32 model
# lacks. Linked statically (CMakeLists.txt), it adds no DLL.
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

# Headers and libraries come from the mingw-w64 tree only; programs such as
# groff are still the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's wine64 package installs its loader outside the path. It runs
# without wine's preloader, so Linux's randomized heap can take the address
# a Windows process needs at 0x7ffe0000, and the program then fails before
# it starts; setarch -R turns that randomization off (.ci/run says more).
find_program(CORVALITH_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(CORVALITH_SETARCH NAMES setarch NO_CMAKE_FIND_ROOT_PATH)
if(CORVALITH_WINE AND CORVALITH_SETARCH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVALITH_SETARCH} -R ${CORVALITH_WINE})
elseif(CORVALITH_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVALITH_WINE})
endif()
