#include "browserlink/VornWebSocketHandshake.h"

#include "base/VornHash.h"
#include "base/VornText.h"

#include <cctype>

namespace {

// A header line holds the name at its start; the value stops at ';' or ',' unless the whole line is meant.
bool headerValue(const std::string& line, const char* name, bool wholeLine, std::string& value) {
    size_t position = 0;
    if (!vornFindHeaderField(line, name, position, true))
        return false;
    value = vornHeaderValue(line, position, wholeLine);
    return true;
}

std::string sha1Base64(const std::string& text) {
    return vornBase64Encode(vornSha1(text));
}

} // namespace

void VornWebSocketHandshake::MatchLine(const std::string& line) {
    std::string value;
    if (headerValue(line, "Sec-WebSocket-Key", false, value)) {
        if (!value.empty())
            m_acceptSource = value + GUID;
    } else if (headerValue(line, "Sec-WebSocket-Protocol", false, value)) {
        m_subprotocol = value == SUBPROTOCOL ? value : std::string();
    } else if (headerValue(line, "User-Agent", true, value)) {
        m_userAgent = value;
    } else if (headerValue(line, "Origin", true, value)) {
        // One web origin among several lines is enough to refuse.
        if (!IsWellFormedExtensionOrigin(value))
            m_webOrigin = true;
        ++m_originLines;
        m_origin = value;
    }
}

bool VornWebSocketHandshake::Acceptable() const {
    // A request without an Origin comes from no browser page at all; the extension that may use the link
    // is known only by it.
    return !m_acceptSource.empty() && !m_subprotocol.empty() && !m_webOrigin && m_originLines == 1;
}

std::string VornWebSocketHandshake::Response() const {
    return std::string("HTTP/1.1 101 Switching Protocols\r\n"
                       "Upgrade: websocket\r\n"
                       "Connection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: ") +
           sha1Base64(m_acceptSource) + "\r\nSec-WebSocket-Protocol: " + SUBPROTOCOL + "\r\n\r\n";
}

std::string VornWebSocketHandshake::AcceptValue(const std::string& key) {
    return sha1Base64(key + GUID);
}

bool VornWebSocketHandshake::IsExtensionOrigin(const std::string& origin) {
    // chrome-extension://, moz-extension://, safari-web-extension://, ms-browser-extension:// and
    // extension:// all name the scheme of an extension page; "null", http(s) and file pages do not.
    const std::string lower = vornToLower(origin);
    const size_t schemeEnd = lower.find("://");
    if (schemeEnd == std::string::npos || schemeEnd + 3 >= lower.size())
        return false;
    const std::string scheme = lower.substr(0, schemeEnd);
    const std::string suffix = "extension";
    if (scheme.size() < suffix.size() || scheme.compare(scheme.size() - suffix.size(), suffix.size(), suffix))
        return false;
    for (char c : scheme) {
        if (!std::islower(static_cast<unsigned char>(c)) && c != '-')
            return false;
    }
    return scheme.size() == suffix.size() || scheme[scheme.size() - suffix.size() - 1] == '-';
}

bool VornWebSocketHandshake::IsWellFormedExtensionOrigin(const std::string& origin) {
    if (origin.size() > MAX_ORIGIN || !IsExtensionOrigin(origin))
        return false;
    const size_t idStart = origin.find("://") + 3;
    for (size_t at = 0; at < origin.size(); ++at) {
        const char c = origin[at];
        const bool fits = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          (at >= idStart && c == '.') || (at == idStart - 3 && c == ':') ||
                          (at >= idStart - 2 && at < idStart && c == '/');
        if (!fits)
            return false;
    }
    return true;
}
