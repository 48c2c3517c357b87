// The listener, 63 connections and the wake socket: one more than Winsock's default set of 64.
#define FD_SETSIZE 65

#include "browserlink/VornWebSocketServer.h"

#include "base/VornSocketSystem.h"
#include "browserlink/VornWebSocket.h"

#include <sys/socket.h>

#include <vector>

// The server's wait: select() over the listener and the connections, and a loopback datagram socket that
// Wake() sends a byte to, so a stop or a broadcast ends the wait at once (select() waits on sockets only).

void VornWebSocketServer::OpenWake() {
    const int reader = vornSocketOpen(AF_INET, SOCK_DGRAM, 0);
    const int writer = vornSocketOpen(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (reader < 0 || writer < 0 ||
        ::bind(static_cast<SOCKET>(reader), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0 ||
        ::getsockname(static_cast<SOCKET>(reader), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::connect(static_cast<SOCKET>(writer), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0 ||
        !vornSocketSetNonBlocking(reader, true) || !vornSocketSetNonBlocking(writer, true)) {
        if (reader >= 0)
            vornSocketClose(reader);
        if (writer >= 0)
            vornSocketClose(writer);
        return;
    }
    m_wakeRead = reader;
    m_wakeWrite = writer;
}

void VornWebSocketServer::CloseWake() {
    if (m_wakeRead >= 0)
        vornSocketClose(m_wakeRead);
    if (m_wakeWrite >= 0)
        vornSocketClose(m_wakeWrite);
}

void VornWebSocketServer::Wake() {
    if (m_wakeWrite >= 0) {
        const char byte = 1;
        // A full queue already holds a wake-up.
        ::send(static_cast<SOCKET>(m_wakeWrite), &byte, 1, 0);
    }
}

void VornWebSocketServer::PollOnce() {
    fd_set reading;
    FD_ZERO(&reading);
    std::vector<int> watched;
    watched.push_back(m_wakeRead);
    watched.push_back(m_listener->Handle());
    for (const auto& connection : m_connections)
        watched.push_back(connection->Handle());
    for (int handle : watched) {
        if (handle >= 0)
            FD_SET(static_cast<SOCKET>(handle), &reading);
    }
    timeval wait{WAIT_MS / 1000, (WAIT_MS % 1000) * 1000};
    if (::select(0, &reading, nullptr, nullptr, &wait) < 1)
        return;
    if (m_wakeRead >= 0 && FD_ISSET(static_cast<SOCKET>(m_wakeRead), &reading)) {
        char drained[64];
        while (::recv(static_cast<SOCKET>(m_wakeRead), drained, static_cast<int>(sizeof drained), 0) > 0) {
        }
    }
    if (FD_ISSET(static_cast<SOCKET>(m_listener->Handle()), &reading))
        m_listener->OnReadable();
    // New connections went to the end of the list: only the ones that were watched are looked at. A
    // connection the peer closed or broke is readable too, and its read finds out.
    auto connection = m_connections.begin();
    for (size_t i = 2; i < watched.size() && connection != m_connections.end(); ++i) {
        if (FD_ISSET(static_cast<SOCKET>(watched[i]), &reading))
            (*connection)->OnReadable();
        if ((*connection)->Failed())
            RemoveConnection(connection++);
        else
            ++connection;
    }
}
