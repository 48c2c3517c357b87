/*
 * Tests a WebSocket link server that hands browser-extension messages to a main-window message
 * queue. The fixture starts the server on a port the system picks. It gives the server a callback
 * that returns the allowed origins, and that callback is read from the server's thread. Most tests
 * run a Python client script through a named scenario. They then read what reached the queue:
 * texts as WM_BROWSER_MESSAGE, and questions about unknown origins as WM_BROWSER_ORIGIN, which the
 * test answers through AnswerOrigin. Other tests drive hand-over reports, waiting notices, frame
 * violations and listener behaviour through the server's public calls.
 */
#include "browserlink/VornWebSocketServer.h"

#include "browserlink/VornCaptureParser.h"

#include "tests/support/Ipv6Loopback.h"
#include "tests/support/WebSocketClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// BRELLIN_SOURCE_DIR comes from the build, so the script is found wherever the tests run from.
const std::string SCRIPT = std::string(BRELLIN_SOURCE_DIR) + "/tests/support/WebSocketClient.py";
const std::string AGENT = "BrellinTest/1.0 (X11; Linux x86_64)";
// Every text that reaches the window starts with the handshake's User-Agent header as one line.
// Expected texts therefore assume the script sends exactly AGENT.
const std::string PREFIX = "User-Agent:" + AGENT + "\r\n";
// The client's own origin (WebSocketClient.py), and two more the tests allow.
const std::string CLIENT_ORIGIN = "chrome-extension://abcdefghijklmnopabcdefghijklmnop";
const std::string CHROME = "chrome-extension://nkeimhogjdpnpccoofpliimaahmaaome";
const std::string FIREFOX = "moz-extension://9f3c1e2a-5d1b-4c7e-8a0f-1234567890ab";

// A server on a port of the system's choosing, with the main window's messages in a queue. The allowed
// origins stand in for the AllowedExtensions setting, read at each handshake.
class ServerTest : public ::testing::Test {
protected:
    // Port 0 lets the system choose. WaitForListener returns 0 when no listener came up, as the
    // port test below shows, so the ASSERT stops the test before a client is started.
    void SetUp() override {
        // The server runs this callback at each handshake from its own thread while tests call
        // Allow, so the copy is made under the lock and returned by value.
        m_server = std::make_unique<VornWebSocketServer>(m_window, 0, [this] {
            std::lock_guard<std::mutex> guard(m_allowedLock);
            return m_allowed;
        });
        ASSERT_TRUE(m_server->Start());
        m_port = m_server->WaitForListener(30s);
        ASSERT_NE(m_port, 0);
    }

    // Runs a scenario to its end and expects the client to be content.
    void Run(const std::vector<std::string>& scenario) {
        // The client's Output is attached to any failure, so the script's own explanation shows in
        // the test log.
        WebSocketClient client(SCRIPT, m_port, scenario);
        EXPECT_TRUE(client.Succeeded()) << client.Output();
    }

    // The texts that reached the main window, in order.
    std::vector<std::string> Received(size_t count) {
        // Each wait is bounded at 10 s, and a timeout ends the loop. A missing message then gives
        // a shorter vector and a failed comparison rather than a hang.
        std::vector<std::string> texts;
        while (texts.size() < count) {
            auto message = m_window.Wait(10s);
            if (!message)
                break;
            // Only plain texts are expected here; an origin question arriving in their place fails
            // at this point.
            EXPECT_EQ(message->id, WM_BROWSER_MESSAGE);
            texts.push_back(message->text);
        }
        return texts;
    }

    // Polls at most 400 times, 50 ms apart, so it gives the server about 20 s to reach the count.
    bool ConnectionsDropTo(size_t count) {
        for (int i = 0; i < 400 && m_server->ConnectionCount() != count; ++i)
            std::this_thread::sleep_for(50ms);
        return m_server->ConnectionCount() == count;
    }

