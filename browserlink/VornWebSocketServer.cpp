/*
 * Runs the browser link on its own thread. Run opens the listener and loops: it polls the sockets,
 * handles queued requests and drops idle connections until OnStop sets the state to 2. Other
 * threads only queue requests (waiting flag, origin answers, hand-over reports) under
 * m_requestLock and wake the loop. Connections call back into JudgeOrigin, RegisterHandOver and
 * Deliver from the loop thread. Hand-over entries map tickets to connections and are erased with
 * their connection, and origin decisions made in this session sit beside the allowed list.
 */
#include "browserlink/VornWebSocketServer.h"

#include "base/VornClock.h"
#include "base/VornException.h"
#include "base/VornSocketSystem.h"
#include "browserlink/VornWebSocket.h"
#include "storage/VornSettings.h"

#include <algorithm>

VornWebSocketServer::VornWebSocketServer(VornMessageTarget& mainWindow, uint16_t port,
                                         AllowedOrigins allowedOrigins)
    : m_mainWindow(mainWindow), m_port(port), m_allowedOrigins(std::move(allowedOrigins)) {
    if (!m_allowedOrigins)
        m_allowedOrigins = [] { return VornSettings::ReadText(VornSettings::ALLOWED_EXTENSIONS, ""); };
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
    // A stop that came before Run skips opening; the port stays 0 then, or when it cannot be had.
    if (m_serverState < 2 && m_listener->Open())
        m_boundPort = m_listener->BoundPort();
    // Signalled whether or not the port was had, so WaitForListener returns with the result.
    m_listenerSettled.Signal();
    if (m_boundPort != 0)
        Loop();
    Finish();
}

void VornWebSocketServer::Loop() {
    // Requests are handled after each poll, and idle connections are swept after the requests.
    while (m_serverState < 2) {
        PollOnce();
        HandleRequests();
        Sweep();
    }
}

void VornWebSocketServer::OnStop() {
    m_serverState = 2;
    // Wakes a poll that may be waiting, so the loop sees the new state.
    Wake();
}

void VornWebSocketServer::OnException(const std::string&) {
    // An exception ends Run(): nothing is left to serve the connections.
    OnStop();
    // The exception skipped the Finish at the end of Run, so it runs here.
    Finish();
}

void VornWebSocketServer::Finish() {
    // Hand-overs are cleared before the connections they point to.
    m_handOvers.clear();
    m_connections.clear();
    m_connectionCount = 0;
    if (m_listener)
        m_listener->Close();
    m_listenerSettled.Signal();
}

void VornWebSocketServer::SetWaiting(bool waiting) {
    // Stored at once for the handshakes of new connections; the notice to open ones goes through
    // the loop.
    m_waiting = waiting;
    Queue(Request{Request::WAITING, waiting, {}, 0});
}

void VornWebSocketServer::AnswerOrigin(const std::string& origin, bool allowed) {
    Queue(Request{Request::ORIGIN, allowed, origin, 0});
}

void VornWebSocketServer::ReportHandOver(uint64_t ticket, bool good) {
    Queue(Request{Request::HAND_OVER, good, {}, ticket});
}

void VornWebSocketServer::Queue(Request request) {
    // A thread that has ended sends nothing, so there is nothing to queue for it.
    if (RunState() == VORN_THREAD_FINISHED)
        return;
    {
        std::lock_guard<std::mutex> guard(m_requestLock);
        m_requests.push_back(std::move(request));
    }
    Wake();
}

uint16_t VornWebSocketServer::WaitForListener(std::chrono::milliseconds timeout) const {
    if (!m_listenerSettled.Wait(timeout))
        return 0;
    return m_boundPort;
}

void VornWebSocketServer::HandleRequests() {
    std::deque<Request> requests;
    {
        std::lock_guard<std::mutex> guard(m_requestLock);
        // Swapped out so the lock is not held while sending; requests queued meanwhile wait for
        // the next round.
        requests.swap(m_requests);
    }
    for (const Request& request : requests) {
        switch (request.kind) {
        case Request::WAITING:
            Broadcast(request.flag);
            break;
        case Request::ORIGIN:
            ApplyOriginAnswer(request.origin, request.flag);
            break;
        case Request::HAND_OVER:
            SendReport(request.ticket, request.flag);
            break;
        }
    }
    // Answers and reports may have failed connections, and those are dropped in the same round.
    RemoveFailed();
}

void VornWebSocketServer::Broadcast(bool waiting) {
    for (const auto& connection : m_connections) {
        // A failed notice is ignored; the read path finds a dead connection.
        if (connection->IsOpen())
            connection->SendText(waiting ? "waiting" : "nowaiting");
    }
}

