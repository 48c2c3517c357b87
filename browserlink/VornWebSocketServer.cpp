#include "browserlink/VornWebSocketServer.h"

#include "base/VornClock.h"
#include "base/VornException.h"
#include "base/VornSocketSystem.h"
#include "browserlink/VornWebSocket.h"

VornWebSocketServer::VornWebSocketServer(VornMessageTarget& mainWindow, uint16_t port)
    : m_mainWindow(mainWindow), m_port(port) {
    OpenWake();
}

VornWebSocketServer::~VornWebSocketServer() {
    // The body uses this object's members: it must end before they go.
    Stop();
    WaitUntilDone();
    CloseWake();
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
        vornSocketClose(handle);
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