    // Replaces the whole list rather than adding to it, so a later Allow can take an origin out.
    void Allow(const std::string& origins) {
        std::lock_guard<std::mutex> guard(m_allowedLock);
        m_allowed = origins;
    }

    VornMessageQueue m_window;
    std::mutex m_allowedLock;
    // Entries are separated by two spaces and by a tab, so the server must split the setting on
    // mixed whitespace.
    std::string m_allowed = CHROME + "  " + CLIENT_ORIGIN + "\t" + FIREFOX;
    std::unique_ptr<VornWebSocketServer> m_server;
    uint16_t m_port = 0;
};

TEST_F(ServerTest, RealClientTextsReachTheMainWindowInOrder) {
    // The payload's CRLF line breaks are expected to pass through unchanged, after the prefix.
    Run({"texts", "1:GET\r\n2:http://files.example/a.zip\r\n", "second"});
    EXPECT_EQ(Received(2), (std::vector<std::string>{PREFIX + "1:GET\r\n2:http://files.example/a.zip\r\n",
                                                     PREFIX + "second"}));
    // Nothing beyond the two texts may be queued.
    EXPECT_FALSE(m_window.TryTake());
}

TEST_F(ServerTest, AFrameOfTheLargest16BitLengthArrivesWhole) {
    Run({"big"});
    const auto texts = Received(1);
    ASSERT_EQ(texts.size(), 1u);
    // 65535 is the largest length the 16-bit extended length field holds. The script's payload
    // cycles the alphabet, so byte 27 is 'b'.
    std::string payload(65535, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>('a' + i % 26);
    // Compared with EXPECT_TRUE so that a failure prints the size instead of 65 KB.
    EXPECT_TRUE(texts[0] == PREFIX + payload) << texts[0].size() << " bytes";
}

// 125 bytes is the largest payload a WebSocket control frame may carry. The script itself checks
// the pong, so success is all the test needs.
TEST_F(ServerTest, APingOf125BytesGetsItsPong) {
    Run({"ping"});
}

// A scenario name for the script and the payloads it should deliver, in order.
struct RawCase {
    const char* name;
    std::vector<std::string> expected;
};

class RawFrameTest : public ServerTest, public ::testing::WithParamInterface<RawCase> {};

TEST_P(RawFrameTest, Delivers) {
    Run({GetParam().name});
    std::vector<std::string> expected;
    for (const std::string& payload : GetParam().expected)
        expected.push_back(PREFIX + payload);
    EXPECT_EQ(Received(expected.size()), expected);
}

// The case name is both the script scenario and the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Writes, RawFrameTest,
                         ::testing::Values(RawCase{"unmasked", {"unmasked"}},
                                           RawCase{"two_in_one", {"first", "second"}},
                                           RawCase{"split", {std::string(300, 'x')}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OriginCase {
    const char* name;
    const char* origin;
    // Whether the handshake should succeed for this origin.
    bool accepted;
};

class OriginTest : public ServerTest, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(OriginTest, OnlyExtensionPagesGetIn) {
    WebSocketClient client(SCRIPT, m_port, {"origin", GetParam().origin});
    // The verdict line is read before Succeeded, while the script is still reporting.
    const std::string verdict = client.ReadLine();
    EXPECT_TRUE(client.Succeeded()) << client.Output();
    if (GetParam().accepted) {
        EXPECT_EQ(verdict, "accepted");
        EXPECT_EQ(Received(1), std::vector<std::string>{PREFIX + "from " + GetParam().origin});
    } else {
        // rfind with position 0 is a prefix test, because a refusal line may carry more after the
        // word.
        EXPECT_EQ(verdict.rfind("refused", 0), 0u) << verdict;
        EXPECT_FALSE(m_window.TryTake());
    }
}

// The c_str pointers come from namespace-scope strings defined earlier in this file, so those
// strings are built first and outlive the suite. "null" is the origin sandboxed pages send.
INSTANTIATE_TEST_SUITE_P(Origins, OriginTest,
                         ::testing::Values(OriginCase{"Chrome", CHROME.c_str(), true},
                                           OriginCase{"Firefox", FIREFOX.c_str(), true},
                                           OriginCase{"WebPage", "http://evil.example", false},
                                           OriginCase{"LocalPage", "http://127.0.0.1:8080", false},
                                           OriginCase{"Sandboxed", "null", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An extension never allowed: the handshake waits while the main window asks the user, and the answer
// holds for the rest of the session (an allowed origin is also stored by the main window, not here).
TEST_F(ServerTest, AnOriginNeverAllowedIsAskedAboutAndTheAnswerHolds) {
    // The suffixes 'a' and 'b' give the two rounds distinct origins, so the first answer cannot
    // decide the second round.
    const std::string unknown = "moz-extension://00000000-1111-2222-3333-444444444444";
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "allowed" : "refused");
        const std::string origin = unknown + (allowed ? "a" : "b");
        {
            WebSocketClient client(SCRIPT, m_port, {"origin", origin});
            // The handshake stays open while this question waits; the client gets no verdict until
            // AnswerOrigin.
            auto question = m_window.Wait(10s);
            ASSERT_TRUE(question);
            EXPECT_EQ(question->id, WM_BROWSER_ORIGIN);
            // The question carries the origin and the User-Agent, separated by CRLF.
            EXPECT_EQ(question->text, origin + "\r\n" + AGENT);
            m_server->AnswerOrigin(origin, allowed);
            EXPECT_EQ(client.ReadLine().rfind(allowed ? "accepted" : "refused", 0), 0u) << client.Output();
            EXPECT_TRUE(client.Succeeded()) << client.Output();
            if (allowed) {
                EXPECT_EQ(Received(1), std::vector<std::string>{PREFIX + "from " + origin});
            }
        }
        // The next connection of that origin is judged at once, without asking again.
        WebSocketClient again(SCRIPT, m_port, {"origin", origin});
        EXPECT_EQ(again.ReadLine().rfind(allowed ? "accepted" : "refused", 0), 0u) << again.Output();
        EXPECT_TRUE(again.Succeeded()) << again.Output();
        if (allowed) {
            EXPECT_EQ(Received(1), std::vector<std::string>{PREFIX + "from " + origin});
        }
        // The repeat connection must not have raised a second question.
        EXPECT_FALSE(m_window.TryTake());
    }
}

// One question at a time: a second unknown origin meanwhile is closed without a question of its own, and
// is asked about when it comes again after the first was answered.
TEST_F(ServerTest, OneOriginIsAskedAboutAtATime) {
    const std::string first = "moz-extension://11111111-1111-1111-1111-111111111111";
    const std::string second = "moz-extension://22222222-2222-2222-2222-222222222222";
    // This client stays blocked in its handshake until the first origin is answered.
    WebSocketClient held(SCRIPT, m_port, {"origin", first});
    auto question = m_window.Wait(10s);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text, first + "\r\n" + AGENT);
    {
        WebSocketClient other(SCRIPT, m_port, {"origin", second});
        // The second origin is refused at once while the first question is pending.
        EXPECT_EQ(other.ReadLine().rfind("refused", 0), 0u) << other.Output();
        EXPECT_TRUE(other.Succeeded()) << other.Output();
    }
    // That refusal must not have queued a question either.
    EXPECT_FALSE(m_window.TryTake());
    m_server->AnswerOrigin(first, false);
    EXPECT_EQ(held.ReadLine().rfind("refused", 0), 0u) << held.Output();
    // The earlier refusal of the second origin was not remembered, so it is now asked about.
    WebSocketClient later(SCRIPT, m_port, {"origin", second});
    question = m_window.Wait(10s);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text, second + "\r\n" + AGENT);
    m_server->AnswerOrigin(second, true);
    EXPECT_EQ(later.ReadLine(), "accepted") << later.Output();
    EXPECT_TRUE(later.Succeeded()) << later.Output();
}

// The setting is read at each handshake: an origin that brellin-get or a script allowed meanwhile gets in
// without a question, one taken out is asked about again.
TEST_F(ServerTest, TheAllowedOriginsAreReadAtEachHandshake) {
    const std::string origin = "chrome-extension://ppppppppppppppppppppppppppppppppp";
    Allow(origin);
    WebSocketClient listed(SCRIPT, m_port, {"origin", origin});
    EXPECT_EQ(listed.ReadLine(), "accepted") << listed.Output();
    EXPECT_TRUE(listed.Succeeded()) << listed.Output();
    EXPECT_EQ(Received(1), std::vector<std::string>{PREFIX + "from " + origin});
    // The origin was admitted by the list, not by an answer, so taking it out makes the next
    // handshake ask again.
    Allow(CHROME);
    WebSocketClient unlisted(SCRIPT, m_port, {"origin", origin});
    auto question = m_window.Wait(10s);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->id, WM_BROWSER_ORIGIN);
    m_server->AnswerOrigin(origin, false);
    EXPECT_EQ(unlisted.ReadLine().rfind("refused", 0), 0u) << unlisted.Output();
}

// A capture that asked for a report is accepted with its number; the report the program gives on the
// ticket reaches the connection that sent it, once.
TEST_F(ServerTest, AReportOnAHandOverReachesTheExtensionThatAskedForIt) {
    // The session scenario prints "ready" and then obeys commands written to it one line at a
    // time.
    WebSocketClient client(SCRIPT, m_port, {"session"});
    ASSERT_EQ(client.ReadLine(), "ready") << client.Output();
    // The two captures ask for reports numbered 7 and 8; the numbers come back in the client's
    // "heard" lines.
    client.WriteLine("send 2:http://files.example/a.zip|Brellin-Report: 7|");
    client.WriteLine("send 2:http://files.example/b.zip|Brellin-Report: 8|");
    std::vector<uint64_t> tickets;
    for (const std::string& text : Received(2)) {
        // The parser yields the hand-over ticket the server put in the capture; tickets must be
        // nonzero and distinct.
        const auto capture = VornCaptureParser::ParseCapture(text, VornCaptureDefaults{});
        ASSERT_TRUE(capture);
        tickets.push_back(capture->handOverTicket);
    }
    ASSERT_EQ(tickets.size(), 2u);
    EXPECT_NE(tickets[0], 0u);
    EXPECT_NE(tickets[0], tickets[1]);
    std::vector<std::string> heard;
    // Other lines are skipped; an empty line, from a timeout or the end of output, also ends the
    // loop.
    for (std::string line = client.ReadLine(10s); !line.empty(); line = client.ReadLine(10s)) {
        if (line.rfind("heard ", 0) == 0)
            heard.push_back(line);
        if (heard.size() == 2)
            break;
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"heard accepted 7", "heard accepted 8"})) << client.Output();
    // Reports are given in reverse order, and the client hears them in that order, each mapped
    // back to the extension's own number.
    m_server->ReportHandOver(tickets[1], false);
    m_server->ReportHandOver(tickets[0], true);
    // Once only, and nothing for a ticket the link never gave.
    m_server->ReportHandOver(tickets[0], false);
    m_server->ReportHandOver(tickets[1] + 100, true);
    EXPECT_EQ(client.ReadLine(10s), "heard failed 8") << client.Output();
    EXPECT_EQ(client.ReadLine(10s), "heard good 7") << client.Output();
    // No line within 1 s shows that neither extra report went out.
    EXPECT_EQ(client.ReadLine(1s), "") << client.Output();
    client.WriteLine("close");
    EXPECT_TRUE(client.Succeeded()) << client.Output();
    // A report for a connection that has gone is dropped quietly.
    ASSERT_TRUE(ConnectionsDropTo(0));
    m_server->ReportHandOver(tickets[0], true);
}

