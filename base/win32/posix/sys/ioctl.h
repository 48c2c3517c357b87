#pragma once

// ioctl for sockets over ioctlsocket (Windows build only): FIONREAD and FIONBIO.

#include "base/win32/VornPosixWin32.h"

inline int ioctl(int socket, long request, int* value) {
    u_long argument = value ? static_cast<u_long>(*value) : 0;
    if (::ioctlsocket(static_cast<SOCKET>(socket), request, &argument) == SOCKET_ERROR) {
        vornSetErrnoFromWsa();
        return -1;
    }
    if (value)
        *value = static_cast<int>(argument);
    return 0;
}
