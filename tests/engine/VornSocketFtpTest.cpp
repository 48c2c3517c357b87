// The FTP control connection against a scripted server: the test plays the server on the other end of
// a socket pair (and, for data, on a loopback listener) and the engine loop itself.
#include "engine/ftp/VornSocketFtp.h"

#include "base/VornSocketSystem.h"
#include "base/VornText.h"
#include "engine/VornDownloadEngine.h"
#include "engine/VornKQueue.h"
#include "engine/VornSegment.h"
#include "engine/VornSegmentManager.h"
#include "engine/ftp/VornSocketFtpData.h"
#include "engine/http/VornSocketHttp.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

const char* const FILE_URL = "ftp://127.0.0.1:2121/pub/f.bin";

// FtpHarness holds the temporary home and work folders, a message queue in place of the window, a
// loopback listener for the passive data connection, one engine and one FTP control connection.
// Tests Connect, feed server replies with Serve, read the client's commands with Sent, and run the
// engine's event queue with Pump or PumpUntil while data flows.
class FtpHarness {
public:
    // The user and password go into the engine options, and they are what the USER and PASS
    // commands carry. resume builds the engine for a resumed download; the SIZE and REST tests use
    // that case.
    explicit FtpHarness(const std::string& url = FILE_URL, bool resume = false,
                        const std::string& user = "anonymous", const std::string& password = "@XoUkep") {
        VornDownloadRecord record(1, url, "", 1, 0, "normal");
        VornEngineOptions options;
        options.categoryFoldersReader = [] { return 2; };
        options.user = user;
        options.password = password;
        m_engine = std::make_unique<VornDownloadEngine>(&m_window, record, Folder("work"), Folder("done"),
                                                        resume, options);
        // The connection is built after the engine because it takes the engine's pointer.
        m_connection = std::make_unique<VornSocketFtp>(0, m_engine.get(), VornUrl(url));
    }
    // The connection is freed before the engine is stopped and freed, because it points into the
    // engine. The server ends are closed last, and only if they were opened (-1 means none).
    ~FtpHarness() {
        m_connection.reset();
        m_engine->Stop();
        m_engine.reset();
        if (m_peer >= 0) {
            vornSocketClose(m_peer);
        }
        if (m_dataPeer >= 0) {
            vornSocketClose(m_dataPeer);
        }
    }

    // The control connection "connects" over a socket pair whose peer address is 127.0.0.1.
    void Connect() {
        // One end of the pair becomes the connection's socket. The test keeps the other end as
        // m_peer and plays the server through it.
        const LoopbackPair pair = makeStreamPair();
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(2121);
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connection->Attach(pair.client, peer);
        // Only the base socket's state is set here, not the FTP override. Then the connection's
        // own SetState to connected starts the exchange, and it waits for the greeting: the first
        // test sees nothing sent right after Connect.
        m_connection->VornSocket::SetState(2);
        m_peer = pair.server;
        m_connection->SetState(SOCKET_STATE_CONNECTED);
    }

    // Drains without blocking whatever the connection has written to the server end: poll with a
    // zero timeout, then MSG_DONTWAIT reads until nothing is left. It returns "" when nothing is
    // queued. Each call consumes what it returns, so the next call sees only newer commands.
    std::string Sent() {
        std::string bytes;
        char chunk[4096];
        pollfd p{static_cast<decltype(pollfd::fd)>(m_peer), POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            const ssize_t n = ::recv(m_peer, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0) {
                break;
            }
            bytes.append(chunk, static_cast<size_t>(n));
        }
        return bytes;
    }

