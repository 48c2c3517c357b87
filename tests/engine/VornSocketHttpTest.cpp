/*
 * These tests drive one VornSocketHttp connection of a real VornDownloadEngine over a loopback
 * socket pair. HttpHarness builds the engine and the connection, and Connect hands the connection
 * the client end and marks it connected, which makes it send its request. Sent drains whatever the
 * connection wrote. Serve writes server bytes into the peer end and calls OnReadable until nothing
 * more is readable. Each test then checks the engine's size, resumability, state, error text, log
 * or work file, so Connect must come before Sent or Serve. Calling Sent also empties the wire, so
 * a later Sent shows only the requests sent after that point.
 */
#include "engine/http/VornSocketHttp.h"
#include "base/VornSocketSystem.h"
#include "base/VornText.h"
#include "engine/VornDownloadEngine.h"
#include "engine/VornSegment.h"
#include "engine/VornSegmentManager.h"
#include "protocols/VornAuth.h"
#ifndef _WIN32
#include "tests/support/MemoryTlsServer.h"
#endif
#include "tests/support/LoopbackListener.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

// One HTTP connection of a real engine that never starts its thread: the test plays the engine loop,
// connects the connection to one end of a socket pair and plays the server on the other end.
class HttpHarness {
public:
    // Builds download record 1 for the URL with the given connection count, and copies the
    // optional proxy into the options before the engine sees them. Engine folders are "work" and
    // "done" under a temporary directory, and the connection gets id 0.
    explicit HttpHarness(const std::string& url, uint8_t connections = 1, bool resume = false,
                         const VornEngineProxy* proxy = nullptr, const std::string& pageUrl = "",
                         VornEngineOptions options = {}) {
        VornDownloadRecord record(1, url, "", connections, 0, "normal");
        record.pageUrl = pageUrl;
        // With no proxy given, options.proxy keeps whatever the caller's options already held.
        if (proxy != nullptr) {
            options.proxy = *proxy;
        }
        // The engine is made first because the connection is given a raw pointer to it.
        m_engine = std::make_unique<VornDownloadEngine>(&m_window, record, Folder(m_work, "work"),
                                                        Folder(m_work, "done"), resume, options);
        m_connection = std::make_unique<VornSocketHttp>(0, m_engine.get(), VornUrl(url));
    }
    // Tear-down runs in reverse order of construction. The connection goes while the engine it was
    // given still exists, and the engine is stopped before it is destroyed. The server end is
    // closed last, and only if Connect ever ran.
    ~HttpHarness() {
        m_connection.reset();
        m_engine->Stop();
        m_engine.reset();
        if (m_peer >= 0) {
            vornSocketClose(m_peer);
        }
    }

    // TCP "connects": the engine's StartTransfer assigns a segment and the request goes out.
    void Connect() {
        // The client end goes to the connection and the server end is kept as m_peer, where the
        // test plays the server.
        const LoopbackPair pair = makeStreamPair();
        m_connection->Attach(pair.client, sockaddr_in{});
        // The qualified call runs VornSocket's own SetState, not any VornSocketHttp version. Only
        // the next SetState goes through the connection's own handling.
        m_connection->VornSocket::SetState(2);
        m_peer = pair.server;
        m_connection->SetState(SOCKET_STATE_CONNECTED);
    }

