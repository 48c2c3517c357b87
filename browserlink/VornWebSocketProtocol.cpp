/*
 * Turns raw bytes from one extension connection into a handshake and then into text, ping and pong
 * frames. Bytes are appended to m_receive and consumed from m_head. ScanHandshake collects CRLF
 * lines until the blank one, FinishHandshake asks the peer about the origin, and Open sends the
 * 101 reply. After that, ParseFrame reads frames one at a time, resuming across reads because
 * header, length and mask state live in members. Every text message is delivered to the peer and
 * answered with accepted or refused, and the first Close reason sticks and ends the connection.
 */
#include "browserlink/VornWebSocketProtocol.h"

#include "browserlink/VornCaptureParser.h"

namespace {

constexpr const char* DEFAULT_USER_AGENT = "Mozilla / 5.0 (Windows NT 10.0; Win64; x64) AppleWebKit / 537.36 "
                                           "(KHTML, like Gecko) Chrome / 73.0.3683.86 Safari / 537.36";
constexpr uint8_t OPCODE_TEXT = 1;
constexpr uint8_t OPCODE_CLOSE = 8;
constexpr uint8_t OPCODE_PING = 9;
constexpr uint8_t OPCODE_PONG = 10;

} // namespace

VornWebSocketProtocol::VornWebSocketProtocol(VornWebSocketPeer& peer) : m_peer(peer) {
    // Reserved once, so appends up to these sizes do not reallocate on every read.
    m_receive.reserve(RECEIVE_CAPACITY);
    m_message.reserve(MESSAGE_CAPACITY);
}

size_t VornWebSocketProtocol::ReceiveSpace() const {
    const size_t used = Buffered() + m_line.size();
    // Example: 30000 bytes buffered and a 2000-byte unfinished line leave 768; the result is 0
    // once the two reach 32768.
    return used >= RECEIVE_CAPACITY ? 0 : RECEIVE_CAPACITY - used;
}

bool VornWebSocketProtocol::Receive(const uint8_t* data, size_t length) {
    if (Closed())
        return false;
    // Compacting first drops consumed bytes, so only unread ones count against the capacity; a
    // longer read is cut to the space left.
    Compact();
    m_receive.append(reinterpret_cast<const char*>(data), length < ReceiveSpace() ? length : ReceiveSpace());
    return Process();
}

bool VornWebSocketProtocol::Process() {
    if (m_asking)
        // The client sends nothing before our reply; what it sent stays for after it.
        return !Closed();
    // Once Open has run during the scan, the same call goes on to the frames that followed the
    // request.
    if (m_state <= WEBSOCKET_STATE_HANDSHAKE)
        ScanHandshake();
    // Stops at an incomplete frame; the rest waits for the next read.
    while (!Closed() && m_state >= WEBSOCKET_STATE_OPEN && Buffered() > 0 && ParseFrame()) {
    }
    Compact();
    return !Closed();
}

void VornWebSocketProtocol::Compact() {
    m_receive.erase(0, m_head);
    m_head = 0;
}

void VornWebSocketProtocol::Close(const char* reason) {
    if (m_closeReason.empty())
        m_closeReason = reason;
}

void VornWebSocketProtocol::ScanHandshake() {
    while (!Closed() && !m_asking && m_state <= WEBSOCKET_STATE_HANDSHAKE && Buffered() > 0) {
        const uint8_t byte = static_cast<uint8_t>(m_receive[m_head]);
        Consume(1);
        if (byte == 0xFF) {
            // Nothing after 0xFF belongs to a request.
            Consume(Buffered());
            return;
        }
        // A line ends only at CRLF; a '\n' without a '\r' before it is skipped and the line goes
        // on.
        if (byte == '\n') {
            if (!m_line.empty() && m_line.back() == '\r') {
                m_line.pop_back();
                std::string line;
                line.swap(m_line);
                HandleLine(line);
            }
            continue;
        }
        m_line += static_cast<char>(byte);
        // Stops one endless line from filling the buffer.
        if (m_line.size() >= MAX_LINE)
            Close("Client Sent Bad Request.Buffer Exploit Detected !");
    }
}