TEST_F(ServerTest, OursMustBeTheFirstSubprotocolOffered) {
    // The accepted line names the subprotocol the server chose.
    WebSocketClient first(SCRIPT, m_port, {"offered", "vornextension.v1,chat"});
    EXPECT_EQ(first.ReadLine(), "accepted vornextension.v1");
    EXPECT_TRUE(first.Succeeded()) << first.Output();
    WebSocketClient second(SCRIPT, m_port, {"offered", "chat,vornextension.v1"});
    EXPECT_EQ(second.ReadLine().rfind("refused", 0), 0u) << second.Output();
    EXPECT_TRUE(second.Succeeded()) << second.Output();
}

class ViolationTest : public ServerTest, public ::testing::WithParamInterface<const char*> {};

// A violation must deliver nothing, and a new connection afterwards must still be served.
TEST_P(ViolationTest, ClosesTheConnectionAndKeepsServing) {
    Run({"violation", GetParam()});
    EXPECT_FALSE(m_window.TryTake());
    Run({"texts", "after"});
    EXPECT_EQ(Received(1), std::vector<std::string>{PREFIX + "after"});
}

// Each value is a script scenario that sends one kind of frame the server refuses. No name
// generator is given, so the tests are numbered.
INSTANTIATE_TEST_SUITE_P(Frames, ViolationTest,
                         ::testing::Values("len64", "fragment", "binary", "continuation", "close",
                                           "longping"));

