#include "base/VornSocket.h"

#include "base/VornClock.h"
#include "base/VornError.h"
#include "base/VornException.h"

#include "base/VornSocketSystem.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

VornSocket::VornSocket() = default;

VornSocket::~VornSocket() {
    VornSocket::Close();
}

void VornSocket::Close() {
    if (m_socket != NO_SOCKET) {
        int handle = m_socket;
        m_socket = NO_SOCKET;
        vornSocketClose(handle);
    }
    m_state = VORN_SOCKET_CLOSED;
    m_lastActivity = 0;
}

void VornSocket::CreateSocket(int family, int type, int protocol) {
    int handle = vornSocketOpen(family, type, protocol);
    if (handle < 0)
        VORN_THROW_SYSTEM(1, "socket()");
    m_socket = handle;
    SetAsyncMode(m_nonBlocking);
}

int VornSocket::SetAsyncMode(bool nonBlocking) {
    if (m_socket == NO_SOCKET)
        VORN_THROW(9, 0, "Can't call set_async_mode() on a Closed Socket.");
    if (!vornSocketSetNonBlocking(m_socket, nonBlocking))
        VORN_THROW_SYSTEM(1, "set_async_mode()");
    m_nonBlocking = nonBlocking;
    return 0;
}

bool VornSocket::Connect(int type, const VornAddress& peer) {
    Close();
    // An address that never resolved is a failed connect, not a failure to make a socket.
    if (peer.IsEmpty()) {
        errno = EAFNOSUPPORT;
        return false;
    }
    int handle = vornSocketOpen(peer.Family(), type, 0);
    if (handle < 0) {
        // A machine without IPv6 refuses the family itself: the next address of the other may do. Without
        // a free descriptor the connect fails as well, to be tried again once one is free.
        if (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT || vornOutOfDescriptors(errno))
            return false;
        VORN_THROW_SYSTEM(1, "socket()");
    }
    m_socket = handle;
    SetAsyncMode(m_nonBlocking);
    if (type == SOCK_STREAM) {
        // Requests and handshake messages are small and go out one after another: held back until the
        // last one is acknowledged, each would wait for the peer's delayed acknowledgement.
        const int on = 1;
        ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    int result = vornSocketConnect(m_socket, peer.Data(), peer.Length());
    if (result != 0 && !vornIsInProgressError(errno)) {
        // A socket whose connect failed is of no use: leave the object closed.
        m_socket = NO_SOCKET;
        vornSocketClose(handle);
        return false;
    }
    m_state = result == 0 ? VORN_SOCKET_CONNECTED : VORN_SOCKET_CONNECTING;
    m_lastActivity = vornNowMs();
    m_peerAddress = peer;
    return true;
}

ssize_t VornSocket::Send(const void* data, size_t length, int& error) {
    errno = 0;
    ssize_t sent = ::send(m_socket, data, length, MSG_NOSIGNAL);
    error = errno;
    m_lastActivity = vornNowMs();
    return sent;
}

bool VornSocket::IsIdle() const {
    return IsIdleAt(vornNowMs());
}

bool VornSocket::IsIdleAt(uint64_t nowMs) const {
    return IsIdleAt(nowMs, VORN_SOCKET_IDLE_MS);
}

bool VornSocket::IsIdleAt(uint64_t nowMs, uint64_t limitMs) const {
    return m_lastActivity != 0 && nowMs > m_lastActivity && nowMs - m_lastActivity > limitMs;
}

void VornSocket::Attach(int handle, const VornAddress& peer) {
    Close();
    m_socket = handle;
    m_peerAddress = peer;
    if (handle != NO_SOCKET)
        SetAsyncMode(m_nonBlocking);
}

bool vornIsInProgressError(int error) {
    return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS ||
           error == EALREADY;
}

bool vornOutOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

std::string vornSocketErrorText(int error, const VornAddress& peer) {
    std::string text = vornSystemErrorText(error);
    if (!peer.IsEmpty()) {
        text += " (" + peer.Text() + ")";
    }
    return text;
}
