// Downloads through SOCKS proxies: real ones from Debian (microsocks, dante) and a scripted one for the
// faults real proxies rarely show, all on loopback.
#include "base/VornText.h"
#include "engine/VornDownloadEngine.h"
#include "engine/VornEngineTypes.h"
#include "engine/http/VornSocketHttp.h"
#include "tests/support/DanteServer.h"
#include "tests/support/Ipv6Loopback.h"
#include "tests/support/MicroSocksServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/ScriptedSocksServer.h"
#include "tests/support/ScriptedTls.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// A function-local static, so the certificates are made on first use and every test in the file
// shares the same CA, server certificate and key.
const TestCertificates& certificates() {
    static TestCertificates certs;
    return certs;
}

// The same seed always gives the same bytes, so a test can rebuild the content it expects. Each
// character takes the low 8 bits of one 32-bit draw.
std::string randomBytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// The search resumes one character past each match, so overlapping matches count too: count("aaa",
// "aa") is 2.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Splits on '\n' alone, so a line from a CRLF log keeps its trailing '\r'. A last line with no
// newline is still checked, and empty text gives no lines.
std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (line.find(part) != std::string::npos) {
            lines.push_back(line);
        }
        start = end + 1;
    }
    return lines;
}

// The proxy is always on IPv4 loopback. The user and password default to empty, which is how a
// proxy that asks for no credentials is set up.
VornEngineProxy socksProxy(uint16_t port, const std::string& user = "", const std::string& password = "") {
    VornEngineProxy proxy;
    proxy.enabled = true;
    proxy.type = 1;
    proxy.host = "127.0.0.1";
    proxy.port = port;
    proxy.user = user;
    proxy.password = password;
    return proxy;
}

// A connection that counts as timed out after a second of silence instead of 26, so the watchdog's
// handling of a silent proxy shows within a test's patience.
class QuicklyIdleConnection : public VornSocketHttp {
public:
    using VornSocketHttp::VornSocketHttp;
    // A connection with no recorded activity (LastActivity 0) is never idle. Otherwise it is idle
    // once more than 1000 ms have passed: last activity at 5000 is idle at 6001 but not at 6000.
    bool IsIdle() const override {
        const uint64_t now = static_cast<uint64_t>(VornDownloadEngine::NowMillis());
        return LastActivity() != 0 && now > LastActivity() + 1000;
    }
};

class QuicklyIdleEngine : public VornDownloadEngine {
public:
    using VornDownloadEngine::VornDownloadEngine;

protected:
    // The engine's connection factory, so every connection this engine opens, however numbered,
    // gets the one-second idle rule.
    std::unique_ptr<VornEngineSocket> MakeConnection(uint16_t number) override {
        return std::make_unique<QuicklyIdleConnection>(number, this, Record().url);
    }
};

// One download through a proxy on a real engine thread, and what it produced.
class Download {
public:
    // Points TLS at the test CA file, so HTTPS through a tunnel can verify the loopback server's
    // certificate.
    Download() { m_env.Set("SSL_CERT_FILE", certificates().CaFile().string()); }
    // Stops the engine and waits for its thread before the queue and folders it writes to are
    // destroyed.
    ~Download() {
        if (m_engine) {
            m_engine->Stop();
            m_engine->WaitFinished(60000);
            m_engine.reset();
        }
    }

    // Each Download has its own temporary work and done folders, so downloads never see each
    // other's files. An ASSERT failure here returns from Start only, not from the calling test.
    void Start(const std::string& url, uint8_t connections, const VornEngineProxy& proxy, int32_t selector,
               bool quicklyIdle = false) {
        VornDownloadRecord record(1, url, "", connections, 0, "normal");
        const std::wstring work = vornUtf8ToWide((m_dir.Path() / "work").string() + "/");
        const std::wstring done = vornUtf8ToWide((m_dir.Path() / "done").string() + "/");
        VornEngineOptions options;
        options.categoryFoldersReader = [] { return 2; };
        options.proxy = proxy;
        options.socksVersionSelector = selector;
        // Chooses the engine whose connections time out after one second of silence.
        if (quicklyIdle) {
            m_engine = std::make_unique<QuicklyIdleEngine>(&m_window, record, work, done, false, options);
        } else {
            m_engine = std::make_unique<VornDownloadEngine>(&m_window, record, work, done, false, options);
        }
        ASSERT_TRUE(m_engine->Start());
    }
    // Snapshots the state, error text and selector once the engine has ended, and drains every
    // posted message. Statuses and PostedStatus read only this drained copy, so they need Finish
    // to have run first.
    void Finish() {
        ASSERT_TRUE(m_engine->WaitFinished(180000)) << "the download did not end";
        m_state = m_engine->State();
        m_error = vornWideToUtf8(m_engine->ErrorText());
        m_selector = m_engine->SocksVersionSelector();
        // TryTake gives an empty optional once the queue is empty, which ends the loop.
        while (std::optional<VornMessage> message = m_window.TryTake()) {
            m_messages.push_back(*message);
        }
    }
    // For downloads that would never end on their own: ask the engine to stop, then collect the
    // results as usual.
    void Stop() {
        m_engine->Stop();
        Finish();
    }
    // As the cases below use it, selector 2 starts at SOCKS 5, 1 starts at SOCKS 4a, and 0 is
    // where stepping down to SOCKS 4 ends.
    void Run(const std::string& url, uint8_t connections, const VornEngineProxy& proxy,
             int32_t selector = 2) {
        Start(url, connections, proxy, selector);
        Finish();
    }

