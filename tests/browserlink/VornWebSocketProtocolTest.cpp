/*
 * Drives VornWebSocketProtocol through a FakePeer that records every frame sent, every message
 * delivered, every origin judged and every report number registered. Bytes enter through Receive,
 * first as an HTTP upgrade request that must name vornextension.v1, carry a key and one extension
 * origin, and pass the peer's JudgeOrigin; after that they arrive as client frames. Each text
 * frame is passed to Deliver with the browser's User-Agent line put in front, then answered
 * "accepted" or "refused" depending on whether it holds a usable download URL. Any failure makes
 * Receive return false and leaves a CloseReason that the tests compare word for word.
 */
#include "browserlink/VornWebSocketProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

class FakePeer : public VornWebSocketPeer {
public:
    // onSend runs before the outcome is known, so a test can look at what had been delivered at
    // the moment an answer went out; a failed send is not recorded.
    bool SendAll(const std::string& bytes) override {
        if (onSend)
            onSend();
        if (!sendWorks)
            return false;
        sent.push_back(bytes);
        return true;
    }
    void Deliver(std::string text) override { delivered.push_back(std::move(text)); }
    bool Waiting() const override { return waitingFlag; }
    // Each call records the origin and the agent, and returns whatever verdict the test set.
    VornOriginVerdict JudgeOrigin(const std::string& origin, const std::string& userAgent) override {
        judged.push_back(origin + " | " + userAgent);
        return verdict;
    }
    // nextTicket 0 stands for having no room for another report; otherwise tickets count up from
    // 41, and the extension's number is recorded.
    uint64_t RegisterHandOver(const std::string& number) override {
        if (nextTicket == 0)
            return 0;
        registered.push_back(number);
        return nextTicket++;
    }

    bool sendWorks = true;
    bool waitingFlag = false;
    VornOriginVerdict verdict = VornOriginVerdict::ALLOWED;
    std::vector<std::string> judged;
    uint64_t nextTicket = 41;
    std::vector<std::string> registered;
    std::function<void()> onSend;
    std::vector<std::string> sent;
    std::vector<std::string> delivered;
};

// The handshake must answer this key with ACCEPT below.
const std::string KEY = "dGhlIHNhbXBsZSBub25jZQ==";
// An extension origin with a lowercase id; the same text comes back in the judged list.
const std::string ORIGIN_LINE = "Origin: chrome-extension://mhondkgioghnjmobimhljnpapkgniihh";
// RFC 6455's own example key and accept value.
const std::string ACCEPT = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

std::string request(const std::vector<std::string>& headers) {
    // The request line and Host come first, and the blank line after the headers ends the request.
    std::string text = "GET /chat HTTP/1.1\r\nHost: 127.0.0.1:10007\r\n";
    for (const std::string& header : headers)
        text += header + "\r\n";
    return text + "\r\n";
}

std::string standardRequest() {
    // Upgrade, Connection and Version are included here, though the Plain case below shows the
    // handshake accepts a request without them.
    return request({"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key: " + KEY,
                    "Sec-WebSocket-Protocol: vornextension.v1", "Sec-WebSocket-Version: 13", ORIGIN_LINE,
                    "User-Agent: TestBrowser/1.0 (X11; Linux)"});
}

std::string expectedResponse() {
    // Only vornextension.v1 is echoed back, even when the client offered more than one protocol.
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           ACCEPT + "\r\nSec-WebSocket-Protocol: vornextension.v1\r\n\r\n";
}

struct FrameShape {
    // 0x81 is FIN with the text opcode; masked frames are what a browser client sends.
    uint8_t first = 0x81;
    bool masked = true;
    // 0 picks the shortest length form; 126 or 127 forces that form.
    int lengthForm = 0;
};

std::string frame(const std::string& payload, FrameShape shape = {}) {
    std::string out(1, static_cast<char>(shape.first));
    const uint8_t maskBit = shape.masked ? 0x80 : 0;
    const size_t size = payload.size();
    // With the shortest form, 125 bytes fits in the first length byte, 300 bytes takes the 16-bit
    // form, and 65536 bytes takes the 64-bit form.
    int form = shape.lengthForm ? shape.lengthForm : (size <= 125 ? 0 : size <= 0xFFFF ? 126 : 127);
    if (form == 0) {
        out += static_cast<char>(maskBit | size);
    } else if (form == 126) {
        out += static_cast<char>(maskBit | 126);
        // The 16-bit length is written high byte first.
        out += static_cast<char>((size >> 8) & 0xFF);
        out += static_cast<char>(size & 0xFF);
    } else {
        out += static_cast<char>(maskBit | 127);
        // The 64-bit length is written as eight bytes, high byte first.
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((static_cast<uint64_t>(size) >> shift) & 0xFF);
    }
    // Any four bytes would do, since the server must undo the mask itself.
    const uint8_t mask[4] = {0x37, 0xFA, 0x21, 0x3D};
    if (shape.masked)
        out.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < size; ++i)
        out += shape.masked ? static_cast<char>(payload[i] ^ mask[i % 4]) : payload[i];
    return out;
}