TEST_F(ServerTest, WaitingIsSentAfterTheHandshakeAndEachFrameUntilCleared) {
    // Waiting is set before any connection exists. The script's first report depends on what it
    // heard after the handshake, and clearing waiting before "go" lets the rest of the scenario
    // finish.
    m_server->SetWaiting(true);
    WebSocketClient client(SCRIPT, m_port, {"waiting"});
    ASSERT_EQ(client.ReadLine(), "ready for nowaiting") << client.Output();
    m_server->SetWaiting(false);
    client.WriteLine("go");
    EXPECT_TRUE(client.Succeeded()) << client.Output();
    EXPECT_EQ(Received(1), std::vector<std::string>{PREFIX + "one"});
}

TEST_F(ServerTest, EachCaptureIsAnsweredAfterItReachedTheWindow) {
    // Three captures are sent: one is expected to be accepted and two refused.
    WebSocketClient client(SCRIPT, m_port,
                           {"answers", "1:GET|2:http://files.example/a.zip|",
                            "1:GET|5:http://files.example/|", "2:gopher://files.example/a|"});
    // The window holds the capture by the time its answer arrives.
    EXPECT_EQ(client.ReadLine(), "answer accepted") << client.Output();
    // A take right after each answer shows the capture was queued before its answer was sent.
    EXPECT_TRUE(m_window.TryTake());
    EXPECT_EQ(client.ReadLine(), "answer refused") << client.Output();
    EXPECT_TRUE(m_window.TryTake());
    EXPECT_EQ(client.ReadLine(), "answer refused") << client.Output();
    EXPECT_TRUE(m_window.TryTake());
    EXPECT_TRUE(client.Succeeded()) << client.Output();
}