    // Reads whichever file the engine moved into the done folder. The tests expect exactly one.
    std::string Result() const { return readWholeFile(m_dir.Path() / "done" / FileName()); }
    std::string Log() const { return readWholeFile(m_dir.Path() / "work" / "LogFile.txt"); }
    VornEngineState State() const { return m_state; }
    const std::string& Error() const { return m_error; }
    int32_t Selector() const { return m_selector; }
    // The status texts posted for the connections ("id@text").
    std::vector<std::string> Statuses() const {
        // rfind(prefix, 0) == 0 is a starts-with test. Only connection-status events are kept,
        // with the event-number prefix removed.
        const std::string prefix = std::to_string(ENGINE_EVENT_CONNECTION_STATUS) + "@";
        std::vector<std::string> texts;
        for (const VornMessage& message : m_messages) {
            if (message.id == WM_ENGINE_EVENT && message.text.rfind(prefix, 0) == 0) {
                texts.push_back(message.text.substr(prefix.size()));
            }
        }
        return texts;
    }
    // Matches only when everything after the connection id's '@' equals the text. For "3@Socks
    // Auth Failed.", the 18-character text starts at index 2 and index 1 is '@', so it matches;
    // "3@Not Socks Auth Failed." does not. The strict > guarantees a character before the text.
    bool PostedStatus(const std::string& text) const {
        for (const std::string& status : Statuses()) {
            if (status.size() > text.size() &&
                status.compare(status.size() - text.size(), text.size(), text) == 0 &&
                status[status.size() - text.size() - 1] == '@') {
                return true;
            }
        }
        return false;
    }

private:
    // Directory errors go into an ignored error_code, so a missing done folder gives "<no file>"
    // instead of throwing.
    std::string FileName() const {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path() / "done", ignored)) {
            return entry.path().filename().string();
        }
        return "<no file>";
    }

    TempHome m_home;
    TempDir m_dir;
    ScopedEnv m_env;
    VornMessageQueue m_window;
    std::unique_ptr<VornDownloadEngine> m_engine;
    std::vector<VornMessage> m_messages;
    VornEngineState m_state{};
    // Stays -1 until Finish reads the engine's selector.
    int32_t m_selector = -1;
    std::string m_error;
};

// The one error text the engine reports for every SOCKS failure tested here, whether credentials
// were refused or requests were rejected.
const std::string SOCKS_PROBLEM =
    "Problem on SOCKS-Proxy. Check User, Password and Socks Setting. (Via Proxy)";

class RealSocksProxies : public ::testing::Test {
protected:
    // Certificates must be usable before anything else runs. Missing tools skip the whole fixture
    // instead of failing it.
    void SetUp() override {
        ASSERT_TRUE(certificates().Ok());
        if (!NginxServer::Available() || !MicroSocksServer::Available() || !DanteServer::Available()) {
            GTEST_SKIP() << "nginx, microsocks or danted is not installed";
        }
        NginxServer::Options tls;
        tls.certificateFile = certificates().ServerCert();
        tls.keyFile = certificates().ServerKey();
        NginxServer::Options plain;
        plain.slowRateBytes = 1024 * 1024;
        // Debian's hosts file names ::1 "localhost" as well, ahead of 127.0.0.1 in the resolver's order, and
        // a proxy such as microsocks connects to the first address only: the servers answer on both.
        std::string noIpv6;
        // Both servers add an IPv6 listener only when the host has a usable ::1.
        plain.listenIpv6 = tls.listenIpv6 = ipv6LoopbackAvailable(noIpv6);
        m_plain = std::make_unique<NginxServer>(plain);
        m_secure = std::make_unique<NginxServer>(tls);
        ASSERT_TRUE(m_plain->Start()) << m_plain->Error();
        ASSERT_TRUE(m_secure->Start()) << m_secure->Error();
    }
    // The served file's URL with "localhost" for a name the proxy resolves.
    static std::string ByName(const std::string& url) {
        std::string text = url;
        text.replace(text.find("127.0.0.1"), 9, "localhost");
        return text;
    }

