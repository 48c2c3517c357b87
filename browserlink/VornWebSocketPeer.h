#pragma once

#include <cstdint>
#include <string>

// What the server says of an extension origin at the handshake.
enum class VornOriginVerdict {
    ALLOWED,
    REFUSED,
    // The user is asked; the handshake waits for the answer (OriginAnswered).
    ASKING,
};

// What a WebSocket connection's protocol reader needs from the socket and the server around it.
class VornWebSocketPeer {
public:
    virtual ~VornWebSocketPeer() = default;
    // Sends the bytes in one call after checking the connection is still alive; false when it is not
    // or when the send did not take every byte.
    virtual bool SendAll(const std::string& bytes) = 0;
    // Hands a complete text message, already prefixed with the user agent, to the main window.
    virtual void Deliver(std::string composedText) = 0;
    // The server's waiting flag.
    virtual bool Waiting() const = 0;
    // Whether the extension page of this origin may use the link.
    virtual VornOriginVerdict JudgeOrigin(const std::string& origin, const std::string& userAgent) = 0;
    // Remembers that the extension waits for the report on its capture number; the ticket the program
    // reports it by, 0 when no more can be remembered.
    virtual uint64_t RegisterHandOver(const std::string& captureNumber) = 0;
};
