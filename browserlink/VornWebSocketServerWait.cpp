#include "browserlink/VornWebSocketServer.h"

#include "browserlink/VornWebSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

// The server's wait: poll() over the listener and the connections, with a pipe that Wake() writes to, so
// a stop or a broadcast ends the wait at once.

void VornWebSocketServer::OpenWake() {
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
        m_wakeRead = ends[0];
        m_wakeWrite = ends[1];
    }
}

void VornWebSocketServer::CloseWake() {
    if (m_wakeRead >= 0)
        ::close(m_wakeRead);
    if (m_wakeWrite >= 0)
        ::close(m_wakeWrite);
}

void VornWebSocketServer::Wake() {
    if (m_wakeWrite >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const ssize_t ignored = ::write(m_wakeWrite, &byte, 1);
    }
}

void VornWebSocketServer::PollOnce() {
    std::vector<pollfd> watched;
    watched.push_back({m_wakeRead, POLLIN, 0});
    watched.push_back({m_listener->Handle(), POLLIN, 0});
    for (const auto& connection : m_connections)
        watched.push_back({connection->Handle(), POLLIN, 0});
    if (::poll(watched.data(), watched.size(), WAIT_MS) < 1)
        return;
    if (watched[0].revents) {
        char drained[64];
        while (::read(m_wakeRead, drained, sizeof drained) > 0) {
        }
    }
    if (watched[1].revents & POLLIN)
        m_listener->OnReadable();
    // New connections went to the end of the list: only the ones that were polled are looked at.
    auto connection = m_connections.begin();
    for (size_t i = 2; i < watched.size() && connection != m_connections.end(); ++i) {
        if (watched[i].revents & POLLIN)
            (*connection)->OnReadable();
        else if (watched[i].revents & (POLLERR | POLLHUP | POLLNVAL))
            (*connection)->OnSocketError("Error on Socket.");
        if ((*connection)->Failed())
            RemoveConnection(connection++);
        else
            ++connection;
    }
}