    std::unique_ptr<NginxServer> m_plain;
    std::unique_ptr<NginxServer> m_secure;
};

// Runs eight downloads: two proxies, plain and TLS, one and eight connections. Each uses a fresh
// Download with its own folders and engine. The size, 2 MiB plus 17 bytes, is not a round number
// of bytes.
TEST_F(RealSocksProxies, PlainAndTlsDownloadsAreByteIdenticalThroughMicrosocksAndDante) {
    MicroSocksServer microsocks;
    ASSERT_TRUE(microsocks.Start()) << microsocks.Error();
    DanteServer dante;
    ASSERT_TRUE(dante.Start()) << dante.Error();
    // The file read back from the server's side is the exact content each download must reproduce.
    const std::string plain = readWholeFile(m_plain->WriteRandomFile("f.bin", 2 * 1024 * 1024 + 17, 31));
    const std::string secure = readWholeFile(m_secure->WriteRandomFile("f.bin", 2 * 1024 * 1024 + 17, 31));
    struct Proxy {
        const char* name;
        uint16_t port;
    };
    for (const Proxy& proxy : {Proxy{"microsocks", microsocks.Port()}, Proxy{"dante", dante.Port()}}) {
        for (bool tls : {false, true}) {
            for (uint8_t connections : {uint8_t(1), uint8_t(8)}) {
                SCOPED_TRACE(std::string(proxy.name) + (tls ? " https " : " http ") +
                             std::to_string(connections));
                NginxServer& server = tls ? *m_secure : *m_plain;
                // One of each pair asks the proxy to resolve the name (address type 3).
                const std::string url =
                    connections == 1 ? ByName(server.Url("/f.bin")) : server.Url("/f.bin");
                Download download;
                download.Run(url, connections, socksProxy(proxy.port));
                EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
                // EXPECT_TRUE on the comparison, so a mismatch does not print megabytes of binary.
                EXPECT_TRUE(download.Result() == (tls ? secure : plain));
                // Checks the first socket's handshake log line, to confirm SOCKS 5 was the version
                // in use.
                EXPECT_NE(download.Log().find("Socks HandShake OK for Socket ( 1 ) using SOCKS5"),
                          std::string::npos);
            }
        }
    }
}

// Plain HTTP with eight connections. The engine must learn from the first connection's failure and
// never retry 4a on the others.
TEST_F(RealSocksProxies, DanteRefusesSocks4aSoEveryConnectionUsesSocks4) {
    DanteServer dante;
    ASSERT_TRUE(dante.Start()) << dante.Error();
    const std::string content = readWholeFile(m_plain->WriteRandomFile("slow/four.bin", 3 * 1024 * 1024, 5));
    Download download;
    // The "SocksVersion" setting 4 starts at 4a; dante answers 5B and the engine steps down to 4.
    download.Run(m_plain->Url("/slow/four.bin"), 8, socksProxy(dante.Port()), 1);
    ASSERT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
    EXPECT_TRUE(download.Result() == content);
    const std::string log = download.Log();
    // Exactly one failed 4a handshake, on the first socket, shows that the step-down is remembered
    // for later connections.
    EXPECT_EQ(count(log, "Socks HandShake Failed for Socket ( 1 ) using SOCKS4a"), 1u) << log;
    // Every tunnel, the first one's and the later connections', is a SOCKS 4 one.
    const std::vector<std::string> tunnels = linesWith(log, "Socks HandShake OK for Socket");
    EXPECT_GT(tunnels.size(), 1u);
    for (const std::string& line : tunnels) {
        // The last 13 characters are "using SOCKS4" plus the '\r' that linesWith leaves on CRLF
        // lines. A "using SOCKS4a" line therefore fails this check.
        EXPECT_EQ(line.substr(line.size() - 13), "using SOCKS4\r") << line;
    }
    // Selector 0 is the value left after stepping down to SOCKS 4.
    EXPECT_EQ(download.Selector(), 0);
    // More than one HTTP request at nginx shows that several connections went through dante, not
    // only the first.
    EXPECT_GT(m_plain->Requests().size(), 1u) << "only one connection was used";
}

