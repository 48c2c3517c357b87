#pragma once

// The runtime's fcntl.h, with the POSIX flags it lacks (Windows build only). Descriptors are never
// inherited by children here, and a folder cannot be opened as a file (so folder syncs are skipped:
// NTFS journals its folder entries itself).

#include_next <fcntl.h>

#include "base/win32/VornPosixWin32.h"

// Every file the shared code opens is binary: the runtime must never add or take away a CR.
#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0x10000000
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