    // The server's bytes in pieces of the given size, each followed by the connection's reads.
    void Serve(const std::string& bytes, size_t piece = 0) {
        // A piece of 0 sends all bytes at once. Otherwise a 20-byte reply with piece 7 goes out as
        // 7, 7 and 6 bytes, and the connection reads after each part. The loop stops early once
        // the connection has dropped its socket after an error.
        const size_t step = piece == 0 ? bytes.size() : piece;
        for (size_t at = 0; at < bytes.size() && m_connection->HasSocket(); at += step) {
            const std::string part = bytes.substr(at, step);
            // MSG_NOSIGNAL keeps a write to a closed end from raising SIGPIPE. The assertion
            // requires each part to go out in a single send.
            ASSERT_EQ(::send(m_peer, part.data(), part.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(part.size()));
            ReadAll();
        }
    }
    void CloseServer() {
        ::shutdown(m_peer, SHUT_WR);
        ReadAll();
    }

    // Plays the login up to the passive command: greeting, USER, PASS, TYPE, and SIZE while starting.
    void LogIn(int64_t size = 100000) {
        Connect();
        Serve("220 Ready.\r\n");
        Serve("331 Password please.\r\n");
        Serve("230 In.\r\n");
        Serve("200 Binary.\r\n");
        if (m_engine->State() == ENGINE_STATE_STARTING) {
            Serve("213 " + std::to_string(size) + "\r\n");
        }
        Sent();
    }

    // Answers PASV with the listener's port at the given address, accepts the data connection.
    void OpenData(const std::string& host = "127,0,0,1") {
        // The port goes out as two bytes, high then low. For example, port 50000 becomes 195,80,
        // because 195*256 + 80 = 50000.
        const uint16_t port = m_listener.Port();
        Serve("227 Entering Passive Mode (" + host + "," + std::to_string(port / 256) + "," +
              std::to_string(port % 256) + ").\r\n");
        // The 227 reply must create the data connection at once, before the listener accepts it.
        ASSERT_NE(m_connection->DataConnection(), nullptr);
        m_dataPeer = m_listener.Accept();
        ASSERT_GE(m_dataPeer, 0);
        // The data connection is registered in the engine's event queue, so the queue is run for a
        // while to let it finish connecting. Afterwards the tests find REST already sent on the
        // control connection.
        Pump(std::chrono::milliseconds(200));
    }

    void SendData(const std::string& bytes) {
        ASSERT_EQ(::send(m_dataPeer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    void CloseData() {
        // Closing the server's data end is how these tests end the file.
        vornSocketClose(m_dataPeer);
        m_dataPeer = -1;
    }

    // Runs the engine's readiness loop (where the data connection is registered) for a while, or until
    // the condition holds.
    template <typename Condition>
    bool PumpUntil(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        // The condition is checked before each round, so one that already holds returns true
        // without polling. Each round reads the control socket and then polls the engine's queue.
        // It returns false at the deadline, which is why callers wrap it in ASSERT_TRUE.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            ReadAll();
            m_engine->EventQueue()->Poll();
        }
        return true;
    }
    void Pump(std::chrono::milliseconds limit) {
        // The condition never holds, so this always runs the full limit, and its result is
        // ignored.
        PumpUntil([] { return false; }, limit);
    }

    std::string Log() const { return readWholeFile(m_work.Path() / "work" / "LogFile.txt"); }
    std::string Written() const {
        // Reads the segment manager's work file, that is, the bytes written to disk so far.
        return readWholeFile(std::filesystem::path(m_engine->SegmentManager()->WorkFile().Path()));
    }
    VornDownloadEngine& Engine() { return *m_engine; }
    VornSocketFtp& Connection() { return *m_connection; }

private:
    void ReadAll() {
        // Hands each readable moment to the connection until polling shows nothing more, or the
        // connection has lost its socket. The cap of 100000 rounds bounds the loop if the socket
        // stays readable.
        for (int round = 0; round < 100000 && m_connection->HasSocket(); ++round) {
            pollfd p{static_cast<decltype(pollfd::fd)>(m_connection->Handle()), POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) {
                break;
            }
            m_connection->OnReadable();
        }
    }
    std::wstring Folder(const std::string& name) const {
        // Folder paths end in a slash and are passed to the engine as wide strings.
        return vornUtf8ToWide((m_work.Path() / name).string() + "/");
    }

    // The temporary folders are declared first, so they are destroyed last, after the engine that
    // writes into them.
    TempHome m_home;
    TempDir m_work;
    VornMessageQueue m_window;
    LoopbackListener m_listener;
    std::unique_ptr<VornDownloadEngine> m_engine;
    std::unique_ptr<VornSocketFtp> m_connection;
    int m_peer = -1;
    int m_dataPeer = -1;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A fixed seed makes the contents repeatable, and each byte is the generator's low 8 bits. Tests
// use different seeds so their contents differ.
std::string randomBytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// Each step serves one reply and expects exactly one new command and the new state. The log checks
// want the password masked as XXXXXX and absent everywhere. They also match the log lines' exact
// spacing.
TEST(VornSocketFtp, LogsInAsksForTheSizeAndGoesPassive) {
    FtpHarness h;
    h.Connect();
    EXPECT_EQ(h.Sent(), "");
    EXPECT_EQ(h.Connection().FtpState(), FTP_STATE_VOID);
    struct Step {
        std::string reply;
        std::string command;
        VornFtpState state;
    };
    const Step steps[] = {
        {"220 Ready.\r\n", "USER anonymous\r\n", FTP_STATE_COMMAND_SENT_USER},
        {"331 Password please.\r\n", "PASS @XoUkep\r\n", FTP_STATE_COMMAND_SENT_PASS},
        {"230 In.\r\n", "TYPE I\r\n", FTP_STATE_COMMAND_SENT_TYPE},
        {"200 Binary.\r\n", "SIZE /pub/f.bin\r\n", FTP_STATE_COMMAND_SENT_SIZE},
        {"213 100000\r\n", "PASV\r\n", FTP_STATE_COMMAND_SENT_PASV},
    };
    for (const Step& step : steps) {
        h.Serve(step.reply);
        EXPECT_EQ(h.Sent(), step.command) << step.reply;
        EXPECT_EQ(h.Connection().FtpState(), step.state) << step.reply;
    }
    // The number in the 213 reply becomes the engine's file size.
    EXPECT_EQ(h.Engine().FileSize(), 100000);
    const std::string log = h.Log();
    EXPECT_TRUE(contains(log, "Sending FTP Command : PASS XXXXXX"));
    EXPECT_FALSE(contains(log, "XoUkep"));
    EXPECT_TRUE(contains(
        log, "Server Response For Socket (1 ) = 213 100000 mFtpStatus= FTP_STATE_COMMAND_SENT_SIZE"));
    EXPECT_TRUE(
        contains(log, "Socket ( 1 ) FtpState Changed:  FTP_STATE_VOID -> FTP_STATE_COMMAND_SENT_USER"));
}

TEST(VornSocketFtp, WithoutAPasswordAndOnLaterConnectionsTheSequenceIsShorter) {
    {
        // A 230 right after the greeting means no password was needed, so no PASS is sent and TYPE
        // follows at once.
        FtpHarness h;
        h.Connect();
        h.Serve("220 Ready.\r\n");
        h.Sent();
        h.Serve("230 Login successful.\r\n");
        EXPECT_EQ(h.Sent(), "TYPE I\r\n");
    }
    {
        // Once the download runs, the size is known: TYPE I is followed by PASV.
        FtpHarness h;
        h.Engine().SetState(ENGINE_STATE_DOWNLOADING);
        h.Connect();
        // Two replies in one send are both handled in the same read.
        h.Serve("220 Ready.\r\n230 In.\r\n");
        h.Sent();
        h.Serve("200 Binary.\r\n");
        EXPECT_EQ(h.Sent(), "PASV\r\n");
    }
}

TEST(VornSocketFtp, MultiLineRepliesAreReadWholeInAnySplit) {
    // The third line is a continuation whose text starts like a 331 code. It must not be taken as
    // a reply, because only "220 " with a space ends the greeting.
    const std::string greeting = "220---------- Welcome to Pure-FTPd ----------\r\n"
                                 "220-You are user number 1 of 50 allowed.\r\n"
                                 "220-331 this line is text\r\n"
                                 "220 You will be disconnected after 15 minutes of inactivity.\r\n";
    // A piece of 1 splits every line byte by byte, and 7 and 50 split lines in the middle. Each
    // size gets a fresh harness.
    for (size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{50}}) {
        FtpHarness h;
        h.Connect();
        h.Serve(greeting, piece);
        EXPECT_EQ(h.Sent(), "USER anonymous\r\n") << "pieces of " << piece;
        // The stray 211 after the finished login answers nothing. The connection stays at
        // COMMAND_SENT_TYPE and sends no further command.
        h.Serve("230-Welcome.\r\n230-Be nice.\r\n230 Login successful.\r\n211 stray reply\r\n", piece);
        EXPECT_EQ(h.Sent(), "TYPE I\r\n") << "pieces of " << piece;
        EXPECT_EQ(h.Connection().FtpState(), FTP_STATE_COMMAND_SENT_TYPE);
    }
}

// REST 0 asks to start at byte 0. Its 350 answer leads to RETR and marks the download resumable,
// and the 150 answer moves the connection to receiving.
TEST(VornSocketFtp, TransferPositionsWithRestAndWritesTheDataBytes) {
    FtpHarness h;
    h.LogIn();
    h.OpenData();
    EXPECT_EQ(h.Sent(), "REST 0\r\n");
    h.Serve("350 Restarting at 0.\r\n");
    EXPECT_EQ(h.Sent(), "RETR /pub/f.bin\r\n");
    EXPECT_EQ(h.Engine().Resumability(), RESUMABILITY_OK);
    h.Serve("150 Opening BINARY mode data connection.\r\n");
    EXPECT_EQ(h.Connection().FtpState(), FTP_STATE_RECEIVING);

    // Seed 3 for 100000 bytes matches the 213 100000 that LogIn announced. The file arrives in two
    // parts of 40000 and 60000 bytes.
    const std::string content = randomBytes(100000, 3);
    h.SendData(content.substr(0, 40000));
    ASSERT_TRUE(h.PumpUntil([&] { return h.Engine().SegmentManager()->DownloadedTotal() >= 40000; }));
    EXPECT_EQ(h.Engine().State(), ENGINE_STATE_DOWNLOADING);
    // Control lines while data flows are not handled (226 arrives at the end).
    h.Serve("226 Transfer complete.\r\n");
    h.SendData(content.substr(40000));
    // The file's last bytes wait for the end of the data connection: a byte after them would show that
    // the size SIZE announced was wrong.
    h.Pump(std::chrono::milliseconds(300));
    // All 100000 announced bytes have arrived, yet the download is still running because the data
    // connection is open.
    EXPECT_EQ(h.Engine().State(), ENGINE_STATE_DOWNLOADING);
    h.CloseData();
    // Closing the data end finishes the file: the engine merges, the bytes on disk equal the
    // contents, the control connection is parked and the data connection is gone.
    ASSERT_TRUE(h.PumpUntil([&] { return h.Engine().State() == ENGINE_STATE_MERGING; }));
    EXPECT_EQ(h.Written(), content);
    EXPECT_EQ(h.Connection().SocketState(), SOCKET_STATE_PARKED);
    EXPECT_EQ(h.Connection().DataConnection(), nullptr);
}

// More bytes than SIZE announced, whether they come with the file's last ones or after them: the size was
// wrong, and the download fails as a changed file instead of keeping a file cut at it.
TEST(VornSocketFtp, BytesPastTheAnnouncedSizeFailTheDownloadAsAChangedFile) {
    // The contents are one byte longer than the 100000 LogIn announced. With first = 100001
    // everything goes at once and the second send is empty. With first = 100000 the extra byte
    // follows 300 ms later. Either way the error comes while the data connection is still open.
    const std::string content = randomBytes(100001, 4);
    for (size_t first : {size_t{100001}, size_t{100000}}) {
        SCOPED_TRACE("first " + std::to_string(first) + " bytes at once");
        FtpHarness h;
        h.LogIn();
        h.OpenData();
        h.Serve("350 Restarting at 0.\r\n");
        h.Serve("150 Opening BINARY mode data connection.\r\n");
        h.SendData(content.substr(0, first));
        h.Pump(std::chrono::milliseconds(300));
        h.SendData(content.substr(first));
        ASSERT_TRUE(h.PumpUntil([&] { return h.Engine().State() == ENGINE_STATE_ERROR; }));
        EXPECT_EQ(h.Engine().ErrorText(), L"File Size Changed. Redownload file.");
    }
}

TEST(VornSocketFtp, ALongTransferKeepsTheControlConnectionFromIdling) {
    FtpHarness h;
    h.LogIn();
    h.OpenData();
    h.Serve("350 Restarting at 0.\r\n150 Go.\r\n");
    h.Sent();
    h.SendData(randomBytes(1000, 4));
    ASSERT_TRUE(h.PumpUntil([&] { return h.Engine().SegmentManager()->DownloadedTotal() >= 1000; }));
    VornSocketFtp& control = h.Connection();
    VornSocketFtpData* data = control.DataConnection();
    ASSERT_NE(data, nullptr);
    // The activity times are set relative to the engine's own clock, so the ages are 60, 1 and 30
    // seconds.
    const uint64_t now = static_cast<uint64_t>(VornDownloadEngine::NowMillis());
    // The control connection has been silent for a minute while data arrived a moment ago.
    control.SetLastActivity(now - 60000);
    data->SetLastActivity(now - 1000);
    // The control connection itself has been silent for 60 s, but recent data activity keeps it
    // from counting as idle. Data last seen 30 s ago does not.
    EXPECT_FALSE(control.IsIdle());
    data->SetLastActivity(now - 30000);
    EXPECT_TRUE(control.IsIdle());
    data->SetLastActivity(0);
    EXPECT_FALSE(control.IsIdle()) << "a last activity of 0 is never idle";
}

TEST(VornSocketFtp, APassiveAddressThatCannotBeReachedIsReplacedByTheServers) {
    FtpHarness h;
    h.LogIn();
    // 127.0.0.2 stands for a private address behind NAT; nothing listens there. The listener on
    // 127.0.0.1 only gets its connection when the client uses the server's address.
    h.OpenData("127,0,0,2");
    EXPECT_EQ(h.Sent(), "REST 0\r\n");
    EXPECT_TRUE(contains(h.Log(),
                         "The server's passive reply names 127.0.0.2, which is not reachable from here; "
                         "the data connection goes to 127.0.0.1 port"));
}

TEST(VornSocketFtp, RepliesThatFailTheConnection) {
    struct Case {
        const char* name;
        // Replies after the login up to PASV (or, when pasv is false, right after the greeting).
        bool afterPassive;
        std::string reply;
        std::wstring error;
    };
    // With retries at 0, the first failure leaves the engine in ERROR with the case's text instead
    // of starting another try.
    const Case cases[] = {
        {"short line", false, "22\r\n", L"Bad Ftp Reply From Server."},
        {"no code", false, "Hello there\r\n", L"Bad Ftp Reply From Server."},
        {"empty line", false, "\r\n", L"Bad Ftp Reply From Server."},
        {"line without end", false, std::string(40000, 'x'),
         L"Server Sent Bad Replies.Buffer Exploit Detected !"},
        {"refused file", false, "550 No such file.\r\n", L"550 No such file."},
        {"data channel closed", false, "426 Aborted.\r\n", L"Server Closed Data Channel Suddenly."},
        {"bad passive address", true, "227 Entering Passive Mode (1,2,3).\r\n",
         L"Problem On Creating Data Connection."},
        {"refused passive mode", true, "500 PASV not understood.\r\n", L"500 PASV not understood."},
    };
    // Replies go out in parts of 4096 bytes, so the 40000-byte line without an end arrives over
    // several reads.
    for (const Case& c : cases) {
        FtpHarness h;
        h.Engine().SetRetriesLeft(0);
        // Cases marked afterPassive go through LogIn, so their reply answers PASV. The others
        // answer the greeting's successor.
        if (c.afterPassive) {
            h.LogIn();
        } else {
            h.Connect();
            h.Serve("220 Ready.\r\n");
        }
        h.Serve(c.reply, 4096);
        EXPECT_EQ(h.Engine().State(), ENGINE_STATE_ERROR) << c.name;
        EXPECT_EQ(h.Engine().ErrorText(), c.error) << c.name;
    }
}

TEST(VornSocketFtp, SizeReplies) {
    {
        FtpHarness h;
        h.Engine().SetRetriesLeft(0);
        h.Connect();
        // A negative size is refused as malformed.
        h.Serve("220 Ready.\r\n230 In.\r\n200 Binary.\r\n213 -5\r\n");
        EXPECT_EQ(h.Engine().ErrorText(), L"Malformed file size received from server.");
    }
    {
        FtpHarness h;
        h.Connect();
        h.Serve("220 Ready.\r\n230 In.\r\n200 Binary.\r\n213 0\r\n");
        // A size of 0 fails as an empty file even though the retries are not set to 0.
        EXPECT_EQ(h.Engine().ErrorText(), L"File is Empty. (FileSize=0)");
    }
    {
        // A resumed download whose file changed on the server.
        FtpHarness h(FILE_URL, true);
        // The stored size of 100000 stands for the earlier run. A resumed download told 100001
        // fails as a changed file.
        h.Engine().SetFileSize(100000);
        h.Engine().SetRetriesLeft(0);
        h.Connect();
        h.Serve("220 Ready.\r\n230 In.\r\n200 Binary.\r\n213 100001\r\n");
        EXPECT_EQ(h.Engine().ErrorText(), L"File Size Changed. Redownload file.");
    }
}

TEST(VornSocketFtp, ARestPositionTheServerMisreportsFailsTheConnection) {
    FtpHarness h;
    h.LogIn();
    h.OpenData();
    EXPECT_EQ(h.Sent(), "REST 0\r\n");
    // REST 0 was sent, but the 350 reply names position 1000, and the mismatch fails the
    // connection.
    h.Serve("350 Restarting at position 1000.\r\n");
    EXPECT_TRUE(
        contains(h.Log(), "ErrorText = FTP Server Sent Bad Reply. Start Position of Segment is Incorrect."));
    // The engine is not in error: it has taken one retry, the connection went back to idle for a
    // new connection, and the reset freed the data connection.
    EXPECT_EQ(h.Engine().RetriesLeft(), 2);
    EXPECT_EQ(h.Connection().SocketState(), SOCKET_STATE_IDLE) << "tried again on a new connection";
    EXPECT_EQ(h.Connection().DataConnection(), nullptr) << "the reset drops the data connection";
}

// A 502 to REST has two outcomes. On a fresh download, RETR is sent anyway, the download is marked
// not resumable and the record keeps 1 connection. On a resumed one, the download ends in error.
TEST(VornSocketFtp, RestRefusedOnAFreshDownloadGoesOnWithoutResumeButEndsAResumedOne) {
    {
        FtpHarness h;
        h.LogIn();
        h.OpenData();
        h.Sent();
        h.Serve("502 Command not implemented.\r\n");
        EXPECT_EQ(h.Sent(), "RETR /pub/f.bin\r\n");
        EXPECT_EQ(h.Engine().Resumability(), RESUMABILITY_NOT_OK);
        EXPECT_EQ(h.Engine().Record().connections, 1);
    }
    {
        FtpHarness h(FILE_URL, true);
        h.Engine().SetFileSize(100000);
        h.LogIn();
        h.OpenData();
        h.Sent();
        h.Serve("502 Command not implemented.\r\n");
        EXPECT_EQ(h.Engine().State(), ENGINE_STATE_ERROR);
        EXPECT_EQ(h.Engine().ErrorText(), L"Resumabilty not supported (REST Command). Redownload File.");
    }
}

TEST(VornSocketFtp, ARefusedLoginReportsAnAuthenticationFailure) {
    FtpHarness h;
    h.Connect();
    // USER and PASS both go out, and the 530 to PASS gives the authentication error code and its
    // text.
    h.Serve("220 Ready.\r\n331 Password please.\r\n530 Login incorrect.\r\n");
    EXPECT_EQ(h.Engine().State(), ENGINE_STATE_ERROR);
    EXPECT_EQ(h.Engine().ErrorCode(), ENGINE_ERROR_SERVER_AUTH);
    EXPECT_EQ(h.Engine().ErrorText(), L"Server Authenticate Failed for first Connection.@ - ");
}

TEST(VornSocketFtp, TheServerClosingTheControlConnectionIsAReadError) {
    FtpHarness h;
    h.Engine().SetRetriesLeft(0);
    h.Connect();
    // A greeting cut short and then a half-close count as a control read error. With retries at 0,
    // this text is final.
    h.Serve("220 Rea");
    h.CloseServer();
    EXPECT_EQ(h.Engine().ErrorText(), L"Exception : FTP Control Connection Read Error.");
}

// The data end closes after 30000 of the 100000 announced bytes. The error is logged but the
// engine keeps going, and the 30000 bytes stay counted, so the next try starts from there.
TEST(VornSocketFtp, ADataConnectionClosedEarlyIsRetriedFromWhereItStopped) {
    FtpHarness h;
    h.LogIn();
    h.OpenData();
    h.Serve("350 Restarting at 0.\r\n150 Go.\r\n");
    h.Sent();
    h.SendData(randomBytes(30000, 5));
    ASSERT_TRUE(h.PumpUntil([&] { return h.Engine().SegmentManager()->DownloadedTotal() >= 30000; }));
    h.CloseData();
    ASSERT_TRUE(h.PumpUntil([&] { return h.Connection().DataConnection() == nullptr; }));
    EXPECT_TRUE(contains(h.Log(), "ErrorText = Network Error on Data-CONNECTION, Data Connection Closed."));
    EXPECT_NE(h.Engine().State(), ENGINE_STATE_ERROR);
    EXPECT_EQ(h.Engine().SegmentManager()->DownloadedTotal(), 30000);
}

TEST(VornSocketFtp, LineBreaksInThePathOrCredentialsAreNeverSent) {
    {
        // %0D%0A decodes to a line break in the path. USER and TYPE still go out, but the first
        // command that would carry the path is never sent, and the engine fails instead.
        FtpHarness h("ftp://127.0.0.1:2121/a%0D%0ADELE%20b.bin");
        h.Connect();
        h.Serve("220 Ready.\r\n230 In.\r\n200 Binary.\r\n");
        EXPECT_EQ(h.Sent(), "USER anonymous\r\nTYPE I\r\n");
        EXPECT_EQ(h.Engine().State(), ENGINE_STATE_ERROR);
        EXPECT_EQ(h.Engine().ErrorText(),
                  L"The FTP address or its user name or password holds a line break.");
    }
    {
        // A line break in the user name stops the connection before even USER is sent.
        FtpHarness h(FILE_URL, false, "bob\r\nDELE x", "pw");
        h.Connect();
        h.Serve("220 Ready.\r\n");
        EXPECT_EQ(h.Sent(), "");
        EXPECT_EQ(h.Engine().State(), ENGINE_STATE_ERROR);
    }
}

// The path is percent-decoded, and UTF-8 bytes are kept as they are: %C3%A9 becomes the two bytes
// \xC3\xA9.
TEST(VornSocketFtp, ThePathIsTheDecodedRequestTarget) {
    EXPECT_EQ(VornSocketFtp::CommandPath(VornUrl("ftp://h/pub/a%20b.bin")), "/pub/a b.bin");
    EXPECT_EQ(VornSocketFtp::CommandPath(VornUrl("ftp://h/%C3%A9t%C3%A9.txt")), "/\xC3\xA9t\xC3\xA9.txt");
    EXPECT_EQ(VornSocketFtp::CommandPath(VornUrl("ftp://h/plain.iso")), "/plain.iso");
}

TEST(VornSocketFtp, StateNames) {
    EXPECT_EQ(VornSocketFtp::FtpStateName(FTP_STATE_COMMAND_SENT_PASV), "FTP_STATE_COMMAND_SENT_PASV");
    // A value with no named state gets the fallback name shown.
    EXPECT_EQ(VornSocketFtp::FtpStateName(VornFtpState{9}), "FTP_STATE_UNKOWN");
    EXPECT_EQ(VornSocketFtpData::DataStateName(FTP_DATA_STATE_VOID), "FTP_DATA_STATE_VOID");
    EXPECT_EQ(VornSocketFtpData::DataStateName(VornFtpDataState{2}), "FTP_DATA_STATE_UNKOWN");
}

TEST(VornSocketFtp, DestroyingAConnectionWithAnOpenDataConnectionUnregistersBoth) {
    FtpHarness h;
    h.LogIn();
    h.OpenData();
    VornSocketFtpData* data = h.Connection().DataConnection();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(h.Engine().EventQueue()->IsRegistered(data));
    // Resetting the control connection frees its data connection and removes it from the event
    // queue.
    h.Connection().Reset(false, false);
    EXPECT_EQ(h.Connection().DataConnection(), nullptr);
    EXPECT_FALSE(h.Engine().EventQueue()->IsRegistered(data));
}

// Exposes the engine's choice of connection class.
class ConnectionChoice : public VornDownloadEngine {
public:
    using VornDownloadEngine::VornDownloadEngine;
    // Make returns the connection object that MakeConnection chooses for the engine's URL and
    // proxy options.
    std::unique_ptr<VornEngineSocket> Make() { return MakeConnection(0); }
};

TEST(VornSocketFtp, AnFtpUrlGetsAnFtpConnectionUnlessAnHttpProxyFetchesIt) {
    struct Case {
        const char* url;
        bool proxyEnabled;
        int32_t proxyType;
        bool ftp;
    };
    const Case cases[] = {
        {FILE_URL, false, 0, true},
        {FILE_URL, true, 1, true},  // SOCKS carries the control and data connections
        {FILE_URL, true, 0, false}, // an HTTP proxy gets a proxied GET
        {"http://127.0.0.1/f.bin", false, 0, false},
    };
    for (const Case& c : cases) {
        TempHome home;
        TempDir work;
        VornMessageQueue window;
        VornEngineOptions options;
        options.proxy.enabled = c.proxyEnabled;
        options.proxy.type = c.proxyType;
        options.proxy.host = "127.0.0.1";
        options.proxy.port = 1080;
        ConnectionChoice engine(&window, VornDownloadRecord(1, c.url, "", 1, 0, "normal"),
                                vornUtf8ToWide((work.Path() / "w").string() + "/"),
                                vornUtf8ToWide((work.Path() / "d").string() + "/"), false, options);
        std::unique_ptr<VornEngineSocket> connection = engine.Make();
        // Exactly one of the two casts may succeed: an FTP connection is never an HTTP one, and
        // the reverse holds too.
        EXPECT_EQ(dynamic_cast<VornSocketFtp*>(connection.get()) != nullptr, c.ftp) << c.url;
        EXPECT_EQ(dynamic_cast<VornSocketHttp*>(connection.get()) != nullptr, !c.ftp) << c.url;
        // As in the harness, the connection is freed before its engine is stopped.
        connection.reset();
        engine.Stop();
    }
}

} // namespace