// First a download with the right credentials, then one with a wrong password and one with an
// empty password. The request count at nginx shows whether a refused client got through.
TEST_F(RealSocksProxies, MicrosocksWithUserAndPassword) {
    MicroSocksServer microsocks;
    microsocks.RequireCredentials("alice", "s3cret");
    ASSERT_TRUE(microsocks.Start()) << microsocks.Error();
    const std::string content = readWholeFile(m_plain->WriteRandomFile("auth.bin", 500000, 3));
    {
        Download download;
        download.Run(m_plain->Url("/auth.bin"), 4, socksProxy(microsocks.Port(), "alice", "s3cret"));
        EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
        EXPECT_TRUE(download.Result() == content);
    }
    // Snapshot taken after the successful download, so any later growth can only come from the
    // refused attempts.
    const size_t served = m_plain->Requests().size();
    for (const char* password : {"wrong", ""}) {
        SCOPED_TRACE(password);
        Download download;
        download.Run(m_plain->Url("/auth.bin"), 4, socksProxy(microsocks.Port(), "alice", password));
        EXPECT_EQ(download.State(), ENGINE_STATE_ERROR);
        EXPECT_EQ(download.Error(), SOCKS_PROBLEM);
        // The specific reason is logged and shown in the connection's status.
        EXPECT_NE(download.Log().find("using SOCKS5 : Socks Auth Failed."), std::string::npos);
        EXPECT_TRUE(download.PostedStatus("Socks Auth Failed."));
    }
    EXPECT_EQ(m_plain->Requests().size(), served) << "a refused client reached the server";
}

// Replies a real proxy seldom sends: a reply split over writes, a bound address given as a host
// name, and a demand for user and password when none are set. Each must still give the exact file.
TEST(ScriptedSocksProxy, AwkwardButValidRepliesStillGiveTheExactFile) {
    ASSERT_TRUE(certificates().Ok());
    const std::string content = randomBytes(600000, 11);
    struct Case {
        const char* name;
        ScriptedSocksBehaviour behaviour;
        int32_t selector;
        bool tls;
    };
    ScriptedSocksBehaviour pieces;
    pieces.splitReplyAfter = 3;
    ScriptedSocksBehaviour named;
    named.replyWithHostName = true;
    ScriptedSocksBehaviour credentials;
    credentials.method = 2;
    credentials.user = "anonymous";
    credentials.password = "XoUkep";
    const Case cases[] = {
        {"SOCKS 5 reply in pieces (3 bytes, then the rest)", pieces, 2, false},
        {"SOCKS 5 reply in pieces before TLS", pieces, 2, true},
        {"SOCKS 4a reply in pieces", pieces, 1, false},
        {"SOCKS 5 reply that names the bound host", named, 2, false},
        {"user and password asked for with none set", credentials, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tls && !scriptedTlsAvailable()) {
            // The Windows build's scripted servers speak no TLS; the other cases still run there.
            continue;
        }
        // A fresh server and proxy for each case, so Requests()[0] is that case's first request.
        ScriptedHttpServer server(
            [&](const ScriptedRequest& r, size_t) { return ScriptedReply::File(r, content); });
        if (c.tls) {
            server.UseTls(certificates().ServerCert(), certificates().ServerKey());
        }
        server.Start();
        ScriptedSocksServer proxy(c.behaviour);
        proxy.Start();
        Download download;
        download.Run(server.Url("/s.bin"), 4, socksProxy(proxy.Port()), c.selector);
        EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
        EXPECT_TRUE(download.Result() == content);
        // Inside the tunnel the request is the one a server gets directly, not an HTTP proxy's.
        ASSERT_FALSE(server.Requests().empty());
        // The request line carries the origin-form path, not the absolute URL an HTTP proxy would
        // get.
        EXPECT_EQ(server.Requests()[0].target, "/s.bin");
        EXPECT_FALSE(server.Requests()[0].Header("Proxy-Connection").has_value());
    }
}

