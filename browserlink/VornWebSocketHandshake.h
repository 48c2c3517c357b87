#pragma once

#include <string>

// The opening handshake of one extension connection: the header lines it cares about and the reply.
class VornWebSocketHandshake {
public:
    static constexpr const char* SUBPROTOCOL = "vornextension.v1";
    static constexpr const char* GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

    // Matches one request line against the headers the server reads; every other line is ignored.
    void MatchLine(const std::string& line);
    // True when the reply may be sent as far as the request goes: a key, our subprotocol, and exactly one
    // Origin, an extension page's. Whether that extension may use the link is asked of the server.
    bool Acceptable() const;
    // The extension page's origin the request came from (empty until one was seen).
    const std::string& Origin() const { return m_origin; }
    // The 101 reply for the key seen so far.
    std::string Response() const;
    const std::string& UserAgent() const { return m_userAgent; }
    const std::string& Subprotocol() const { return m_subprotocol; }

    // The Sec-WebSocket-Accept value for a client key.
    static std::string AcceptValue(const std::string& key);
    // Browsers send Origin on every WebSocket handshake; only extension pages may use the link.
    static bool IsExtensionOrigin(const std::string& origin);
    // An extension origin fit to be remembered: an extension scheme and an id of letters, digits, '-'
    // and '.', bounded, lower case, nothing after the id.
    static bool IsWellFormedExtensionOrigin(const std::string& origin);
    static constexpr size_t MAX_ORIGIN = 200;

private:
    std::string m_acceptSource;
    std::string m_userAgent;
    std::string m_subprotocol;
    std::string m_origin;
    int m_originLines = 0;
    bool m_webOrigin = false;
};