std::string textFrameOut(const std::string& text) {
    // Server frames are unmasked and carry a single length byte, so this only builds texts of up
    // to 125 bytes.
    return std::string("\x81", 1) + static_cast<char>(text.size()) + text;
}

class ProtocolTest : public ::testing::Test {
protected:
    bool Feed(const std::string& bytes) {
        return m_protocol.Receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // Like a socket read: never more than the room the receive buffer has left.
    bool FeedInPieces(const std::string& bytes, size_t piece) {
        for (size_t at = 0; at < bytes.size();) {
            const size_t room = std::min(piece, m_protocol.ReceiveSpace());
            // A room of zero means the protocol cannot take more bytes, and the feed counts that
            // as a failure.
            if (room == 0 || !Feed(bytes.substr(at, room)))
                return false;
            at += room;
        }
        return true;
    }
    void Open() {
        ASSERT_TRUE(Feed(standardRequest()));
        ASSERT_EQ(m_protocol.State(), WEBSOCKET_STATE_OPEN);
        // The handshake reply is cleared so that tests see only what their own frames caused.
        m_peer.sent.clear();
    }
    std::string Composed(const std::string& payload) {
        // Delivered text starts with the handshake's agent after "User-Agent:" with no blank,
        // followed by the frame's payload.
        return "User-Agent:TestBrowser/1.0 (X11; Linux)\r\n" + payload;
    }

    FakePeer m_peer;
    // Declared after m_peer, so the peer it holds by reference is already constructed.
    VornWebSocketProtocol m_protocol{m_peer};
};

TEST_F(ProtocolTest, AnswersTheHandshakeWithTheRfcAcceptValue) {
    ASSERT_TRUE(Feed(standardRequest()));
    EXPECT_EQ(m_protocol.State(), WEBSOCKET_STATE_OPEN);
    ASSERT_EQ(m_peer.sent.size(), 1u);
    EXPECT_EQ(m_peer.sent[0], expectedResponse());
    EXPECT_EQ(m_protocol.UserAgent(), "TestBrowser/1.0 (X11; Linux)");
}

TEST_F(ProtocolTest, AssemblesARequestThatArrivesByteByByte) {
    const std::string text = standardRequest();
    // The first 10 bytes leave the state NEW; after 30 bytes the 20-byte request line has ended
    // and the state is HANDSHAKE.
    ASSERT_TRUE(Feed(text.substr(0, 10)));
    EXPECT_EQ(m_protocol.State(), WEBSOCKET_STATE_NEW);
    ASSERT_TRUE(Feed(text.substr(10, 20)));
    EXPECT_EQ(m_protocol.State(), WEBSOCKET_STATE_HANDSHAKE);
    ASSERT_TRUE(FeedInPieces(text.substr(30), 1));
    EXPECT_EQ(m_protocol.State(), WEBSOCKET_STATE_OPEN);
    ASSERT_EQ(m_peer.sent.size(), 1u);
    EXPECT_EQ(m_peer.sent[0], expectedResponse());
}

struct HandshakeCase {
    const char* name;
    std::vector<std::string> headers;
    bool accepted;
};

class HandshakeTableTest : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(HandshakeTableTest, AcceptsOrRefuses) {
    FakePeer peer;
    VornWebSocketProtocol protocol(peer);
    const std::string text = request(GetParam().headers);
    const bool alive = protocol.Receive(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    EXPECT_EQ(alive, GetParam().accepted);
    if (GetParam().accepted) {
        ASSERT_EQ(peer.sent.size(), 1u);
        EXPECT_EQ(peer.sent[0], expectedResponse());
    } else {
        EXPECT_TRUE(peer.sent.empty());
        // A refused handshake sends nothing back and leaves this reason.
        EXPECT_EQ(protocol.CloseReason(), "HandShake Failed.");
    }
}

const std::string KEY_LINE = "Sec-WebSocket-Key: " + KEY;
const std::string PROTOCOL_LINE = "Sec-WebSocket-Protocol: vornextension.v1";

// The table shows that vornextension.v1 must be the first offered protocol and is compared
// case-sensitively, and that a later protocol line replaces an earlier one. A key of only blanks
// counts as absent. The origin must be one of the extension schemes listed, followed by a
// lowercase id with no blank or path and not overly long. Exactly one Origin line may appear.
INSTANTIATE_TEST_SUITE_P(
    Headers, HandshakeTableTest,
    ::testing::Values(
        HandshakeCase{"Plain", {KEY_LINE, PROTOCOL_LINE, ORIGIN_LINE}, true},
        HandshakeCase{"LowerCaseNames",
                      {"sec-websocket-key: " + KEY, "sec-websocket-protocol: vornextension.v1",
                       "origin: chrome-extension://abcdefgh"},
                      true},
        HandshakeCase{"OursFirstOfTwo",
                      {KEY_LINE, "Sec-WebSocket-Protocol: vornextension.v1, chat", ORIGIN_LINE},
                      true},
        HandshakeCase{"OursSecondOfTwo",
                      {KEY_LINE, "Sec-WebSocket-Protocol: chat, vornextension.v1", ORIGIN_LINE},
                      false},
        HandshakeCase{"ProtocolCaseDiffers",
                      {KEY_LINE, "Sec-WebSocket-Protocol: VornExtension.v1", ORIGIN_LINE},
                      false},
        HandshakeCase{"NoProtocol", {KEY_LINE, ORIGIN_LINE}, false},
        HandshakeCase{"NoKey", {PROTOCOL_LINE, ORIGIN_LINE}, false},
        HandshakeCase{"EmptyKey", {"Sec-WebSocket-Key:   ", PROTOCOL_LINE, ORIGIN_LINE}, false},
        HandshakeCase{"LaterProtocolLineClearsIt",
                      {KEY_LINE, PROTOCOL_LINE, "Sec-WebSocket-Protocol: chat", ORIGIN_LINE},
                      false},
        // No browser page sends a handshake without an Origin: such a request is no extension's.
        HandshakeCase{"NoOrigin", {KEY_LINE, PROTOCOL_LINE}, false},
        HandshakeCase{
            "FirefoxExtension",
            {KEY_LINE, PROTOCOL_LINE, "Origin: moz-extension://0b2c7e4a-1111-2222-3333-444455556666"},
            true},
        HandshakeCase{
            "SafariExtension", {KEY_LINE, PROTOCOL_LINE, "Origin: safari-web-extension://a1b2.c3"}, true},
        HandshakeCase{"BareExtension", {KEY_LINE, PROTOCOL_LINE, "Origin: extension://id"}, true},
        HandshakeCase{"UpperCaseId", {KEY_LINE, PROTOCOL_LINE, "Origin: chrome-extension://ABCD"}, false},
        HandshakeCase{"BlankInId", {KEY_LINE, PROTOCOL_LINE, "Origin: chrome-extension://ab cd"}, false},
        HandshakeCase{"PathAfterId", {KEY_LINE, PROTOCOL_LINE, "Origin: chrome-extension://abcd/x"}, false},
        HandshakeCase{"OverlongId",
                      {KEY_LINE, PROTOCOL_LINE, "Origin: chrome-extension://" + std::string(190, 'a')},
                      false},
        HandshakeCase{"WebPage", {KEY_LINE, PROTOCOL_LINE, "Origin: http://evil.example"}, false},
        HandshakeCase{"SecureWebPage", {KEY_LINE, PROTOCOL_LINE, "Origin: https://evil.example"}, false},
        HandshakeCase{"SandboxedFrame", {KEY_LINE, PROTOCOL_LINE, "Origin: null"}, false},
        HandshakeCase{"LocalFile", {KEY_LINE, PROTOCOL_LINE, "Origin: file://"}, false},
        HandshakeCase{"HostLooksLikeExtension",
                      {KEY_LINE, PROTOCOL_LINE, "Origin: http://chrome-extension.example"},
                      false},
        HandshakeCase{
            "SchemeMerelyEndsInExtension", {KEY_LINE, PROTOCOL_LINE, "Origin: notanextension://x"}, false},
        HandshakeCase{"ExtensionWithoutId", {KEY_LINE, PROTOCOL_LINE, "Origin: chrome-extension://"}, false},
        HandshakeCase{
            "WebOriginAmongTwo",
            {KEY_LINE, PROTOCOL_LINE, "Origin: chrome-extension://abc", "Origin: https://evil.example"},
            false},
        HandshakeCase{
            "TwoExtensionOrigins",
            {KEY_LINE, PROTOCOL_LINE, "Origin: chrome-extension://abc", "Origin: chrome-extension://xyz"},
            false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtocolTest, TheServerJudgesTheOriginWithTheBrowsersUserAgent) {
    ASSERT_TRUE(Feed(standardRequest()));
    // The origin is judged together with the agent taken from the same handshake.
    EXPECT_EQ(m_peer.judged, std::vector<std::string>{"chrome-extension://mhondkgioghnjmobimhljnpapkgniihh | "
                                                      "TestBrowser/1.0 (X11; Linux)"});
}

TEST_F(ProtocolTest, ARefusedOriginIsClosedAtTheHandshake) {
    m_peer.verdict = VornOriginVerdict::REFUSED;
    // The frame sent right behind the refused handshake is never delivered.
    EXPECT_FALSE(Feed(standardRequest() + frame("2:http://files.example/a.zip\r\n")));
    EXPECT_TRUE(m_peer.sent.empty());
    EXPECT_TRUE(m_peer.delivered.empty());
    EXPECT_EQ(m_protocol.CloseReason(), "Extension Not Allowed.");
}

// While the user is asked about the origin, nothing is answered and nothing the client sent is lost.
TEST_F(ProtocolTest, AnOriginBeingAskedAboutHoldsTheHandshakeUntilTheAnswer) {
    for (bool allowed : {true, false}) {
        FakePeer peer;
        // While the verdict is ASKING, Receive returns true but neither answers the handshake nor
        // handles the frame already buffered.
        peer.verdict = VornOriginVerdict::ASKING;
        VornWebSocketProtocol protocol(peer);
        const std::string bytes = standardRequest() + frame("2:http://files.example/a.zip\r\n");
        ASSERT_TRUE(protocol.Receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        EXPECT_TRUE(protocol.Asking());
        EXPECT_EQ(protocol.State(), WEBSOCKET_STATE_HANDSHAKE);
        EXPECT_TRUE(peer.sent.empty());
        // Process during the question delivers nothing.
        EXPECT_TRUE(protocol.Process());
        EXPECT_TRUE(peer.delivered.empty());
        // A yes sends the handshake reply, then handles the held frame: delivered, then answered
        // "accepted".
        protocol.OriginAnswered(allowed);
        EXPECT_FALSE(protocol.Asking());
        if (allowed) {
            EXPECT_FALSE(protocol.Closed());
            EXPECT_EQ(protocol.State(), WEBSOCKET_STATE_OPEN);
            ASSERT_EQ(peer.sent.size(), 2u);
            EXPECT_EQ(peer.sent[0], expectedResponse());
            EXPECT_EQ(peer.sent[1], textFrameOut("accepted"));
            EXPECT_EQ(peer.delivered.size(), 1u);
        } else {
            EXPECT_EQ(protocol.CloseReason(), "Extension Not Allowed.");
            EXPECT_TRUE(peer.sent.empty());
            EXPECT_TRUE(peer.delivered.empty());
        }
        // A second answer changes nothing.
        protocol.OriginAnswered(!allowed);
        // The second, opposite answer is ignored: a closed connection stays closed and an open one
        // stays open.
        EXPECT_EQ(protocol.Closed(), !allowed);
    }
}

TEST_F(ProtocolTest, LoneLineFeedsAreDroppedAndTheLineContinues) {
    // The bare LF inside the key is removed and the line continues, so the joined key still yields
    // the RFC accept value.
    ASSERT_TRUE(Feed("GET / HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBs\nZSBub25jZQ==\r\n" + PROTOCOL_LINE +
                     "\r\n" + ORIGIN_LINE + "\r\n\r\n"));
    ASSERT_EQ(m_peer.sent.size(), 1u);
    EXPECT_EQ(m_peer.sent[0], expectedResponse());
}

TEST_F(ProtocolTest, ByteFFEndsTheScanOfARead) {
    const std::string text = standardRequest();
    // Everything after 0xFF in the same read is discarded, so the request never completes.
    ASSERT_TRUE(Feed("GET / HTTP/1.1\r\n\xFF" + text));
    // The first read ended at 0xFF, so only its request line counts; the full request in the next
    // read completes the handshake.
    EXPECT_EQ(m_protocol.State(), WEBSOCKET_STATE_HANDSHAKE);
    EXPECT_TRUE(m_peer.sent.empty());
    ASSERT_TRUE(Feed(text));
    EXPECT_EQ(m_protocol.State(), WEBSOCKET_STATE_OPEN);
}

TEST_F(ProtocolTest, AnOverlongHandshakeLineCloses) {
    // The filler line alone is MAX_LINE plus 10 bytes long.
    std::string line = "X-Filler: " + std::string(VornWebSocketProtocol::MAX_LINE, 'a');
    EXPECT_FALSE(FeedInPieces("GET / HTTP/1.1\r\n" + line, 4096));
    EXPECT_EQ(m_protocol.CloseReason(), "Client Sent Bad Request.Buffer Exploit Detected !");
}

TEST_F(ProtocolTest, ALongButBoundedLineStillFitsAndTheBufferKeepsRoom) {
    // This line comes to 10 bytes under MAX_LINE, so it is accepted.
    const std::string line = "X-Filler: " + std::string(VornWebSocketProtocol::MAX_LINE - 20, 'a');
    ASSERT_TRUE(FeedInPieces("GET / HTTP/1.1\r\n" + line, 1000));
    // Room is still left after this near-limit line, so the rest of the request can arrive.
    EXPECT_GT(m_protocol.ReceiveSpace(), 0u);
    ASSERT_TRUE(FeedInPieces("\r\n" + standardRequest().substr(16), 4096));
    EXPECT_EQ(m_protocol.State(), WEBSOCKET_STATE_OPEN);
}

TEST_F(ProtocolTest, RefusedHandshakeWhenTheReplyCannotBeSent) {
    m_peer.sendWorks = false;
    // A reply that cannot be sent fails the handshake with the same reason as a bad request.
    EXPECT_FALSE(Feed(standardRequest()));
    EXPECT_EQ(m_protocol.CloseReason(), "HandShake Failed.");
}

TEST_F(ProtocolTest, TextFramesMaskedAndUnmaskedArriveUnchanged) {
    Open();
    ASSERT_TRUE(Feed(frame("1:GET\r\n2:http://h/a.zip\r\n")));
    // The server accepts an unmasked client frame as well.
    ASSERT_TRUE(Feed(frame("plain text", {.masked = false})));
    ASSERT_EQ(m_peer.delivered.size(), 2u);
    EXPECT_EQ(m_peer.delivered[0], Composed("1:GET\r\n2:http://h/a.zip\r\n"));
    EXPECT_EQ(m_peer.delivered[1], Composed("plain text"));
    EXPECT_EQ(m_protocol.State(), WEBSOCKET_STATE_OPEN);
}

TEST_F(ProtocolTest, TwoFramesInOneReadAreHandledInOrder) {
    Open();
    // Both frames come in one read and are handled in arrival order.
    ASSERT_TRUE(Feed(frame("first") + frame("second", {.masked = false})));
    ASSERT_EQ(m_peer.delivered.size(), 2u);
    EXPECT_EQ(m_peer.delivered[0], Composed("first"));
    EXPECT_EQ(m_peer.delivered[1], Composed("second"));
}

TEST_F(ProtocolTest, AFrameSplitIntoSingleBytesIsAssembled) {
    Open();
    const std::string payload(300, 'x');
    // 300 bytes forces the 16-bit length form, and with one byte per read the header itself
    // arrives in pieces.
    ASSERT_TRUE(FeedInPieces(frame(payload) + frame("tail"), 1));
    ASSERT_EQ(m_peer.delivered.size(), 2u);
    EXPECT_EQ(m_peer.delivered[0], Composed(payload));
    EXPECT_EQ(m_peer.delivered[1], Composed("tail"));
}

TEST_F(ProtocolTest, TheLargest16BitFrameIsAccepted) {
    Open();
    // 65535 is the largest length the 16-bit form holds; the a–z pattern makes any misplaced byte
    // visible.
    std::string payload(65535, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(FeedInPieces(frame(payload), 1460));
    ASSERT_EQ(m_peer.delivered.size(), 1u);
    EXPECT_EQ(m_peer.delivered[0], Composed(payload));
}

TEST_F(ProtocolTest, ShortPayloadInTheSixteenBitFormIsAccepted) {
    Open();
    // A non-minimal length form is accepted.
    ASSERT_TRUE(Feed(frame("abc", {.lengthForm = 126})));
    ASSERT_EQ(m_peer.delivered.size(), 1u);
    EXPECT_EQ(m_peer.delivered[0], Composed("abc"));
}

TEST_F(ProtocolTest, AnEmptyTextFrameIsStillAMessage) {
    Open();
    // A zero-length text frame is still delivered as a message.
    ASSERT_TRUE(Feed(frame("")));
    ASSERT_EQ(m_peer.delivered.size(), 1u);
    EXPECT_EQ(m_peer.delivered[0], Composed(""));
}

TEST_F(ProtocolTest, PingGetsAPongWithTheSamePayload) {
    Open();
    const std::string payload(125, 'p');
    // 125 bytes is the largest ping payload the protocol accepts.
    ASSERT_TRUE(Feed(frame(payload, {.first = 0x89})));
    ASSERT_EQ(m_peer.sent.size(), 1u);
    // The pong goes back unmasked, with opcode 0x8A and the same payload, and the ping is never
    // delivered.
    EXPECT_EQ(m_peer.sent[0], std::string("\x8A", 1) + static_cast<char>(125) + payload);
    EXPECT_TRUE(m_peer.delivered.empty());
}

TEST_F(ProtocolTest, PongIsIgnored) {
    Open();
    // "after" has no URL line, so its answer is "refused".
    ASSERT_TRUE(Feed(frame("pong", {.first = 0x8A}) + frame("after")));
    // Only the text frame is answered.
    EXPECT_EQ(m_peer.sent, std::vector<std::string>{textFrameOut("refused")});
    ASSERT_EQ(m_peer.delivered.size(), 1u);
    EXPECT_EQ(m_peer.delivered[0], Composed("after"));
}

TEST_F(ProtocolTest, APongThatCannotBeSentCloses) {
    Open();
    m_peer.sendWorks = false;
    // A ping whose pong cannot be sent closes the connection.
    EXPECT_FALSE(Feed(frame("x", {.first = 0x89})));
    EXPECT_EQ(m_protocol.CloseReason(), "Error on Sending Pong.");
}

struct ViolationCase {
    const char* name;
    std::string bytes;
    const char* reason;
    // deliveredBefore is how many frames reached Deliver before the violation.
    size_t deliveredBefore = 0;
};

class FrameViolationTest : public ::testing::TestWithParam<ViolationCase> {};

TEST_P(FrameViolationTest, ClosesWithItsReason) {
    FakePeer peer;
    VornWebSocketProtocol protocol(peer);
    const std::string bytes = standardRequest() + GetParam().bytes;
    EXPECT_FALSE(protocol.Receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ(protocol.CloseReason(), GetParam().reason);
    EXPECT_EQ(peer.delivered.size(), GetParam().deliveredBefore);
}

// A 64-bit length is refused even for a small payload. A text frame without FIN, a continuation
// frame, a binary frame and a reserved opcode each close with their own reason, and so does a
// close frame. A ping or pong longer than 125 bytes is refused too.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameViolationTest,
    ::testing::Values(ViolationCase{"SixtyFourBitLength", frame("small", {.lengthForm = 127}),
                                    "Too-Long Frame Sended by Client."},
                      ViolationCase{"FirstFragment", frame("part", {.first = 0x01}),
                                    "Invalid Message Received From Client."},
                      ViolationCase{"Continuation", frame("part", {.first = 0x80}),
                                    "Unsupported Frame Type Received From Client."},
                      ViolationCase{"Binary", frame("bin", {.first = 0x82}),
                                    "Unsupported Frame Type Received From Client."},
                      ViolationCase{"ReservedOpcode", frame("x", {.first = 0x8B}),
                                    "Unsupported Frame Type Received From Client."},
                      ViolationCase{"Close", frame("", {.first = 0x88}), "Client is Closing the Connection."},
                      ViolationCase{"LongPing", frame(std::string(126, 'p'), {.first = 0x89}),
                                    "Ping/Pong with Too long Data_Bytes."},
                      ViolationCase{"LongPong", frame(std::string(200, 'p'), {.first = 0x8A}),
                                    "Ping/Pong with Too long Data_Bytes."},
                      ViolationCase{"CloseAfterAGoodFrame", frame("ok") + frame("", {.first = 0x88}),
                                    "Client is Closing the Connection.", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtocolTest, WithTheWaitingFlagEveryFrameIsAnsweredWithWaiting) {
    m_peer.waitingFlag = true;
    ASSERT_TRUE(Feed(standardRequest()));
    // With the flag set, a "waiting" notice follows the handshake reply.
    ASSERT_EQ(m_peer.sent.size(), 2u);
    EXPECT_EQ(m_peer.sent[1], textFrameOut("waiting"));
    ASSERT_TRUE(Feed(frame("one") + frame("ping", {.first = 0x89})));
    // There are six sends: the handshake reply, "waiting", the text frame's "refused", "waiting",
    // the pong, and "waiting".
    ASSERT_EQ(m_peer.sent.size(), 6u);
    // The answer to the text comes first, so the extension reads it before the notice.
    EXPECT_EQ(m_peer.sent[2], textFrameOut("refused"));
    EXPECT_EQ(m_peer.sent[3], textFrameOut("waiting"));
    EXPECT_EQ(m_peer.sent[4][0], '\x8A');
    EXPECT_EQ(m_peer.sent[5], textFrameOut("waiting"));
}

struct AcknowledgementCase {
    const char* name;
    std::string payload;
    bool accepted;
};

// The fixture and the parameter are combined so that Open() and Feed() can be used with table
// cases.
class AcknowledgementTest : public ProtocolTest, public ::testing::WithParamInterface<AcknowledgementCase> {};

TEST_P(AcknowledgementTest, AnswersOnceTheWindowHasTheMessage) {
    Open();
    // The answer is only worth trusting when the window already has the capture.
    size_t deliveredAtAnswer = 0;
    // The count is taken inside the send, showing whether delivery had already happened when the
    // answer left.
    m_peer.onSend = [&] { deliveredAtAnswer = m_peer.delivered.size(); };
    ASSERT_TRUE(Feed(frame(GetParam().payload)));
    ASSERT_EQ(m_peer.delivered.size(), 1u);
    EXPECT_EQ(m_peer.delivered[0], Composed(GetParam().payload));
    EXPECT_EQ(deliveredAtAnswer, 1u);
    EXPECT_EQ(m_peer.sent,
              std::vector<std::string>{textFrameOut(GetParam().accepted ? "accepted" : "refused")});
}

// The table shows that acceptance needs a line-2 URL ending in CRLF, with http, https or ftp and a
// host. A line-3 URL must be usable too, and a line-3 URL alone is refused.
INSTANTIATE_TEST_SUITE_P(
    Messages, AcknowledgementTest,
    ::testing::Values(
        AcknowledgementCase{"Http", "1:GET\r\n2:http://files.example/a.zip\r\n", true},
        AcknowledgementCase{"HttpsWithEverything",
                            "1:POST\r\n2:https://files.example/get?id=7\r\n5:https://files.example/\r\n"
                            "Referer: https://files.example/\r\n__0VornPostData9__:id=7",
                            true},
        AcknowledgementCase{"Ftp", "2:ftp://files.example/pub/a.iso\r\n", true},
        AcknowledgementCase{"PairWithBothUrls",
                            "2:https://media.example/v.webm\r\n3:https://media.example/a.webm\r\n6:media\r\n",
                            true},
        AcknowledgementCase{"NoUrlLine", "1:GET\r\n5:https://files.example/\r\n", false},
        AcknowledgementCase{"EmptyUrl", "2:\r\n", false},
        AcknowledgementCase{"UrlLineWithoutLineEnd", "2:http://files.example/a.zip", false},
        AcknowledgementCase{"UnsupportedScheme", "2:gopher://files.example/a\r\n", false},
        AcknowledgementCase{"NoHost", "2:http://\r\n", false},
        AcknowledgementCase{"AudioOnly", "3:https://media.example/a.webm\r\n", false},
        AcknowledgementCase{"GoodUrlButBadAudioUrl",
                            "2:https://media.example/v.webm\r\n3:gopher://media.example/a\r\n", false},
        AcknowledgementCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A capture that asks for a report: the link takes the extension's number out, puts its own ticket in
// behind the user agent, and accepts with the extension's number.
TEST_F(ProtocolTest, AReportLineBecomesTheLinksTicketAndTheAnswerNamesTheCapture) {
    Open();
    // The report line inside the body must pass through untouched.
    const std::string body = "__0VornPostData9__:a=1\r\nBrellin-Report: 7\r\n";
    ASSERT_TRUE(Feed(frame("1:POST\r\nBrellin-Report: 12\r\n2:http://files.example/a.zip\r\n"
                           "Brellin-Report: 99\r\nBrellin-Report:x\r\nCookie: c=1\r\n" +
                           body)));
    ASSERT_EQ(m_peer.delivered.size(), 1u);
    // Every report line in the head is removed, including 99 and the malformed one; the link's own
    // ticket 41 is put straight behind the agent line.
    EXPECT_EQ(m_peer.delivered[0], "User-Agent:TestBrowser/1.0 (X11; Linux)\r\nBrellin-Report: 41\r\n"
                                   "1:POST\r\n2:http://files.example/a.zip\r\nCookie: c=1\r\n" +
                                       body);
    // Only the first well-formed number, 12, is registered.
    EXPECT_EQ(m_peer.registered, std::vector<std::string>{"12"});
    // The answer names the extension's number, not the link's ticket.
    EXPECT_EQ(m_peer.sent, std::vector<std::string>{textFrameOut("accepted 12")});
}

TEST_F(ProtocolTest, AReportIsRegisteredOnlyForAUsableCaptureWithAWellFormedNumber) {
    struct Case {
        const char* payload;
        const char* answer;
    };
    // A refused capture registers nothing. A ten-digit number, a negative one, one with no blank
    // and a lowercase name are not well-formed reports, so the capture is accepted plainly.
    const Case cases[] = {
        {"Brellin-Report: 5\r\n2:gopher://files.example/a\r\n", "refused"},
        {"Brellin-Report: 1234567890\r\n2:http://files.example/a\r\n", "accepted"},
        {"Brellin-Report: -1\r\n2:http://files.example/a\r\n", "accepted"},
        {"Brellin-Report:5\r\n2:http://files.example/a\r\n", "accepted"},
        {"brellin-report: 5\r\n2:http://files.example/a\r\n", "accepted"},
    };
    for (const Case& c : cases) {
        FakePeer peer;
        VornWebSocketProtocol protocol(peer);
        const std::string bytes = standardRequest() + frame(c.payload);
        ASSERT_TRUE(protocol.Receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
            << c.payload;
        EXPECT_TRUE(peer.registered.empty()) << c.payload;
        // These cases skip Open(), so the handshake reply is the first send and the frame's answer
        // the second.
        ASSERT_EQ(peer.sent.size(), 2u) << c.payload;
        EXPECT_EQ(peer.sent[1], textFrameOut(c.answer)) << c.payload;
        ASSERT_EQ(peer.delivered.size(), 1u);
        // The tested "Brellin-Report: 5" spelling never appears in the delivered text, whether the
        // capture was refused or accepted.
        EXPECT_EQ(peer.delivered[0].find("Brellin-Report: 5"), std::string::npos) << c.payload;
    }
}

// With no room for another report the capture is taken the old way: accepted plainly, without a ticket.
TEST_F(ProtocolTest, WhenNoReportCanBeRegisteredTheCaptureIsAcceptedPlainly) {
    Open();
    m_peer.nextTicket = 0;
    // With no ticket available, the report line is still removed and the answer carries no number.
    ASSERT_TRUE(Feed(frame("Brellin-Report: 3\r\n2:http://files.example/a.zip\r\n")));
    ASSERT_EQ(m_peer.delivered.size(), 1u);
    EXPECT_EQ(m_peer.delivered[0], Composed("2:http://files.example/a.zip\r\n"));
    EXPECT_EQ(m_peer.sent, std::vector<std::string>{textFrameOut("accepted")});
}

TEST_F(ProtocolTest, AnAnswerThatCannotBeSentLeavesTheConnectionToTheReadPath) {
    Open();
    m_peer.sendWorks = false;
    // Receive stays true even though the answer could not be sent, and the capture is still
    // delivered.
    EXPECT_TRUE(Feed(frame("2:http://files.example/a.zip\r\n")));
    EXPECT_EQ(m_peer.delivered.size(), 1u);
    EXPECT_EQ(m_protocol.State(), WEBSOCKET_STATE_OPEN);
}

TEST_F(ProtocolTest, WithoutAUserAgentTheDefaultIsUsed) {
    ASSERT_TRUE(Feed(request({KEY_LINE, PROTOCOL_LINE, ORIGIN_LINE})));
    ASSERT_TRUE(Feed(frame("body")));
    ASSERT_EQ(m_peer.delivered.size(), 1u);
    // This handshake had no User-Agent line, so a fixed default agent line is put in front of the
    // delivered text.
    EXPECT_EQ(m_peer.delivered[0],
              "User-Agent:Mozilla / 5.0 (Windows NT 10.0; Win64; x64) AppleWebKit / 537.36 "
              "(KHTML, like Gecko) Chrome / 73.0.3683.86 Safari / 537.36\r\nbody");
}

TEST_F(ProtocolTest, UserAgentKeepsCommasAndSemicolons) {
    ASSERT_TRUE(Feed(
        request({KEY_LINE, PROTOCOL_LINE, ORIGIN_LINE, "User-Agent: Mozilla/5.0 (X11; Linux x86_64) A, B"})));
    // The agent value is kept whole; it is not split at commas or semicolons.
    EXPECT_EQ(m_protocol.UserAgent(), "Mozilla/5.0 (X11; Linux x86_64) A, B");
}

TEST_F(ProtocolTest, AFrameSentRightBehindTheRequestIsKept) {
    // A frame that shares a read with the handshake is kept and delivered once the connection
    // opens.
    ASSERT_TRUE(Feed(standardRequest() + frame("eager")));
    ASSERT_EQ(m_peer.delivered.size(), 1u);
    EXPECT_EQ(m_peer.delivered[0], Composed("eager"));
}

TEST_F(ProtocolTest, SendTextTakesOnlyShortTexts) {
    Open();
    // 119 bytes is the longest text SendText accepts; at 120 it returns false and sends nothing.
    EXPECT_TRUE(m_protocol.SendText(std::string(119, 'a')));
    EXPECT_FALSE(m_protocol.SendText(std::string(120, 'a')));
    ASSERT_EQ(m_peer.sent.size(), 1u);
    EXPECT_EQ(m_peer.sent[0], textFrameOut(std::string(119, 'a')));
}

TEST_F(ProtocolTest, ReceiveSpaceNeverRunsOutWhileAFrameIsAssembled) {
    Open();
    // The frame takes 8 header bytes (first byte, length byte, two length bytes, four mask bytes),
    // making 65543 bytes in all.
    const std::string bytes = frame(std::string(65535, 'z'));
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t room = m_protocol.ReceiveSpace();
        // At no point while the frame is being assembled may the room drop to zero.
        ASSERT_GT(room, 0u);
        const size_t piece = std::min(room, bytes.size() - at);
        ASSERT_TRUE(Feed(bytes.substr(at, piece)));
        at += piece;
    }
    EXPECT_EQ(m_peer.delivered.size(), 1u);
}

} // namespace
