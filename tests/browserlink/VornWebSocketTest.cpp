/*
 * Tests when one WebSocket connection counts as idle, and how it behaves once its peer closes.
 * Each test drives the connection over a real loopback socket pair. The fixture gives the server
 * end to the connection and keeps the client end. Every write from the client is followed by a
 * direct OnReadable call, so parsing happens at once and in order. The idle limit depends on the
 * state: eight seconds during the handshake or inside a frame, a minute while the user is asked
 * about the origin, and none when open between frames.
 */
#include "browserlink/VornWebSocket.h"

#include "base/VornSocketSystem.h"
#include "browserlink/VornWebSocketServer.h"
#include "tests/support/LoopbackListener.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>

namespace {

// One connection over a loopback pair, with a server that is never started around it.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The listener only serves to build the pair and goes out of scope when SetUp returns.
        LoopbackListener listener;
        const LoopbackPair pair = makeLoopbackPair(listener);
        const int ends[2] = {pair.server, pair.client};
        m_connection.Attach(ends[0], sockaddr_in{});
        m_connection.SetState(VORN_SOCKET_CONNECTED);
        m_client = ends[1];
    }
    void TearDown() override { vornSocketClose(m_client); }

    void ClientSends(const std::string& bytes) {
        ASSERT_EQ(::send(m_client, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        // The server is never started and nothing else polls the socket, so each send is followed
        // by a direct read.
        m_connection.OnReadable();
    }
    void SendHandshake(const std::string& origin) {
        ClientSends("GET / HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Protocol: vornextension.v1\r\nOrigin: " +
                    origin + "\r\n\r\n");
    }
    void OpenConnection() {
        SendHandshake("chrome-extension://allowed");
        ASSERT_EQ(m_connection.ConnectionState(), WEBSOCKET_STATE_OPEN) << m_connection.CloseReason();
    }

    VornMessageQueue m_window;
    // Only this origin is accepted outright; any other origin is put to the user.
    VornWebSocketServer m_server{m_window, 0, [] { return std::string("chrome-extension://allowed"); }};
    VornWebSocket m_connection{m_server};
    int m_client = -1;
};

TEST_F(ConnectionTest, AConnectionInItsHandshakeIsIdleOnlyAfterMoreThanEightSeconds) {
    ClientSends("GET / HTTP/1.1\r\n");
    ASSERT_EQ(m_connection.ConnectionState(), WEBSOCKET_STATE_HANDSHAKE);
    m_connection.SetLastActivity(1'000'000);
    // Last activity at 1,000,000: 1,008,000 is exactly 8,000 later and not idle, while 1,008,001
    // is, so the limit is strictly greater than 8,000.
    EXPECT_FALSE(m_connection.isIdleAt(1'008'000));
    EXPECT_TRUE(m_connection.isIdleAt(1'008'001));
    // A clock that went back makes nothing idle.
    EXPECT_FALSE(m_connection.isIdleAt(900'000));
    // With a last activity of zero, nothing is idle, even at 1,008,001.
    m_connection.SetLastActivity(0);
    EXPECT_FALSE(m_connection.isIdleAt(1'008'001));
}

// The user may take a while to answer about an extension: its handshake waits up to a minute.
TEST_F(ConnectionTest, AHandshakeWaitingForTheUsersAnswerIsIdleOnlyAfterAMinute) {
    SendHandshake("chrome-extension://unknown");
    ASSERT_TRUE(m_connection.Asking()) << m_connection.CloseReason();
    // The unknown origin posts a WM_BROWSER_ORIGIN question to the window's queue.
    auto question = m_window.TryTake();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->id, WM_BROWSER_ORIGIN);
    m_connection.SetLastActivity(1'000'000);
    EXPECT_FALSE(m_connection.isIdleAt(1'060'000));
    EXPECT_TRUE(m_connection.isIdleAt(1'060'001));
    m_connection.OriginAnswered(true);
    EXPECT_EQ(m_connection.ConnectionState(), WEBSOCKET_STATE_OPEN);
    // Once the answer opens the connection, even 99,000,000 after its last activity is not idle.
    EXPECT_FALSE(m_connection.isIdleAt(100'000'000));
}

TEST_F(ConnectionTest, AnOpenConnectionBetweenFramesIsNeverIdle) {
    OpenConnection();
    m_connection.SetLastActivity(1'000'000);
    EXPECT_FALSE(m_connection.isIdleAt(100'000'000));
}

TEST_F(ConnectionTest, AConnectionInsideAFrameTimesOut) {
    OpenConnection();
    // Only the header bytes of a frame arrive, so the connection waits inside that frame for the
    // rest.
    ClientSends(std::string("\x81\x85", 2));
    ASSERT_EQ(m_connection.ConnectionState(), WEBSOCKET_STATE_FRAME);
    m_connection.SetLastActivity(1'000'000);
    EXPECT_TRUE(m_connection.isIdleAt(1'008'001));
}

TEST_F(ConnectionTest, APeerThatClosedEndsTheConnectionWithTheReadingError) {
    OpenConnection();
    // Shutting the client's sending side makes the server end read end-of-stream.
    shutdown(m_client, SHUT_WR);
    m_connection.OnReadable();
    EXPECT_EQ(m_connection.CloseReason(), "Error on Reading from WebSocket");
}

TEST_F(ConnectionTest, NoTextIsSentToAPeerThatHasClosed) {
    OpenConnection();
    EXPECT_TRUE(m_connection.SendText("waiting"));
    shutdown(m_client, SHUT_WR);
    // After the peer has shut its sending side, SendText returns false.
    EXPECT_FALSE(m_connection.SendText("nowaiting"));
}

} // namespace
