/*
 * Binds one accepted socket to its protocol reader. Reads go through OnReadable into the protocol,
 * and the protocol's sends, deliveries, origin questions and hand-over tickets are passed back to
 * the socket or the server. A nonempty close reason marks the connection failed. After that, reads
 * and answers are ignored and the server removes it.
 */
#include "browserlink/VornWebSocket.h"

#include "base/VornClock.h"
#include "browserlink/VornWebSocketServer.h"

#include <cerrno>
#include <sys/socket.h>

VornWebSocket::VornWebSocket(VornWebSocketServer& server)
    : m_server(server), m_protocol(*this), m_scratch(VornWebSocketProtocol::RECEIVE_CAPACITY) {}

void VornWebSocket::OnReadable() {
    if (Failed())
        return;
    const size_t space = m_protocol.ReceiveSpace();
    // With a full buffer nothing is read and the case is treated like a read that would block, so
    // what is buffered is still processed.
    const ssize_t count = space > 0 ? ::recv(m_socket, m_scratch.data(), space, 0) : -1;
    // errno is taken here, before any later call can change it.
    const int error = space > 0 ? errno : EAGAIN;
    m_lastActivity = vornNowMs();
    bool alive;
    if (count > 0)
        alive = m_protocol.Receive(m_scratch.data(), static_cast<size_t>(count));
    else if (count < 0 && vornIsInProgressError(error))
        alive = m_protocol.Process();
    else {
        // Reached on a zero count, meaning the peer shut down, or on a read error other than
        // would-block.
        m_closeReason = "Error on Reading from WebSocket";
        return;
    }
    if (!alive)
        m_closeReason = m_protocol.CloseReason();
}

void VornWebSocket::OnSocketError(const std::string& text) {
    if (!Failed())
        m_closeReason = text;
}

bool VornWebSocket::IsIdle() const {
    return isIdleAt(vornNowMs());
}

bool VornWebSocket::isIdleAt(uint64_t nowMs) const {
    const uint64_t limit = m_protocol.Asking() ? ORIGIN_ANSWER_MS : HALF_OPEN_MS;
    // Connections between frames never go idle; one in the handshake or in mid-frame does.
    // Example: last activity at 1000 and now 9001 gives 8001 > 8000, idle unless asking. The nowMs
    // > m_lastActivity test keeps the subtraction from wrapping.
    return m_protocol.State() != WEBSOCKET_STATE_OPEN && HasSocket() && m_lastActivity != 0 &&
           nowMs > m_lastActivity && nowMs - m_lastActivity > limit;
}

void VornWebSocket::OriginAnswered(bool allowed) {
    if (Failed())
        return;
    m_protocol.OriginAnswered(allowed);
    if (m_protocol.Closed())
        m_closeReason = m_protocol.CloseReason();
}

bool VornWebSocket::Alive() const {
    uint8_t byte;
    // Peeks without blocking: 0 means the peer shut down, and a would-block error means it is
    // alive with nothing to read.
    const ssize_t count = ::recv(m_socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return count > 0 || (count < 0 && vornIsInProgressError(errno));
}

bool VornWebSocket::SendAll(const std::string& bytes) {
    if (!HasSocket() || !Alive())
        return false;
    int error = 0;
    // Only a send that took every byte counts as success.
    return Send(bytes.data(), bytes.size(), error) == static_cast<ssize_t>(bytes.size());
}

void VornWebSocket::Deliver(std::string composedText) {
    m_server.Deliver(std::move(composedText));
}

bool VornWebSocket::Waiting() const {
    return m_server.Waiting();
}

VornOriginVerdict VornWebSocket::JudgeOrigin(const std::string& origin, const std::string& userAgent) {
    return m_server.JudgeOrigin(origin, userAgent);
}

uint64_t VornWebSocket::RegisterHandOver(const std::string& captureNumber) {
    return m_server.RegisterHandOver(this, captureNumber);
}
