# Settings of the Windows edition (included by the top-level CMakeLists.txt when building for Windows).

# Windows 10's interfaces (SHGetKnownFolderPath, CNG, the UTF-8 code page of the manifest below).
# The narrow (A) names of the system's calls are not used for text: the program's own Win32 files call
# the wide (W) ones by name.
# NOUSER: the window manager's names (WM_USER, PostMessage) are the program's own below the front ends
# (ui-win32/VornWin32.h takes them back in).
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX NOUSER _WIN32_WINNT=0x0A00 _POSIX_THREAD_SAFE_FUNCTIONS)
# Everything is linked in: the executables import only the system's DLLs.
target_link_options(brellin_settings INTERFACE -static -static-libgcc -static-libstdc++)
# The POSIX headers the shared code includes that the Windows runtime lacks (sockets, flock, statvfs),
# over Winsock and the Win32 file calls. Only this build sees them.
target_include_directories(brellin_settings SYSTEM INTERFACE ${PROJECT_SOURCE_DIR}/base/win32/posix)
target_link_libraries(brellin_settings INTERFACE ws2_32 secur32 crypt32 bcrypt advapi32 shell32 ole32
                                                 shlwapi)

# Every executable carries a manifest that makes the narrow (UTF-8) file names of the runtime work: the
# process code page is UTF-8 and paths may be longer than 260 characters. It also asks for the common
# controls of version 6 and per-monitor DPI awareness, for brellin.exe and for the tests that drive its
# windows in-process alike.
set(BRELLIN_MANIFEST_RES ${PROJECT_BINARY_DIR}/brellin-manifest.res)
execute_process(COMMAND ${CMAKE_RC_COMPILER} -O coff -I ${PROJECT_SOURCE_DIR}/cmake/win32
                        ${PROJECT_SOURCE_DIR}/cmake/win32/brellin.rc ${BRELLIN_MANIFEST_RES}
                RESULT_VARIABLE manifest_result)
if(NOT manifest_result EQUAL 0)
    message(FATAL_ERROR "windres could not build the manifest resource")
endif()
target_link_options(brellin_settings INTERFACE ${BRELLIN_MANIFEST_RES})

# SQLite from its amalgamation, fetched at set-up into build/deps (never committed).
set(BRELLIN_SQLITE_DIR ${PROJECT_SOURCE_DIR}/build/deps/sqlite3 CACHE PATH "Folder of sqlite3.c and sqlite3.h")
if(NOT EXISTS ${BRELLIN_SQLITE_DIR}/sqlite3.c)
    message(FATAL_ERROR "sqlite3.c is missing in ${BRELLIN_SQLITE_DIR}: run scripts/fetch-sqlite.sh")
endif()
add_library(brellin_sqlite3 STATIC ${BRELLIN_SQLITE_DIR}/sqlite3.c)
target_include_directories(brellin_sqlite3 SYSTEM PUBLIC ${BRELLIN_SQLITE_DIR})
target_compile_definitions(brellin_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0)
target_compile_options(brellin_sqlite3 PRIVATE -w -O2)
add_library(SQLite::SQLite3 ALIAS brellin_sqlite3)

# GoogleTest for mingw, built from Debian's sources (libgtest-dev, libgmock-dev).
if(BRELLIN_TESTS)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    # It names its targets GTest::gtest, GTest::gtest_main and GTest::gmock itself.
    add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# The runtime's rename refuses an existing target, POSIX's replaces it: every rename goes to the
# replacing one of base/win32 (MoveFileExW).
target_link_options(brellin_settings INTERFACE -Wl,--wrap=rename)
add_compile_definitions(_FILE_OFFSET_BITS=64)