void VornWebSocketProtocol::HandleLine(const std::string& line) {
    // The blank line after the headers ends the request.
    if (line.empty()) {
        FinishHandshake();
        return;
    }
    // The first nonempty line moves the state to handshake; every line, the first included, is
    // offered to MatchLine.
    if (m_state == WEBSOCKET_STATE_NEW) {
        m_state = WEBSOCKET_STATE_HANDSHAKE;
        m_message.clear();
    }
    m_handshake.MatchLine(line);
}

void VornWebSocketProtocol::FinishHandshake() {
    if (!m_handshake.Acceptable()) {
        Close("HandShake Failed.");
        return;
    }
    // ASKING leaves the connection half-open until OriginAnswered; the bytes still buffered are
    // kept for then.
    switch (m_peer.JudgeOrigin(m_handshake.Origin(), m_handshake.UserAgent())) {
    case VornOriginVerdict::ALLOWED:
        Open();
        break;
    case VornOriginVerdict::REFUSED:
        Close("Extension Not Allowed.");
        break;
    case VornOriginVerdict::ASKING:
        m_asking = true;
        break;
    }
}

void VornWebSocketProtocol::OriginAnswered(bool allowed) {
    // Ignored unless this connection waits for an answer, so a second answer does nothing.
    if (!m_asking || Closed())
        return;
    m_asking = false;
    if (!allowed) {
        Close("Extension Not Allowed.");
        return;
    }
    Open();
    // Frames the client sent while the question was open were held by Process and are parsed now.
    Process();
}

void VornWebSocketProtocol::Open() {
    // A reply that cannot be sent closes the connection instead of opening it.
    if (!m_peer.SendAll(m_handshake.Response())) {
        Close("HandShake Failed.");
        return;
    }
    // Kept because every delivered message is prefixed with this user agent.
    m_userAgent = m_handshake.UserAgent();
    m_state = WEBSOCKET_STATE_OPEN;
    m_payloadLength = 0;
    m_message.clear();
    // Bytes after the request stay buffered: they are the client's first frames.
    if (m_peer.Waiting())
        SendText("waiting");
}

bool VornWebSocketProtocol::ParseFrame() {
    // In the frame state the header was read on an earlier call, so parsing resumes at the length,
    // the mask or the payload.
    if (m_state == WEBSOCKET_STATE_OPEN && !ReadFrameHeader())
        return false;
    if (m_extendedPending > 0 && !ReadExtendedLength())
        return false;
    if (m_masked && !m_maskRead) {
        if (Buffered() < 4)
            return false;
        for (int i = 0; i < 4; ++i)
            m_mask[i] = static_cast<uint8_t>(m_receive[m_head + i]);
        Consume(4);
        m_maskRead = true;
    }
    // Payload bytes are gathered across reads until the length is met; the mask, if any, is
    // removed in HandleFrame.
    const size_t wanted = m_payloadLength - m_message.size();
    const size_t taken = Buffered() < wanted ? Buffered() : wanted;
    m_message.append(m_receive, m_head, taken);
    Consume(taken);
    if (m_message.size() < m_payloadLength)
        return false;
    HandleFrame();
    return !Closed();
}

bool VornWebSocketProtocol::ReadFrameHeader() {
    if (Buffered() < 2)
        return false;
    m_state = WEBSOCKET_STATE_FRAME;
    m_maskRead = m_ping = m_pong = false;
    const uint8_t first = static_cast<uint8_t>(m_receive[m_head]);
    const uint8_t second = static_cast<uint8_t>(m_receive[m_head + 1]);
    Consume(2);
    const uint8_t opcode = first & 0x0F;
    // Without the FIN bit the frame is a fragment, and fragments are refused.
    if (!(first & 0x80)) {
        Close("Invalid Message Received From Client.");
        return false;
    }
    if (opcode == OPCODE_CLOSE) {
        Close("Client is Closing the Connection.");
        return false;
    }
    m_ping = opcode == OPCODE_PING;
    m_pong = opcode == OPCODE_PONG;
    if (opcode != OPCODE_TEXT && !m_ping && !m_pong) {
        Close("Unsupported Frame Type Received From Client.");
        return false;
    }
    m_masked = (second & 0x80) != 0;
    const uint8_t length = second & 0x7F;
    // Control frames carry at most 125 bytes, which also lets the pong length fit in one byte.
    if ((m_ping || m_pong) && length > 125) {
        Close("Ping/Pong with Too long Data_Bytes.");
        return false;
    }
    // 126 and 127 announce a 2- or 8-byte extended length that follows.
    m_payloadLength = length <= 125 ? length : 0;
    m_extendedPending = length == 126 ? 2 : length == 127 ? 8 : 0;
    return true;
}

