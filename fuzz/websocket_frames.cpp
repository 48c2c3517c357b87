// Feeds arbitrary bytes to one extension connection's reader: the handshake line scanner from a fresh
// connection, or the frame reader after a valid handshake, in reads of varying size.
#include "browserlink/VornWebSocketProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

class QuietPeer : public VornWebSocketPeer {
public:
    bool SendAll(const std::string& bytes) override { return !bytes.empty() && m_sendWorks; }
    void Deliver(std::string text) override {
        // The composed text always starts with the user agent line.
        if (text.rfind("User-Agent:", 0) != 0)
            __builtin_trap();
    }
    bool Waiting() const override { return m_waiting; }
    VornOriginVerdict JudgeOrigin(const std::string&, const std::string&) override { return m_verdict; }
    uint64_t RegisterHandOver(const std::string& captureNumber) override {
        return captureNumber.empty() || !m_handOvers ? 0 : 1;
    }

    bool m_sendWorks = true;
    bool m_waiting = false;
    bool m_handOvers = true;
    VornOriginVerdict m_verdict = VornOriginVerdict::ALLOWED;
};

const char REQUEST[] = "GET / HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Protocol: vornextension.v1\r\n\r\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    QuietPeer peer;
    const uint8_t mode = data[0];
    const size_t piece = 1 + data[1] % 64 * 97;
    peer.m_waiting = mode & 2;
    peer.m_sendWorks = !(mode & 4);
    peer.m_handOvers = !(mode & 8);
    // The handshake's three outcomes: allowed, refused, and waiting for the user's answer.
    peer.m_verdict = (mode & 16)   ? VornOriginVerdict::REFUSED
                     : (mode & 32) ? VornOriginVerdict::ASKING
                                   : VornOriginVerdict::ALLOWED;
    VornWebSocketProtocol protocol(peer);
    if (mode & 1) {
        protocol.Receive(reinterpret_cast<const uint8_t*>(REQUEST), sizeof REQUEST - 1);
    }
    data += 2;
    size -= 2;
    while (size > 0 && !protocol.Closed()) {
        const size_t room = protocol.ReceiveSpace();
        if (room == 0)
            __builtin_trap();
        size_t length = piece < room ? piece : room;
        length = length < size ? length : size;
        protocol.Receive(data, length);
        if (protocol.State() < WEBSOCKET_STATE_NEW || protocol.State() > WEBSOCKET_STATE_FRAME)
            __builtin_trap();
        data += length;
        size -= length;
    }
    return 0;
}