// Bytes the proxy sends in the same write as its handshake reply must go to the HTTP parser, not
// be dropped with the handshake. The 300-byte body matches Content-Length: 300. The URL's server
// plays no part.
TEST(ScriptedSocksProxy, ServerBytesInTheReplysWriteReachTheProtocol) {
    const std::string body = randomBytes(300, 4);
    ScriptedSocksBehaviour behaviour;
    // The whole HTTP reply arrives with the proxy's reply, before the request is even sent.
    behaviour.sentWithReply = "HTTP/1.1 200 OK\r\nContent-Length: 300\r\nConnection: close\r\n\r\n" + body;
    // A new proxy for each selector, so the SOCKS 5 and SOCKS 4a paths are each checked on a clean
    // proxy.
    for (int32_t selector : {2, 1}) {
        SCOPED_TRACE(selector);
        ScriptedSocksServer proxy(behaviour);
        proxy.Start();
        Download download;
        download.Run("http://127.0.0.1:9/early.bin", 1, socksProxy(proxy.Port()), selector);
        EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
        EXPECT_TRUE(download.Result() == body);
    }
}

// The origin answers with a 302 to another loopback server. The engine must open a new tunnel to
// the redirect target instead of reusing the origin's address. One proxy serves both selector
// runs.
TEST(ScriptedSocksProxy, ARedirectToAnotherServerIsTunnelledThere) {
    const std::string content = randomBytes(800000, 14);
    ScriptedHttpServer target(
        [&](const ScriptedRequest& r, size_t) { return ScriptedReply::File(r, content); });
    target.Start();
    ScriptedHttpServer origin(
        {ScriptedReply::Status(302, "Found", "", {"Location: " + target.Url("/moved.bin")})});
    origin.Start();
    ScriptedSocksServer proxy(ScriptedSocksBehaviour{});
    proxy.Start();
    for (int32_t selector : {2, 1}) {
        SCOPED_TRACE(selector);
        Download download;
        download.Run(origin.Url("/start.bin"), 4, socksProxy(proxy.Port()), selector);
        EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
        EXPECT_TRUE(download.Result() == content);
    }
    // Only the first request of each download went to the origin; everything else asked for the target.
    EXPECT_EQ(origin.Requests().size(), 2u);
    ASSERT_FALSE(target.Requests().empty());
    EXPECT_EQ(target.Requests()[0].target, "/moved.bin");
}

// The server trickles 32 KiB per write with 20 ms pauses, so 2 MiB take long enough for all eight
// connections to start.
TEST(ScriptedSocksProxy, RefusedSocks5FallsBackTo4aForEveryLaterConnection) {
    const std::string content = randomBytes(2 * 1024 * 1024, 12);
    ScriptedHttpServer server([&](const ScriptedRequest& r, size_t) {
        ScriptedReply reply = ScriptedReply::File(r, content);
        // Slow enough that the later connections find work.
        reply.trickle = 32 * 1024;
        reply.pause = std::chrono::milliseconds(20);
        return reply;
    });
    server.Start();
    ScriptedSocksBehaviour behaviour;
    behaviour.socks5 = false; // answers the greeting with 05 FF
    ScriptedSocksServer proxy(behaviour);
    proxy.Start();
    Download download;
    download.Run(server.Url("/fall.bin"), 8, socksProxy(proxy.Port()), 2);
    ASSERT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
    EXPECT_TRUE(download.Result() == content);
    // One SOCKS 5 greeting in all: only the first connection tried SOCKS 5, and the later ones
    // went straight to 4a.
    EXPECT_EQ(proxy.Greetings(), 1u);
    EXPECT_EQ(proxy.Requests(ScriptedSocksServer::KIND_SOCKS4), 0u);
    // A connection that found no work after its tunnel made no request: at least one 4a each.
    EXPECT_GT(server.Requests().size(), 1u);
    // Every HTTP request needed a tunnel of its own, so there are at least as many 4a requests as
    // HTTP requests.
    EXPECT_GE(proxy.Requests(ScriptedSocksServer::KIND_SOCKS4A), server.Requests().size());
    EXPECT_EQ(download.Selector(), 1);
    // The status text is compared verbatim against the engine's own wording.
    EXPECT_TRUE(download.PostedStatus("Auth Problem - Socks-V5 Server did not Accep Current Auth-Mode."));
}

