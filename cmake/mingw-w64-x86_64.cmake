# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads, so
# std::thread and std::mutex work). QUARVEL_WIN_PREFIXES lists the cross-built
# prefixes (Qt, GoogleTest) that find_package may search besides the sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

if(DEFINED ENV{QUARVEL_WIN_PREFIXES})
  set(QUARVEL_WIN_PREFIXES "$ENV{QUARVEL_WIN_PREFIXES}" CACHE STRING "")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw} ${QUARVEL_WIN_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and gtest_discover_tests run the .exe files under Wine, through a wrapper that keeps
# Wine's background processes off ctest's output pipe.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-exec)