    // Everything the connection has sent so far.
    std::string Sent() {
        // The poll timeout is 0, so this never waits: it stops as soon as nothing is readable or
        // recv reports end or error. An empty result is how tests prove that nothing was sent.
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

    // The server's bytes, delivered in pieces of the given size, each followed by a readable callback.
    void Serve(const std::string& bytes, size_t piece = 0) {
        // A piece of 0 sends everything at once. For example, 10 bytes with piece 3 go out as 3,
        // 3, 3 and 1 bytes, each followed by a full read.
        const size_t step = piece == 0 ? bytes.size() : piece;
        // Sending stops once the connection has dropped its socket, for example after an error or
        // a finished reply, so later pieces are never written. A failed ASSERT_EQ returns from
        // Serve at once.
        for (size_t at = 0; at < bytes.size() && m_connection->HasSocket(); at += step) {
            const std::string part = bytes.substr(at, step);
            // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE and killing the test
            // process.
            ASSERT_EQ(::send(m_peer, part.data(), part.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(part.size()));
            ReadAll();
        }
    }
    // Puts bytes on the wire without letting the connection read them.
    void Push(const std::string& bytes) {
        // Unlike Serve, no OnReadable follows, so the test can call Receive itself and see each
        // partial state.
        ASSERT_EQ(::send(m_peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    void CloseServer() {
        ::shutdown(m_peer, SHUT_WR);
        ReadAll();
    }

    // The engine's log is read from the work folder and searched for logged error texts.
    std::string Log() const { return readWholeFile(m_work.Path() / "work" / "LogFile.txt"); }
    std::filesystem::path WorkFolder() const { return m_work.Path() / "work"; }
    std::filesystem::path DestinationFolder() const { return m_work.Path() / "done"; }
    // The bytes of the download's work file, where every range is written at its offset.
    std::string Written() const {
        // The whole work file is returned, including any part reserved but not yet written.
        return readWholeFile(std::filesystem::path(m_engine->SegmentManager()->WorkFile().Path()));
    }

    VornDownloadEngine& Engine() { return *m_engine; }
    VornSocketHttp& Connection() { return *m_connection; }

private:
    void ReadAll() {
        // Reads at most 100000 rounds, and stops when nothing is readable or the connection no
        // longer has a socket. Handle() is read again on every round rather than kept from the
        // first.
        pollfd p{static_cast<decltype(pollfd::fd)>(m_connection->Handle()), POLLIN, 0};
        for (int round = 0; round < 100000 && m_connection->HasSocket(); ++round) {
            p.fd = m_connection->Handle();
            if (::poll(&p, 1, 0) <= 0) {
                break;
            }
            m_connection->OnReadable();
        }
    }
    static std::wstring Folder(const TempDir& dir, const std::string& name) {
        // The engine gets wide-character folder paths ending in a slash.
        return vornUtf8ToWide((dir.Path() / name).string() + "/");
    }

    // Members are destroyed in reverse order, so the temporary home and work folder outlive the
    // engine and its files.
    TempHome m_home;
    TempDir m_work;
    VornMessageQueue m_window;
    std::unique_ptr<VornDownloadEngine> m_engine;
    std::unique_ptr<VornSocketHttp> m_connection;
    // -1 means Connect has not run, and the destructor closes only a real descriptor.
    int m_peer = -1;
};

// Joins a head and a body with the blank line that ends the headers, so reply("HTTP/1.1 200 OK")
// gives "HTTP/1.1 200 OK\r\n\r\n".
std::string reply(const std::string& head, const std::string& body = "") {
    return head + "\r\n\r\n" + body;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// With one connection and no resume, the request asks for an open-ended range from byte 0. It
// keeps path and query, puts the port in Host, sends no proxy header and ends with a blank line.
TEST(VornSocketHttp, FirstRequestAsksForTheWholeFileFromZero) {
    HttpHarness h("http://127.0.0.1:8080/d/f.bin?x=1");
    h.Connect();
    const std::string request = h.Sent();
    EXPECT_EQ(request.substr(0, request.find("\r\n") + 2), "GET /d/f.bin?x=1 HTTP/1.1\r\n");
    EXPECT_TRUE(contains(request, "\r\nHost: 127.0.0.1:8080\r\n"));
    EXPECT_TRUE(contains(request, "\r\nRange: bytes=0-\r\n"));
    EXPECT_FALSE(contains(request, "Proxy-Connection"));
    EXPECT_EQ(request.substr(request.size() - 4), "\r\n\r\n");
    EXPECT_EQ(h.Connection().HttpState(), HTTP_STATE_GET_SENT);
}

// Several connections will share the file once a ranged reply proves that ranges work: until then a
// request asks for a first piece only, and a whole reply (200) is read to its end.
TEST(VornSocketHttp, ASplittingDownloadFirstAsksForAPieceAndReadsAWholeReplyToItsEnd) {
    // With 8 connections the first request covers only bytes 0 to 1048575. A 200 reply that gives
    // the 2000000-byte size resets RequestedEnd to -1, so the whole reply is read.
    HttpHarness h("http://127.0.0.1:8080/d/f.bin", 8);
    h.Connect();
    EXPECT_TRUE(contains(h.Sent(), "\r\nRange: bytes=0-1048575\r\n"));
    EXPECT_EQ(h.Connection().RequestedEnd(), 1048575);
    h.Serve(reply("HTTP/1.1 200 OK\r\nContent-Length: 2000000"));
    EXPECT_EQ(h.Engine().FileSize(), 2000000);
    EXPECT_EQ(h.Connection().RequestedEnd(), -1);
    EXPECT_EQ(h.Connection().HttpState(), HTTP_STATE_RECEIVING);
}

TEST(VornSocketHttp, ThroughAnHttpProxyTheRequestLineCarriesTheFullUrl) {
    VornEngineProxy proxy;
    proxy.enabled = true;
    proxy.type = 0;
    proxy.host = "127.0.0.1";
    proxy.port = 3128;
    // Through the proxy, the request line names the absolute URL. Host has no port because the URL
    // gives none.
    HttpHarness h("http://example.invalid/a.bin", 1, false, &proxy);
    h.Connect();
    const std::string request = h.Sent();
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET http://example.invalid/a.bin HTTP/1.1");
    EXPECT_TRUE(contains(request, "\r\nHost: example.invalid\r\n"));
    EXPECT_TRUE(contains(request, "\r\nProxy-Connection: keep-alive\r\n\r\n"));
}

TEST(VornSocketHttp, HttpsThroughAnHttpProxySendsConnectBeforeAnyTlsByte) {
    VornEngineProxy proxy;
    proxy.enabled = true;
    proxy.type = 0;
    proxy.host = "127.0.0.1";
    proxy.port = 3128;
    // For https, the first bytes are a CONNECT to port 443, the scheme's default. A 403 to it is
    // logged as a tunnel failure with the status line.
    HttpHarness h("https://example.invalid/a.bin", 1, false, &proxy);
    h.Connect();
    EXPECT_EQ(h.Sent(), "CONNECT example.invalid:443 HTTP/1.1\r\nHost: example.invalid:443\r\nUser-Agent: " +
                            h.Engine().GetRecord().userAgent + "\r\nProxy-Connection: keep-alive\r\n\r\n");
    EXPECT_EQ(h.Connection().HttpState(), HTTP_STATE_CONNECT_SENT);

    h.Serve(reply("HTTP/1.1 403 Forbidden\r\nContent-Length: 0"));
    EXPECT_TRUE(contains(h.Log(), "ErrorText = Problem on Establishing SSL Tunnel. HTTP/1.1 403 Forbidden"));
}

// The proxy has credentials here, so a Digest challenge is answered. It is answered only after all
// 10 bytes of the challenge body have arrived.
TEST(VornSocketHttp, DigestChallengeToAConnectIsAnsweredOnceItsBodyHasEnded) {
    VornEngineProxy proxy;
    proxy.enabled = true;
    proxy.type = 0;
    proxy.host = "127.0.0.1";
    proxy.port = 3128;
    proxy.user = "pu";
    proxy.password = "pp";
    HttpHarness h("https://example.invalid/a.bin", 1, false, &proxy);
    h.Connect();
    h.Sent();
    // The challenge's body arrives in two pieces: nothing may be sent before its last byte.
    h.Serve(reply("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"gate\", "
                  "nonce=\"abc\", qop=\"auth\"\r\nContent-Type: text/html\r\nContent-Length: 10",
                  "01234"));
    // Only 5 of the 10 body bytes have arrived, so the wire must still be empty.
    EXPECT_EQ(h.Sent(), "");
    EXPECT_TRUE(contains(h.Log(),
                         "Headers have been Parsed totaly  and we are building a PROXY-AuthHandler of "
                         "type = AUTH_TYPE_DIGEST"));
    h.Serve("56789");
    const std::string again = h.Sent();
    // rfind with position 0 checks that the answer starts with the CONNECT line. The Digest header
    // carries the realm, nonce and qop of the challenge, the CONNECT target as uri, and nonce
    // count 00000001.
    EXPECT_EQ(again.rfind("CONNECT example.invalid:443 HTTP/1.1\r\n", 0), 0u) << again;
    EXPECT_TRUE(contains(again,
                         "\r\nProxy-Authorization: Digest username=\"pu\", realm=\"gate\", nonce=\"abc\", "
                         "uri=\"example.invalid:443\", response=\""))
        << again;
    EXPECT_TRUE(contains(again, "\", qop=\"auth\", nc=00000001, cnonce=\"")) << again;
    EXPECT_EQ(h.Connection().HttpState(), HTTP_STATE_CONNECT_SENT);

    // Refused: the same challenge again ends the download with the realm.
    h.Serve(reply("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"gate\", "
                  "nonce=\"abc\", qop=\"auth\"\r\nContent-Length: 0"));
    EXPECT_EQ(h.Sent(), "");
    // A second identical challenge ends the download. The error text carries the realm after '@'.
    EXPECT_EQ(h.Engine().State(), ENGINE_STATE_ERROR);
    EXPECT_EQ(vornWideToUtf8(h.Engine().ErrorText()),
              "Proxy  Authenticate Failed for first Connection.@gate");
}

// One first reply, with the file size, resumability and file name the engine must settle on after
// it.
struct FirstReplyCase {
    const char* name;
    std::string reply;
    int64_t fileSize;
    VornResumability resumability;
    const wchar_t* fileName;
};

class VornSocketHttpFirstReply : public ::testing::TestWithParam<FirstReplyCase> {};

// Eight connections make the first request ask for a piece, which is how a 206 reply with a large
// total can leave resumability open.
TEST_P(VornSocketHttpFirstReply, SettlesSizeResumabilityAndName) {
    const FirstReplyCase& c = GetParam();
    HttpHarness h("http://127.0.0.1:8080/files/report.pdf", 8);
    h.Connect();
    h.Sent();
    h.Serve(c.reply);
    EXPECT_EQ(h.Engine().FileSize(), c.fileSize);
    EXPECT_EQ(h.Engine().Resumability(), c.resumability);
    EXPECT_EQ(h.Engine().GetRecord().fileName, std::wstring(c.fileName));
    EXPECT_EQ(h.Connection().HttpState(), HTTP_STATE_RECEIVING);
}

// Resumability follows the cases. A whole 1000-byte file in one 206 is OK. A 206 for a
// 1048576-byte piece of a 104857600-byte file stays unknown, whatever order its headers come in,
// and so does a 300000-byte file smaller than the piece. A 200 without Accept-Ranges, or with no
// size, is not OK, and "Accept-Ranges: none" wins over a 206. The name "na me.zip" comes from the
// percent-decoded filename*, and the extension of "data.zip" comes from the Content-Type. Each
// case's name field names its test.
INSTANTIATE_TEST_SUITE_P(
    Replies, VornSocketHttpFirstReply,
    ::testing::Values(
        FirstReplyCase{
            "SmallRangedReplyIsResumable",
            reply("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-999/1000\r\nContent-Length: 1000"),
            1000, RESUMABILITY_OK, L"report.pdf"},
        FirstReplyCase{"PlainReplyWithoutAcceptRangesIsNotResumable",
                       reply("HTTP/1.1 200 OK\r\nContent-Length: 5000000"), 5000000, RESUMABILITY_NOT_OK,
                       L"report.pdf"},
        FirstReplyCase{"NoSizeIsNotResumable", reply("HTTP/1.1 200 OK\r\nAccept-Ranges: bytes"),
                       UNKNOWN_FILE_SIZE, RESUMABILITY_NOT_OK, L"report.pdf"},
        FirstReplyCase{"AcceptRangesNoneIsNotResumable",
                       reply("HTTP/1.1 206 Partial Content\r\nAccept-Ranges: none\r\n"
                             "Content-Range: bytes 0-99/100\r\nContent-Length: 100"),
                       100, RESUMABILITY_NOT_OK, L"report.pdf"},
        // A download of several connections asks for a first piece: its Content-Range names the size,
        // before or after its Content-Length (the piece's own).
        FirstReplyCase{"LargeRangedReplyLeavesResumabilityOpen",
                       reply("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-1048575/104857600\r\n"
                             "Content-Length: 1048576"),
                       104857600, RESUMABILITY_UNKOWN, L"report.pdf"},
        FirstReplyCase{"FirstPieceLengthIsNotTheFileSize",
                       reply("HTTP/1.1 206 Partial Content\r\nContent-Length: 1048576\r\n"
                             "Content-Range: bytes 0-1048575/104857600"),
                       104857600, RESUMABILITY_UNKOWN, L"report.pdf"},
        FirstReplyCase{"FileSmallerThanTheFirstPiece",
                       reply("HTTP/1.1 206 Partial Content\r\nContent-Length: 300000\r\n"
                             "Content-Range: bytes 0-299999/300000"),
                       300000, RESUMABILITY_UNKOWN, L"report.pdf"},
        FirstReplyCase{"EncodedDispositionNameIsDecoded",
                       reply("HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 10\r\n"
                             "Content-Disposition: attachment; filename*=UTF-8''na%20me.zip"),
                       10, RESUMABILITY_OK, L"na me.zip"},
        FirstReplyCase{
            "PlainDispositionNameWithTypeExtension",
            reply("HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 10\r\n"
                  "Content-Type: application/zip\r\nContent-Disposition: attachment; filename=\"data\""),
            10, RESUMABILITY_OK, L"data.zip"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each byte arrives in its own read, so the status line and headers must be put together across
// 40-odd OnReadable calls before "hello" is written.
TEST(VornSocketHttp, HeaderBlockSplitIntoSingleBytesParsesAsAWhole) {
    HttpHarness h("http://127.0.0.1:8080/x.bin");
    h.Connect();
    h.Sent();
    h.Serve(reply("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4/5\r\nContent-Length: 5", "hello"),
            1);
    EXPECT_EQ(h.Engine().FileSize(), 5);
    EXPECT_EQ(h.Written(), "hello");
}

TEST(VornSocketHttp, BodyBytesAfterTheHeadersInTheSameReadGoToTheSegmentFile) {
    HttpHarness h("http://127.0.0.1:8080/x.bin");
    h.Connect();
    h.Sent();
    // A stray bare line feed in the header block must not shift where the body starts.
    h.Serve("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\n\nContent-Length: "
            "10\r\n\r\n0123456789");
    EXPECT_EQ(h.Written(), "0123456789");
    EXPECT_EQ(h.Engine().State(), ENGINE_STATE_MERGING);
}

TEST(VornSocketHttp, ReplyErrorsAreReportedWithTheirTexts) {
    // The 1001 extra header lines are more than the header block may hold.
    std::string manyLines = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 1001; ++i) {
        manyLines += "X-Line: " + std::to_string(i) + "\r\n";
    }
    manyLines += "Content-Length: 3\r\n\r\nabc";
    struct Case {
        std::string reply;
        int64_t knownSize;
        const char* logged;
    };
    // knownSize stands in for the size known from an earlier try. A total of 2000 against 1000
    // gives the long size-change text. A range starting at 5 instead of the requested 0 gives the
    // short one. A Content-Length of 2000 against 1000 is a bad reply.
    const Case cases[] = {
        {manyLines, 0, "ErrorText = Header Block Too Large Received From Server."},
        {"HTTP/1.1 OK\r\n\r\n", 0, "ErrorText = Server Sent a MallFormed Status Line."},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n", 0,
         "ErrorText = Malformed FileSize Received from server."},
        {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\n", 0,
         "ErrorText = Unsupported Content-Encoding : GZIP"},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 0, "ErrorText = HTTP/1.1 404 Not Found"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 0,
         "MallFormed Chunk Size Received From Server."},
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-999/2000\r\n\r\n", 1000,
         "ErrorText = File Size is not the same as Previous try. You should Redownload File from the site "
         "you have "
         "got it."},
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-999/1000\r\n\r\n", 1000,
         "ErrorText = File Size is not the same as Previous try."},
        {"HTTP/1.1 206 Partial Content\r\nContent-Length: 2000\r\n\r\n", 1000,
         "ErrorText = Bad Server Reply. File Size is Incorrect. Redownload File."},
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate abc\r\nContent-Length: 0\r\n\r\n", 0,
         "ErrorText = Unsupported WWW-Authentication Scheme. ( WWW-Authenticate: Negotiate abc )"},
        {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", 0, "ErrorText = 401 Unauthorized."},
    };
    // Each case gets a fresh harness, so no error or log line carries over into the next case.
    for (const Case& c : cases) {
        HttpHarness h("http://127.0.0.1:8080/x.bin");
        if (c.knownSize > 0) {
            h.Engine().SetFileSize(c.knownSize);
        }
        h.Connect();
        h.Sent();
        h.Serve(c.reply);
        EXPECT_TRUE(contains(h.Log(), c.logged)) << c.reply.substr(0, 200);
    }
}

TEST(VornSocketHttp, UnsatisfiableRangeWhileStartingEndsTheDownload) {
    for (bool resume : {false, true}) {
        // A 416 to the first request gives a different text with and without resume.
        HttpHarness h("http://127.0.0.1:8080/x.bin", 1, resume);
        h.Connect();
        h.Sent();
        h.Serve(reply("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0"));
        EXPECT_EQ(h.Engine().State(), ENGINE_STATE_ERROR);
        EXPECT_EQ(
            h.Engine().ErrorText(),
            resume ? L"File Has been Changed on Server.Yo must Redownload it from beggining.(Reply-Code=416)"
                   : L"File is Empty.(FileSize=0). Reply-Code to Range-Request is 416");
    }
}

TEST(VornSocketHttp, ResumedDownloadsFailOrAskForRenewalByTheReply) {
    struct Case {
        const char* name;
        const char* pageUrl;
        std::string reply;
        const wchar_t* error;
        int32_t errorCode;
    };
    // A resumed download fails if a 200 shows ranges are no longer honoured. A 403 asks for
    // renewal only when the record has a page URL to renew from; without one it is a plain error
    // carrying the status line.
    const Case cases[] = {
        {"not resumable any more", "", reply("HTTP/1.1 200 OK\r\nContent-Length: 5000000"),
         L"Server Didn't allow File to Be Resumed. Please Redownload File.", ENGINE_ERROR_NONE},
        {"captured link expired", "http://example.invalid/page",
         reply("HTTP/1.1 403 Forbidden\r\nContent-Length: 0"),
         L"Download Must be Renewed. Server Reply is :HTTP/1.1 403 Forbidden", ENGINE_ERROR_RENEW},
        {"refused without a page to renew from", "", reply("HTTP/1.1 403 Forbidden\r\nContent-Length: 0"),
         L"HTTP/1.1 403 Forbidden", ENGINE_ERROR_NONE},
    };
    for (const Case& c : cases) {
        HttpHarness h("http://127.0.0.1:8080/x.bin", 1, true, nullptr, c.pageUrl);
        h.Connect();
        h.Sent();
        h.Serve(c.reply);
        EXPECT_EQ(h.Engine().State(), ENGINE_STATE_ERROR) << c.name;
        EXPECT_EQ(h.Engine().ErrorText(), c.error) << c.name;
        EXPECT_EQ(h.Engine().ErrorCode(), c.errorCode) << c.name;
    }
}

TEST(VornSocketHttp, BasicChallengeIsAnsweredWithTheStoredCredentials) {
    VornEngineOptions options;
    options.user = "user";
    options.password = "secret";
    HttpHarness h("http://127.0.0.1:8080/private.bin", 1, false, nullptr, "", options);
    h.Connect();
    h.Sent();
    // NTLM is offered first; the lowest scheme offered (Basic) is the one answered.
    h.Serve(reply("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\n"
                  "WWW-Authenticate: Basic realm=\"files\"\r\nContent-Length: 0"));
    EXPECT_EQ(h.Engine().Auth().ServerType(), AUTH_TYPE_BASIC);
    const std::string again = h.Sent();
    EXPECT_TRUE(contains(again, "\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\n")) << again;
    // The log shows the 16-character credential as 16 X's, with the line break written as escaped
    // bytes. The real value must not appear in it.
    EXPECT_TRUE(contains(h.Log(), "Authorization: Basic XXXXXXXXXXXXXXXX\\x0D\\x0A")); // line breaks quoted
    EXPECT_FALSE(contains(h.Log(), "dXNlcjpzZWNyZXQ="));
}

TEST(VornSocketHttp, CompressedRepliesAreNotRetried) {
    HttpHarness h("http://127.0.0.1:8080/x.bin");
    h.Connect();
    h.Sent();
    // The encoding name appears upper-cased in the error, and the engine ends in the error state.
    h.Serve(reply("HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nContent-Length: 3"));
    EXPECT_EQ(h.Engine().State(), ENGINE_STATE_ERROR);
    EXPECT_EQ(h.Engine().ErrorText(), L"Unsupported Content-Encoding : BR");
}

// 40000 bytes with no line end are refused. A 32000-byte line that does end is parsed, and its two
// body bytes are written.
TEST(VornSocketHttp, OverlongHeaderLineIsRefusedAndALongButFittingOneIsAccepted) {
    HttpHarness refused("http://127.0.0.1:8080/x.bin");
    refused.Connect();
    refused.Sent();
    refused.Serve("HTTP/1.1 200 OK\r\nX-Long: " + std::string(40000, 'a'));
    EXPECT_TRUE(
        contains(refused.Log(), "Buffer Exploit Detected!, No End-Of-Line Found in received Headers."));

    HttpHarness accepted("http://127.0.0.1:8080/x.bin");
    accepted.Connect();
    accepted.Sent();
    accepted.Serve("HTTP/1.1 206 Partial Content\r\nX-Long: " + std::string(32000, 'a') +
                   "\r\nContent-Range: bytes 0-1/2\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_FALSE(contains(accepted.Log(), "Buffer Exploit"));
    EXPECT_EQ(accepted.Written(), "ok");
}

TEST(VornSocketHttp, RelativeRedirectIsResolvedAgainstTheCurrentHost) {
    HttpHarness h("http://127.0.0.1:8080/old");
    h.Connect();
    h.Sent();
    // A path-only Location keeps scheme, host and port, and the query with its comma is kept as
    // written. The socket goes back to idle, ready to connect to the new URL.
    h.Serve(reply("HTTP/1.1 302 Found\r\nLocation: /new/path?a=1,2\r\nContent-Length: 0"));
    EXPECT_EQ(h.Connection().Url().GivenText(), "http://127.0.0.1:8080/new/path?a=1,2");
    EXPECT_EQ(h.Connection().RedirectCount(), 1);
    EXPECT_EQ(h.Connection().SocketState(), SOCKET_STATE_IDLE);
}

// Each redirect leaves the socket idle, so every round connects again. Redirects 1 to 10 keep the
// engine starting, and the 11th ends it.
TEST(VornSocketHttp, TheEleventhRedirectEndsTheDownload) {
    HttpHarness h("http://127.0.0.1:8080/r0");
    for (int i = 1; i <= 11; ++i) {
        h.Connect();
        h.Sent();
        h.Serve(reply("HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:8080/r" + std::to_string(i) +
                      "\r\nContent-Length: 0"));
        if (i <= 10) {
            ASSERT_EQ(h.Engine().State(), ENGINE_STATE_STARTING) << "after redirect " << i;
        }
    }
    EXPECT_EQ(h.Engine().State(), ENGINE_STATE_ERROR);
    EXPECT_EQ(h.Engine().ErrorText(), L"Too Many Redirection( More than 10 Http-Redirect ).");
}

// Any scheme but http, https and ftp is refused as it stands: "javascript:alert(1)" is never taken for a
// host named "javascript" and looked up.
TEST(VornSocketHttp, RedirectToAnUnsupportedSchemeIsAConnectionError) {
    for (const char* location :
         {"gopher://example.invalid/x", "javascript:alert(1)", "data:text/html,<b>x</b>",
          "mailto:someone@example.invalid", "file:///etc/passwd", "ws://example.invalid/"}) {
        SCOPED_TRACE(location);
        std::vector<std::string> lookedUp;
        VornEngineOptions options;
        // The resolver records every host name asked for and resolves none of them, so any lookup
        // shows up in lookedUp.
        options.resolver = [&](const std::string& host, uint16_t) {
            lookedUp.push_back(host);
            return std::vector<VornAddress>{};
        };
        HttpHarness h("http://127.0.0.1:8080/old", 1, false, nullptr, "", options);
        h.Connect();
        h.Sent();
        h.Serve(reply(std::string("HTTP/1.1 302 Found\r\nLocation: ") + location + "\r\nContent-Length: 0"));
        EXPECT_TRUE(
            contains(h.Log(), "ErrorText = Server Redirected to an unsupported  protocol/Invalid URL."));
        // The streamed front() is evaluated only when the expectation fails, that is when the list
        // is not empty.
        EXPECT_TRUE(lookedUp.empty()) << lookedUp.front();
        // A refused Location leaves the connection's URL unchanged.
        EXPECT_EQ(h.Connection().Url().GivenText(), "http://127.0.0.1:8080/old");
    }
}

// With neither length nor chunking, the size stays unknown until the server closes. It then
// becomes the 6 + 6 = 12 bytes received, and the engine goes on to merge.
TEST(VornSocketHttp, ReplyWithoutLengthEndsWithTheGracefulClose) {
    HttpHarness h("http://127.0.0.1:8080/stream");
    h.Connect();
    h.Sent();
    h.Serve(reply("HTTP/1.1 200 OK", "first "));
    h.Serve("second");
    EXPECT_EQ(h.Engine().FileSize(), UNKNOWN_FILE_SIZE);
    h.CloseServer();
    EXPECT_EQ(h.Engine().FileSize(), 12);
    EXPECT_EQ(h.Written(), "first second");
    EXPECT_EQ(h.Engine().State(), ENGINE_STATE_MERGING);
}

TEST(VornSocketHttp, ChunkedReplySetsTheSizeWhenTheLastChunkArrives) {
    HttpHarness h("http://127.0.0.1:8080/chunks");
    h.Connect();
    h.Sent();
    // The chunked body arrives in 3-byte pieces, so chunk sizes and data are split across reads.
    // The size is set to 5 + 6 = 11 only by the final zero-size chunk.
    h.Serve(reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"),
            3);
    EXPECT_EQ(h.Engine().FileSize(), 11);
    EXPECT_EQ(h.Written(), "hello world");
}

TEST(VornSocketHttp, ConnectionDroppedBeforeTheEndIsAnError) {
    HttpHarness h("http://127.0.0.1:8080/x.bin");
    h.Connect();
    h.Sent();
    // Only 3 of 100 promised bytes arrive before the close.
    h.Serve(
        reply("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99/100\r\nContent-Length: 100", "abc"));
    h.CloseServer();
    EXPECT_TRUE(contains(h.Log(), "ErrorText = Server Closed Connection Suddenly."));
    // The work file is reserved at the full size; only what arrived counts.
    EXPECT_EQ(h.Written().substr(0, 3), "abc");
    ASSERT_NE(h.Engine().SegmentManager()->SegmentCount(), 0u);
    EXPECT_EQ(h.Engine().SegmentManager()->Segment(0)->Received(), 3);
}

TEST(VornSocketHttp, BytesBeyondTheSegmentEndAreNeverWritten) {
    HttpHarness h("http://127.0.0.1:8080/x.bin");
    h.Connect();
    h.Sent();
    // The reply is bounded by its 10-byte length, so the 11 bytes after it are dropped.
    h.Serve(reply("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nContent-Length: 10",
                  "0123456789EXTRA-BYTES"));
    EXPECT_EQ(h.Written(), "0123456789");
}

TEST(VornSocketHttp, SegmentFileThatCannotBeOpenedIsAConnectionError) {
    HttpHarness h("http://127.0.0.1:8080/x.bin");
    h.Connect();
    h.Sent();
    // A file where the destination folder belongs: the work file cannot be made there.
    writeWholeFile(h.DestinationFolder(), "blocked");
    h.Serve(reply("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nContent-Length: 10",
                  "0123456789"));
    EXPECT_TRUE(contains(h.Log(), "ErrorText = Failed To Open Segment-File."));
    EXPECT_NE(h.Engine().State(), ENGINE_STATE_MERGING);
}

TEST(VornSocketHttp, SuspendedConnectionComesBackOnlyAfterItsPause) {
    HttpHarness h("http://127.0.0.1:8080/x.bin");
    h.Connect();
    h.Sent();
    // Retrieving before the pause has run out leaves the socket parked. After
    // ENGINE_SOCKET_SUSPEND_MS plus 100 ms, it comes back idle and no longer suspended.
    h.Connection().Suspend();
    EXPECT_EQ(h.Connection().SocketState(), SOCKET_STATE_PARKED);
    EXPECT_TRUE(h.Connection().IsSuspended());
    h.Connection().RetrieveFromSuspend();
    EXPECT_EQ(h.Connection().SocketState(), SOCKET_STATE_PARKED);
    std::this_thread::sleep_for(std::chrono::milliseconds(ENGINE_SOCKET_SUSPEND_MS + 100));
    h.Connection().RetrieveFromSuspend();
    EXPECT_EQ(h.Connection().SocketState(), SOCKET_STATE_IDLE);
    EXPECT_FALSE(h.Connection().IsSuspended());
    EXPECT_TRUE(contains(h.Log(), "Socket ( 1 )  is going to Suspend-State for 4500 mili seconds"));
    EXPECT_TRUE(contains(h.Log(), "Socket ( 1 )  Retrived From Suspend State."));
}

// The TLS server in memory is OpenSSL's; Schannel's records are checked against nginx in VornSchannelTest.
#ifndef _WIN32
TEST(VornSocketHttp, TlsRecordArrivingInPiecesIsNothingYetUntilItsLastByte) {
    // The certificates are made once per process. SSL_CERT_FILE points the OpenSSL client at the
    // test CA, so the server certificate verifies.
    static TestCertificates certificates;
    ASSERT_TRUE(certificates.Ok());
    ScopedEnv env;
    env.Set("SSL_CERT_FILE", certificates.CaFile().string());
    HttpHarness h("https://127.0.0.1:8443/s.bin");
    MemoryTlsServer server(certificates.ServerCert(), certificates.ServerKey());
    h.Connect();
    // The handshake is played in up to 10 rounds: whatever the client sent is fed to the server,
    // and the server's answer is served back.
    for (int round = 0; round < 10 && h.Connection().SocketState() != SOCKET_STATE_TLS; ++round) {
        h.Serve(server.Feed(h.Sent()));
    }
    ASSERT_EQ(h.Connection().SocketState(), SOCKET_STATE_TLS);
    server.KeepUnsent(server.Feed(h.Sent()));
    EXPECT_EQ(server.Receive("").substr(0, 21), "GET /s.bin HTTP/1.1\r\n");

    const std::string records = server.Send("HTTP/1.1 200 OK\r\n\r\n");
    char plain[256];
    // Every byte but the last must leave Receive pending, because no whole record has arrived yet.
    // The final byte then yields the plaintext in one call.
    for (size_t i = 0; i + 1 < records.size(); ++i) {
        h.Push(records.substr(i, 1));
        ASSERT_EQ(h.Connection().Receive(plain, sizeof plain), SOCKET_RECEIVE_PENDING) << "after byte " << i;
    }
    h.Push(records.substr(records.size() - 1));
    const int32_t n = h.Connection().Receive(plain, sizeof plain);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(plain, static_cast<size_t>(n)), "HTTP/1.1 200 OK\r\n\r\n");
}
#endif

TEST(VornSocketHttp, MaskingHidesBasicCredentialsOnly) {
    const std::string request =
        "GET / HTTP/1.1\r\nProxy-Authorization: Basic cDpx\r\nAuthorization: Basic dTp2\r\n"
        "X: y\r\n\r\n";
    // Only Basic values are masked, one X per character, so the 4-character "cDpx" becomes "XXXX"
    // in both headers. A Digest header passes through unchanged.
    EXPECT_EQ(
        VornSocketHttp::MaskBasicCredentials(request),
        "GET / HTTP/1.1\r\nProxy-Authorization: Basic XXXX\r\nAuthorization: Basic XXXX\r\nX: y\r\n\r\n");
    const std::string digest = "GET / HTTP/1.1\r\nAuthorization: Digest username=\"u\"\r\n\r\n";
    EXPECT_EQ(VornSocketHttp::MaskBasicCredentials(digest), digest);
}

} // namespace
