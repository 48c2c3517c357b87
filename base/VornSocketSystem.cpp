/*
 * POSIX versions of the socket calls: errno already carries each failure, so they mostly forward
 * to the system.
 */
#include "base/VornSocketSystem.h"

#include "base/VornException.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

void vornStartSocketLibrary() {
    // A peer that closes its end must never kill the process through SIGPIPE.
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGPIPE, &action, nullptr) != 0)
        VORN_THROW_SYSTEM(1, "WSAStartup() failed");
}

// Nothing is set up here that needs undoing.
void vornStopSocketLibrary() {}

int vornSocketOpen(int family, int type, int protocol) {
    // SOCK_CLOEXEC sets close-on-exec in the same call, with no gap before a child could inherit
    // the socket.
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

void vornSocketClose(int handle) {
    // close may set errno itself; restoring it keeps the error of the call that led here for the
    // caller.
    int saved = errno;
    ::close(handle);
    errno = saved;
}

bool vornSocketSetNonBlocking(int handle, bool nonBlocking) {
    int flags = ::fcntl(handle, F_GETFL);
    if (flags < 0)
        return false;
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(handle, F_SETFL, flags) == 0;
}

int vornSocketConnect(int handle, const sockaddr* address, socklen_t length) {
    return ::connect(handle, address, length);
}
