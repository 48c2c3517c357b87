#pragma once

#include "base/VornSocket.h"
#include "browserlink/VornWebSocketPeer.h"
#include "browserlink/VornWebSocketProtocol.h"

#include <cstdint>
#include <string>
#include <vector>

class VornWebSocketServer;

// One accepted extension connection: its socket and the protocol reader behind it.
class VornWebSocket : public VornSocket, private VornWebSocketPeer {
public:
    // A connection in the handshake or inside a frame is dropped after this long without activity.
    static constexpr uint64_t HALF_OPEN_MS = 8000;
    // A handshake that waits for the user's answer about its origin is closed unanswered after this long.
    static constexpr uint64_t ORIGIN_ANSWER_MS = 60000;

    explicit VornWebSocket(VornWebSocketServer& server);

    // Reads what the socket has and processes it. On failure CloseReason() tells why and the server
    // removes the connection.
    void OnReadable();
    // The readiness loop saw an error or hang-up on the socket.
    void OnSocketError(const std::string& text);
    bool IsIdle() const override;
    bool isIdleAt(uint64_t nowMs) const;
    // A short text frame ("waiting", "nowaiting"); false when it could not be sent.
    bool SendText(const std::string& text) { return m_protocol.SendText(text); }
    // The user answered about the origin this handshake waits for.
    void OriginAnswered(bool allowed);

    int ConnectionState() const { return m_protocol.State(); }
    // Past its handshake: frames come and go.
    bool IsOpen() const { return m_protocol.State() >= WEBSOCKET_STATE_OPEN; }
    bool Asking() const { return m_protocol.Asking(); }
    const std::string& Origin() const { return m_protocol.Origin(); }
    bool Failed() const { return !m_closeReason.empty(); }
    const std::string& CloseReason() const { return m_closeReason; }

private:
    bool SendAll(const std::string& bytes) override;
    void Deliver(std::string composedText) override;
    bool Waiting() const override;
    VornOriginVerdict JudgeOrigin(const std::string& origin, const std::string& userAgent) override;
    uint64_t RegisterHandOver(const std::string& captureNumber) override;
    // Sound without consuming input: a peer that has closed or failed cannot take a reply.
    bool Alive() const;

    VornWebSocketServer& m_server;
    VornWebSocketProtocol m_protocol;
    std::vector<uint8_t> m_scratch;
    std::string m_closeReason;
};
