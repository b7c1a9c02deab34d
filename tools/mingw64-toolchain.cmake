# SPDX-License-Identifier: MIT
# Cross toolchain: Debian 12's MinGW-w64 (posix threads) for 64-bit Windows. tools/windows-qt builds Qt with it and
# puts a copy inside the Qt prefix, whose qt.toolchain.cmake loads it for every build with that Qt.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_SYSTEM_VERSION 10.0)
set(TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   /usr/bin/${TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  /usr/bin/${TRIPLE}-windres)
set(CMAKE_AR           /usr/bin/${TRIPLE}-ar)
set(CMAKE_RANLIB       /usr/bin/${TRIPLE}-ranlib)
set(CMAKE_FIND_ROOT_PATH /usr/${TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# ctest in a cross build runs the test programs through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/wine)