bool VornWebSocketServer::OriginAllowed(const std::string& origin) const {
    if (m_allowedNow.count(origin) != 0)
        return true;
    const std::string allowed = m_allowedOrigins();
    for (size_t start = allowed.find_first_not_of(" \t"); start != std::string::npos;) {
        const size_t end = std::min(allowed.find_first_of(" \t", start), allowed.size());
        if (allowed.compare(start, end - start, origin) == 0)
            return true;
        start = allowed.find_first_not_of(" \t", end);
    }
    return false;
}

VornOriginVerdict VornWebSocketServer::JudgeOrigin(const std::string& origin, const std::string& userAgent) {
    if (OriginAllowed(origin))
        return VornOriginVerdict::ALLOWED;
    if (m_refusedNow.count(origin) != 0)
        return VornOriginVerdict::REFUSED;
    if (m_askedOrigin.empty()) {
        // One question at a time: an origin that comes meanwhile is closed, and asked about when it
        // comes again after this one was answered.
        m_askedOrigin = origin;
        m_mainWindow.Post(WM_BROWSER_ORIGIN, origin + "\r\n" + userAgent);
    }
    // Example: while A is being asked about, B is refused, and A arriving again waits on the same
    // question.
    return m_askedOrigin == origin ? VornOriginVerdict::ASKING : VornOriginVerdict::REFUSED;
}

void VornWebSocketServer::ApplyOriginAnswer(const std::string& origin, bool allowed) {
    // An answer for another origin leaves the pending question open.
    if (m_askedOrigin == origin)
        m_askedOrigin.clear();
    if (allowed) {
        m_refusedNow.erase(origin);
        m_allowedNow.insert(origin);
    } else {
        m_allowedNow.erase(origin);
        // Once MAX_REFUSED origins are held, a refusal is not remembered, and that origin is asked
        // about again next time.
        if (m_refusedNow.size() < MAX_REFUSED)
            m_refusedNow.insert(origin);
    }
    // Every connection waiting on this origin gets the answer, not only the one that asked.
    for (const auto& connection : m_connections) {
        if (connection->Asking() && connection->Origin() == origin)
            connection->OriginAnswered(allowed);
    }
}

uint64_t VornWebSocketServer::RegisterHandOver(VornWebSocket* connection, const std::string& captureNumber) {
    // 0 tells the protocol that no ticket was given; the message is then accepted without a
    // report.
    if (m_handOvers.size() >= MAX_HAND_OVERS)
        return 0;
    const uint64_t ticket = m_nextTicket++;
    m_handOvers[ticket] = HandOver{connection, captureNumber};
    return ticket;
}

void VornWebSocketServer::SendReport(uint64_t ticket, bool good) {
    auto found = m_handOvers.find(ticket);
    // A ticket whose connection was removed, or that was already reported, is ignored.
    if (found == m_handOvers.end())
        return;
    // The entry goes with its connection, so the connection is still ours. A report that cannot be sent
    // leaves the extension to its own limit, after which its browser resumes the download.
    found->second.connection->SendText(
        std::string(good ? VornWebSocketProtocol::REPORT_GOOD : VornWebSocketProtocol::REPORT_FAILED) + " " +
        found->second.captureNumber);
    m_handOvers.erase(found);
}

void VornWebSocketServer::RemoveFailed() {
    for (auto connection = m_connections.begin(); connection != m_connections.end();) {
        // The iterator is advanced before the erase invalidates it.
        if ((*connection)->Failed())
            RemoveConnection(connection++);
        else
            ++connection;
    }
}

void VornWebSocketServer::Sweep() {
    // All connections are judged against one time taken before the loop.
    const uint64_t now = vornNowMs();
    for (auto connection = m_connections.begin(); connection != m_connections.end();) {
        if ((*connection)->isIdleAt(now))
            RemoveConnection(connection++);
        else
            ++connection;
    }
}

void VornWebSocketServer::AddConnection(int handle, const VornAddress& peer) {
    // Beyond MAX_CONNECTIONS the handle is closed unserved.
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
    // The idle timer starts at accept, so a client that sends nothing is dropped after
    // HALF_OPEN_MS.
    connection->SetLastActivity(vornNowMs());
    connection->SetState(VORN_SOCKET_CONNECTED);
    m_connections.push_back(std::move(connection));
    m_connectionCount = m_connections.size();
}

void VornWebSocketServer::RemoveConnection(std::list<std::unique_ptr<VornWebSocket>>::iterator connection) {
    // Hand-overs go first, so SendReport never reaches a destroyed connection.
    std::erase_if(m_handOvers,
                  [&](const auto& entry) { return entry.second.connection == connection->get(); });
    // Destroying the connection closes its socket; no close frame is sent.
    m_connections.erase(connection);
    m_connectionCount = m_connections.size();
}

void VornWebSocketServer::Deliver(std::string composedText) {
    m_mainWindow.Post(WM_BROWSER_MESSAGE, std::move(composedText));
}
