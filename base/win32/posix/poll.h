#pragma once

// WSAPoll in the shape of poll, for the Windows build only (the engine's and the link's loops have
// select() files of their own; this serves the tests' helpers).

#include "base/win32/VornPosixWin32.h"

using nfds_t = unsigned long;

inline int poll(pollfd* entries, nfds_t count, int timeoutMs) {
    const int ready = ::WSAPoll(entries, static_cast<ULONG>(count), timeoutMs);
    if (ready == SOCKET_ERROR)
        vornSetErrnoFromWsa();
    return ready == SOCKET_ERROR ? -1 : ready;
}