// The proxy accepts only the first SOCKS 5 greeting and refuses the ones after it. Those refused
// connections fail like any other connection, and the download still finishes on the tunnels it
// has.
TEST(ScriptedSocksProxy, RefusalsAfterTheStartAreOrdinaryConnectionErrors) {
    const std::string content = randomBytes(1024 * 1024, 13);
    ScriptedHttpServer server([&](const ScriptedRequest& r, size_t) {
        ScriptedReply reply = ScriptedReply::File(r, content);
        reply.trickle = 16 * 1024;
        reply.pause = std::chrono::milliseconds(20);
        return reply;
    });
    server.Start();
    ScriptedSocksBehaviour behaviour;
    behaviour.socks5Greetings = 1; // every later greeting gets 05 FF
    ScriptedSocksServer proxy(behaviour);
    proxy.Start();
    Download download;
    download.Run(server.Url("/late.bin"), 4, socksProxy(proxy.Port()), 2);
    ASSERT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
    EXPECT_TRUE(download.Result() == content);
    // The version that worked stays: nothing falls back once data flows.
    EXPECT_GT(proxy.Greetings(), 1u);
    // No SOCKS 4a or SOCKS 4 request at all shows that later refusals never trigger a step-down.
    EXPECT_EQ(proxy.Requests(ScriptedSocksServer::KIND_SOCKS4A) +
                  proxy.Requests(ScriptedSocksServer::KIND_SOCKS4),
              0u);
    EXPECT_EQ(download.Selector(), 2);
}

// The proxy refuses every version and rejects requests with the given code. In the first bytes of
// each connection, 05 is a SOCKS 5 greeting and 04 is a SOCKS 4 or 4a request, so "\x05\x04\x04"
// means SOCKS 5, then 4a, then 4.
TEST(ScriptedSocksProxy, RejectedRequestsEndWithTheSocksProblem) {
    struct Case {
        const char* name;
        unsigned char code;
        int32_t selector;
        std::string firstBytes;
    };
    const Case cases[] = {
        {"5B from SOCKS 5 down to SOCKS 4", 0x5B, 2, "\x05\x04\x04"},
        {"5C from SOCKS 4a down to SOCKS 4", 0x5C, 1, "\x04\x04"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSocksBehaviour behaviour;
        behaviour.socks5 = false;
        behaviour.socks4a = false;
        behaviour.socks4 = false;
        behaviour.socks4Refusal = c.code;
        ScriptedSocksServer proxy(behaviour);
        proxy.Start();
        Download download;
        // Two connections. The download must still end in an error once every version has been
        // refused.
        download.Run("http://127.0.0.1:9/no.bin", 2, socksProxy(proxy.Port()), c.selector);
        EXPECT_EQ(download.State(), ENGINE_STATE_ERROR);
        EXPECT_EQ(download.Error(), SOCKS_PROBLEM);
        EXPECT_TRUE(download.PostedStatus("Failed to Establish Connection to Socks-Server."));
        // The code is logged in decimal: to_string promotes the unsigned char, so 0x5B appears as
        // 91 and 0x5C as 92.
        EXPECT_NE(download.Log().find("ReplyCode = " + std::to_string(c.code)), std::string::npos);
        // Each older version once, then the engine's three retries with the oldest.
        EXPECT_EQ(proxy.FirstBytes().substr(0, c.firstBytes.size()), c.firstBytes);
        EXPECT_EQ(proxy.Requests(ScriptedSocksServer::KIND_SOCKS4), 4u);
        EXPECT_EQ(download.Selector(), 0);
    }
}

// Start and Stop replace Run, because a proxy that never answers would keep the download waiting.
// Quick idling turns a second of silence into a timeout.
TEST(ScriptedSocksProxy, SilentProxyTimesOutAndTheOlderVersionIsTried) {
    ScriptedSocksBehaviour behaviour;
    behaviour.silent = true;
    ScriptedSocksServer proxy(behaviour);
    proxy.Start();
    Download download;
    download.Start("http://127.0.0.1:9/quiet.bin", 1, socksProxy(proxy.Port()), 2, true);
    ASSERT_TRUE(proxy.WaitForConnections(2, std::chrono::seconds(60)));
    // The second connection's greeting may reach the proxy a moment after the connection itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 20 ms for up to 60 s. If the deadline passes, the check on FirstBytes below
    // reports the failure.
    while (proxy.FirstBytes().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    download.Stop();
    // The first connection sent a SOCKS 5 greeting, timed out, and the next connection tried SOCKS
    // 4a.
    EXPECT_EQ(proxy.FirstBytes().substr(0, 2), "\x05\x04");
    const std::string log = download.Log();
    EXPECT_NE(log.find("ErrorText = Connection Timed Out."), std::string::npos) << log;
    EXPECT_NE(log.find("Trying SOCKS4a"), std::string::npos) << log;
    EXPECT_TRUE(download.PostedStatus("SOCKS Handshaking..."));
}

} // namespace
