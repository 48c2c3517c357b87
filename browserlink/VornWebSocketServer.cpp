#include "browserlink/VornWebSocketServer.h"

#include "base/VornClock.h"
#include "base/VornException.h"
#include "browserlink/VornWebSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

VornWebSocketServer::VornWebSocketServer(VornMessageTarget& mainWindow, uint16_t port)
    : m_mainWindow(mainWindow), m_port(port) {
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
        m_wakeRead = ends[0];
        m_wakeWrite = ends[1];
    }
}

VornWebSocketServer::~VornWebSocketServer() {
    // The body uses this object's members: it must end before they go.
    Stop();
    WaitUntilDone();
    if (m_wakeRead >= 0)
        ::close(m_wakeRead);
    if (m_wakeWrite >= 0)
        ::close(m_wakeWrite);
}

void VornWebSocketServer::Run() {
    m_listener = std::make_unique<VornWebSocketListener>(*this, m_port);
    if (m_serverState < 2 && m_listener->Open())
        m_boundPort = m_listener->BoundPort();
    m_listenerSettled.Signal();
    if (m_boundPort != 0)
        Loop();
    Finish();
}

void VornWebSocketServer::Loop() {
    while (m_serverState < 2) {
        PollOnce();
        BroadcastRequests();
        Sweep();
    }
}

void VornWebSocketServer::OnStop() {
    m_serverState = 2;
    Wake();
}

void VornWebSocketServer::OnException(const std::string&) {
    // An exception ends Run(): nothing is left to serve the connections.
    OnStop();
    Finish();
}

void VornWebSocketServer::Finish() {
    m_connections.clear();
    m_connectionCount = 0;
    if (m_listener)
        m_listener->Close();
    m_listenerSettled.Signal();
}

void VornWebSocketServer::SetWaiting(bool waiting) {
    m_waiting = waiting;
    // A thread that has ended sends nothing, so there is nothing to queue for it.
    if (RunState() == VORN_THREAD_FINISHED)
        return;
    {
        std::lock_guard<std::mutex> guard(m_requestLock);
        m_waitingRequests.push_back(waiting);
    }
    Wake();
}

uint16_t VornWebSocketServer::WaitForListener(std::chrono::milliseconds timeout) const {
    if (!m_listenerSettled.Wait(timeout))
        return 0;
    return m_boundPort;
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

void VornWebSocketServer::BroadcastRequests() {
    std::deque<bool> requests;
    {
        std::lock_guard<std::mutex> guard(m_requestLock);
        requests.swap(m_waitingRequests);
    }
    for (bool waiting : requests) {
        for (const auto& connection : m_connections) {
            // A failed notice is ignored; the read path finds a dead connection.
            if (connection->ConnectionState() > WEBSOCKET_STATE_HANDSHAKE)
                connection->SendText(waiting ? "waiting" : "nowaiting");
        }
    }
}

void VornWebSocketServer::Sweep() {
    const uint64_t now = vornNowMs();
    for (auto connection = m_connections.begin(); connection != m_connections.end();) {
        if ((*connection)->isIdleAt(now))
            RemoveConnection(connection++);
        else
            ++connection;
    }
}

void VornWebSocketServer::AddConnection(int handle, const VornAddress& peer) {
    if (m_connections.size() >= MAX_CONNECTIONS) {
        ::close(handle);
        return;
    }
    auto connection = std::make_unique<VornWebSocket>(*this);
    try {
        connection->Attach(handle, peer);
    } catch (const VornException&) {
        // The connection now owns the handle and closes it.
        return;
    }
    connection->SetLastActivity(vornNowMs());
    connection->SetState(VORN_SOCKET_CONNECTED);
    m_connections.push_back(std::move(connection));
    m_connectionCount = m_connections.size();
}

void VornWebSocketServer::RemoveConnection(std::list<std::unique_ptr<VornWebSocket>>::iterator connection) {
    // Destroying the connection closes its socket; no close frame is sent.
    m_connections.erase(connection);
    m_connectionCount = m_connections.size();
}

void VornWebSocketServer::Deliver(std::string composedText) {
    m_mainWindow.Post(WM_BROWSER_MESSAGE, std::move(composedText));
}