bool VornWebSocketProtocol::ReadExtendedLength() {
    // An 8-byte length is refused before its bytes are read, so a frame carries at most 65535
    // bytes.
    if (m_extendedPending == 8) {
        Close("Too-Long Frame Sended by Client.");
        return false;
    }
    if (Buffered() < 2)
        return false;
    // Big-endian: the bytes 0x01 0x2C give 300.
    m_payloadLength = (static_cast<uint32_t>(static_cast<uint8_t>(m_receive[m_head])) << 8) |
                      static_cast<uint8_t>(m_receive[m_head + 1]);
    Consume(2);
    m_extendedPending = 0;
    return true;
}

void VornWebSocketProtocol::HandleFrame() {
    if (m_masked) {
        for (size_t i = 0; i < m_message.size(); ++i)
            m_message[i] = static_cast<char>(m_message[i] ^ m_mask[i % 4]);
    }
    if (m_ping) {
        // 0x8A starts a final pong frame that echoes the ping's payload, unmasked as server frames
        // are.
        std::string pong("\x8A", 1);
        pong += static_cast<char>(m_message.size());
        pong += m_message;
        if (!m_peer.SendAll(pong)) {
            Close("Error on Sending Pong.");
            return;
        }
    } else if (!m_pong) {
        HandleText();
    }
    // Back between frames, ready for the next header.
    m_state = WEBSOCKET_STATE_OPEN;
    m_payloadLength = 0;
    m_message.clear();
    if (m_peer.Waiting())
        SendText("waiting");
}

void VornWebSocketProtocol::HandleText() {
    // A message before any user agent was known gets the fixed default.
    if (m_userAgent.empty())
        m_userAgent = DEFAULT_USER_AGENT;
    std::string number;
    const std::string payload = VornCaptureParser::TakeReportLines(m_message, number);
    std::string head = "User-Agent:" + m_userAgent + "\r\n";
    const bool usable = VornCaptureParser::HoldsDownloadUrl(head + payload);
    // A ticket is asked for only when the message names a usable download and carried a capture
    // number; 0 means none, also when the server holds no more.
    const uint64_t ticket = usable && !number.empty() ? m_peer.RegisterHandOver(number) : 0;
    if (ticket != 0)
        head += std::string(VornCaptureParser::REPORT_LINE) + std::to_string(ticket) + "\r\n";
    // The window has the message before the extension hears the answer.
    m_peer.Deliver(head + payload);
    // The extension drops the browser's own download only on "accepted", or, when it asked for a report,
    // on the report that the first reply was good; a lost answer leaves the browser's download running.
    if (!usable)
        SendText(ACKNOWLEDGE_REFUSED);
    else if (ticket != 0)
        SendText(std::string(ACKNOWLEDGE_ACCEPTED) + " " + number);
    else
        SendText(ACKNOWLEDGE_ACCEPTED);
}

bool VornWebSocketProtocol::SendText(const std::string& text) {
    // Text under 120 bytes keeps its length in the 7-bit field of the second byte, and 0x81 marks
    // a final text frame.
    if (text.size() >= MAX_SENT_TEXT)
        return false;
    std::string frame("\x81", 1);
    frame += static_cast<char>(text.size());
    frame += text;
    return m_peer.SendAll(frame);
}
