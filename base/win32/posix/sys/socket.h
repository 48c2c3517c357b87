#pragma once

// Winsock in the shape of the POSIX socket calls the shared code makes (Windows build only).

#include "base/win32/VornPosixWin32.h"

#include <cerrno>

// Sends never raise a signal on Windows; the sockets are non-blocking, so "don't wait" is their default.
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif
#ifndef MSG_DONTWAIT
#define MSG_DONTWAIT 0
#endif
#ifndef SOCK_CLOEXEC
#define SOCK_CLOEXEC 0
#endif
#ifndef SHUT_RD
#define SHUT_RD SD_RECEIVE
#define SHUT_WR SD_SEND
#define SHUT_RDWR SD_BOTH
#endif

// The shared code keeps socket handles in an int and buffers of any byte type; these take precedence over
// Winsock's own declarations (SOCKET, char*) and report failures through errno.
template <class Byte, class Count> inline ssize_t recv(int socket, Byte* buffer, Count count, int flags) {
    const int got = ::recv(static_cast<SOCKET>(socket), reinterpret_cast<char*>(buffer),
                           static_cast<int>(count > 0x40000000 ? 0x40000000 : count), flags);
    if (got == SOCKET_ERROR)
        vornSetErrnoFromWsa();
    return got == SOCKET_ERROR ? -1 : got;
}

template <class Byte, class Count>
inline ssize_t send(int socket, const Byte* buffer, Count count, int flags) {
    const int sent = ::send(static_cast<SOCKET>(socket), reinterpret_cast<const char*>(buffer),
                            static_cast<int>(count > 0x40000000 ? 0x40000000 : count), flags);
    if (sent == SOCKET_ERROR)
        vornSetErrnoFromWsa();
    return sent == SOCKET_ERROR ? -1 : sent;
}

// SO_ERROR's value comes back as the runtime's errno number, like every other socket error here.
template <class Value>
inline int getsockopt(int socket, int level, int name, Value* value, socklen_t* length) {
    const int result =
        ::getsockopt(static_cast<SOCKET>(socket), level, name, reinterpret_cast<char*>(value), length);
    if (result == SOCKET_ERROR) {
        vornSetErrnoFromWsa();
        return -1;
    }
    if (level == SOL_SOCKET && name == SO_ERROR && *length >= static_cast<socklen_t>(sizeof(int)))
        *reinterpret_cast<int*>(value) = vornErrnoFromWsa(*reinterpret_cast<int*>(value));
    return 0;
}

// POSIX's SO_REUSEADDR lets a listener bind over connections in TIME_WAIT, which Windows allows anyway;
// Windows' own SO_REUSEADDR would let another program bind the same port, so a listener is made
// exclusive instead.
template <class Value>
inline int setsockopt(int socket, int level, int name, const Value* value, socklen_t length) {
    if (level == SOL_SOCKET && name == SO_REUSEADDR)
        name = SO_EXCLUSIVEADDRUSE;
    const int result =
        ::setsockopt(static_cast<SOCKET>(socket), level, name, reinterpret_cast<const char*>(value), length);
    if (result == SOCKET_ERROR)
        vornSetErrnoFromWsa();
    return result == SOCKET_ERROR ? -1 : 0;
}

template <class Address> inline int getpeername(int socket, Address* address, socklen_t* length) {
    const int result =
        ::getpeername(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(address), length);
    if (result == SOCKET_ERROR)
        vornSetErrnoFromWsa();
    return result == SOCKET_ERROR ? -1 : 0;
}

template <class Address> inline int getsockname(int socket, Address* address, socklen_t* length) {
    const int result =
        ::getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(address), length);
    if (result == SOCKET_ERROR)
        vornSetErrnoFromWsa();
    return result == SOCKET_ERROR ? -1 : 0;
}

// Accepts without letting children inherit the connection (flags are ignored: nothing here is inherited).
inline int accept4(int socket, sockaddr* address, socklen_t* length, int) {
    const SOCKET handle = ::accept(static_cast<SOCKET>(socket), address, length);
    if (handle == INVALID_SOCKET) {
        vornSetErrnoFromWsa();
        return -1;
    }
    return static_cast<int>(handle);
}
