/*
 * Winsock versions of the socket calls; each failure copies the Winsock error into errno through
 * vornSetErrnoFromWsa, so callers read it as they would on POSIX.
 */
#include "base/VornSocketSystem.h"

#include "base/VornException.h"
#include "base/win32/VornPosixWin32.h"

#include <cerrno>

void vornStartSocketLibrary() {
    WSADATA data{};
    // Requests Winsock 2.2; a nonzero result is the error itself, as WSAGetLastError is not usable
    // before startup succeeds.
    const int result = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (result != 0)
        VORN_THROW(1, result, "WSAStartup() failed");
}

void vornStopSocketLibrary() {
    ::WSACleanup();
}

int vornSocketOpen(int family, int type, int protocol) {
    // Winsock handles are small numbers in practice; the program keeps them in an int like descriptors.
    const SOCKET handle = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET) {
        vornSetErrnoFromWsa();
        return -1;
    }
    return static_cast<int>(handle);
}

void vornSocketClose(int handle) {
    const int saved = errno;
    ::closesocket(static_cast<SOCKET>(handle));
    errno = saved;
}

bool vornSocketSetNonBlocking(int handle, bool nonBlocking) {
    // FIONBIO takes a nonzero value to turn non-blocking mode on and zero to turn it off.
    u_long on = nonBlocking ? 1 : 0;
    if (::ioctlsocket(static_cast<SOCKET>(handle), FIONBIO, &on) == SOCKET_ERROR) {
        vornSetErrnoFromWsa();
        return false;
    }
    return true;
}

int vornSocketConnect(int handle, const sockaddr* address, socklen_t length) {
    if (::connect(static_cast<SOCKET>(handle), address, length) == SOCKET_ERROR) {
        vornSetErrnoFromWsa();
        return -1;
    }
    return 0;
}