TEST_F(ServerTest, AnsweringAFrameLosesNoneOfTheFramesBehindIt) {
    // With waiting set, each frame is answered while the script's further frames are already
    // queued behind it.
    m_server->SetWaiting(true);
    Run({"burst"});
    const auto texts = Received(3);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], PREFIX + "small");
    // Not compared with EXPECT_EQ: a failure would print sixty thousand bytes.
    EXPECT_TRUE(texts[1] == PREFIX + std::string(60000, 'y')) << texts[1].size() << " bytes";
    EXPECT_EQ(texts[2], PREFIX + "end");
}

TEST_F(ServerTest, SettingWaitingReachesOpenConnectionsOnly) {
    // Waits until the server counts exactly two connections, so SetWaiting reaches them while they
    // are open.
    WebSocketClient client(SCRIPT, m_port, {"notified"});
    ASSERT_EQ(client.ReadLine(), "ready for waiting") << client.Output();
    ASSERT_TRUE(ConnectionsDropTo(2));
    m_server->SetWaiting(true);
    client.WriteLine("go");
    EXPECT_TRUE(client.Succeeded()) << client.Output();
}

TEST_F(ServerTest, PeersFromOtherLoopbackAddressesAreTurnedAway) {
    // The script connects from a loopback address other than the one the server accepts, and
    // nothing may reach the window.
    Run({"foreign"});
    EXPECT_FALSE(m_window.TryTake());
}

