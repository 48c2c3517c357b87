/*
 * Opens the link's listening socket on the loopback address and turns each readable event into one
 * accepted connection handed to the server. Open must succeed before OnReadable is used, and
 * BoundPort reads the port back from the socket.
 */
#include "browserlink/VornWebSocketListener.h"

#include "base/VornException.h"
#include "base/VornSocketSystem.h"
#include "browserlink/VornWebSocketServer.h"

#include <arpa/inet.h>
#include <sys/socket.h>

VornWebSocketListener::VornWebSocketListener(VornWebSocketServer& server, uint16_t port)
    : m_server(server), m_port(port) {}

bool VornWebSocketListener::Open() {
    try {
        CreateSocket(AF_INET, SOCK_STREAM, 0);
    } catch (const VornException&) {
        return false;
    }
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SetLocalAddress(address);
    // SO_REUSEADDR lets a restart bind the port while old connections linger; any failing step
    // closes the socket, so Open leaves none behind.
    if (setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_socket, BACKLOG) != 0) {
        Close();
        return false;
    }
    m_state = VORN_SOCKET_LISTENING;
    return true;
}

void VornWebSocketListener::OnReadable() {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // SOCK_CLOEXEC keeps the handle out of child processes; a failed accept is simply skipped
    // until the next readable event.
    const int handle = ::accept4(m_socket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (handle < 0)
        return;
    // The link listens on 127.0.0.1 only, and serves nobody else.
    if (length != sizeof peer || peer.sin_family != AF_INET || vornAddressText(peer) != "127.0.0.1") {
        // The server never saw this handle, so it is closed here.
        vornSocketClose(handle);
        return;
    }
    m_server.AddConnection(handle, peer);
}

uint16_t VornWebSocketListener::BoundPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // 0 when there is no socket or the system cannot tell the address.
    if (!HasSocket() || getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}
