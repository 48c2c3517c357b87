# Cross-compiles the Windows edition with Debian's mingw-w64 (the -posix thread model, so that
# std::thread and std::mutex work) and runs its tests under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BRELLIN_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${BRELLIN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRELLIN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BRELLIN_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${BRELLIN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest starts every Windows test executable through wine.
find_program(BRELLIN_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${BRELLIN_WINE})