// The script checks both connections at 7.5 s against the server's eight-second limit.
TEST_F(ServerTest, HalfOpenConnectionsAreDroppedAfterEightSecondsAndOpenOnesKept) {
    // The client starts its clock a little after the server saw the last byte.
    Run({"halfopen", "7.5"});
}

TEST_F(ServerTest, SurvivesAThousandConnectionsComingAndGoing) {
    Run({"cycles", "1000"});
    // The count returning to 0 shows that none of the thousand connections stayed behind.
    EXPECT_TRUE(ConnectionsDropTo(0)) << m_server->ConnectionCount();
    Run({"texts", "still serving"});
    EXPECT_EQ(Received(1), std::vector<std::string>{PREFIX + "still serving"});
}

TEST_F(ServerTest, AGarbageSenderIsDroppedWhileOthersAreServed) {
    // One connection sends garbage while another sends "still here"; only the latter's text may
    // arrive.
    Run({"garbage"});
    const auto texts = Received(1);
    EXPECT_EQ(texts, std::vector<std::string>{PREFIX + "still here"});
}

TEST(ServerPortTest, APortTakenByAnotherProcessEndsTheThreadQuietly) {
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);

    VornMessageQueue window;
    // The server without an allowed-origins callback, on the held port: its bind fails.
    VornWebSocketServer server(window, ntohs(address.sin_port));
    ASSERT_TRUE(server.Start());
    // The failure shows as a 0 port, and DoneEvent signals that the server's thread ended on its
    // own.
    EXPECT_EQ(server.WaitForListener(30s), 0);
    EXPECT_TRUE(server.DoneEvent().Wait(30s));
    close(taken);
}

// Extensions reach the link on 127.0.0.1 only; sockets that speak IPv6 elsewhere do not open it to ::1.
TEST(ServerPortTest, TheLinkListensOnIpv4LoopbackAlone) {
    VornMessageQueue window;
    VornWebSocketServer server(window, 0);
    ASSERT_TRUE(server.Start());
    const uint16_t port = server.WaitForListener(30s);
    ASSERT_NE(port, 0);
    // The socket is closed whether or not connect succeeded, so only the result leaves the lambda.
    const auto connects = [port](const char* host) {
        const VornAddress address = VornAddress::FromLiteral(host, port);
        const int fd = socket(address.Family(), SOCK_STREAM, 0);
        const bool connected = fd >= 0 && connect(fd, address.Data(), address.Length()) == 0;
        if (fd >= 0) {
            close(fd);
        }
        return connected;
    };
    EXPECT_TRUE(connects("127.0.0.1"));
    std::string reason;
    // Without an IPv6 loopback the ::1 check is skipped; the reason is not used.
    if (ipv6LoopbackAvailable(reason)) {
        EXPECT_FALSE(connects("::1"));
    }
}

TEST(ServerPortTest, DestroyingARunningServerDoesNotWaitForItsPoll) {
    VornMessageQueue window;
    const auto started = std::chrono::steady_clock::now();
    {
        // Leaving this scope destroys the running server while its thread is in a poll wait.
        VornWebSocketServer server(window, 0);
        ASSERT_TRUE(server.Start());
        ASSERT_NE(server.WaitForListener(30s), 0);
    }
    // The wait of one pass is three seconds; a stop has to cut it short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2900ms);
}

} // namespace
