// Downloads over IPv6 on a real engine thread: nginx on [::1] reached by its literal and by a name that
// has only an IPv6 address, a connect that goes on to the next address when one refuses or never
// answers, TLS to an address, and HTTP and SOCKS proxies at [::1].
#include "base/VornText.h"
#include "protocols/VornSocksHandshake.h"

#include "tests/engine/support/EngineRun.h"
#include "tests/support/Ipv6Loopback.h"
#include "tests/support/MicroSocksServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedSocksServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TinyProxyServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// Plain substring test used on logs. An empty part is always found, since searching for an empty
// string succeeds at position 0.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each test gets a fresh TempHome and TempDir from this fixture. Most tests download into m_dir,
// while tests that run the engine several times make a TempDir per run so each log and output
// holds only that run.
class Ipv6Download : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp and skips the test body. The nginx check therefore runs only
    // once IPv6 loopback is known to work, and the skip message names the first missing piece.
    void SetUp() override {
        std::string reason;
        if (!ipv6LoopbackAvailable(reason)) {
            GTEST_SKIP() << "IPv6 tests skipped: " << reason;
        }
        if (!NginxServer::Available()) {
            GTEST_SKIP() << "nginx is not installed";
        }
    }

    // nginx on [::1], on 127.0.0.1, or on both at one port, serving "file.bin".
    std::unique_ptr<NginxServer> StartNginx(bool ipv4, bool ipv6, NginxServer::Options options = {}) {
        // The options arrive by value, so setting the listen families here leaves the caller's
        // copy unchanged, for example TLS options that are reused for a second server.
        options.listenIpv4 = ipv4;
        options.listenIpv6 = ipv6;
        auto server = std::make_unique<NginxServer>(options);
        // EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in functions
        // returning void. A failed start is recorded and the test goes on to fail at the download.
        EXPECT_TRUE(server->Start()) << server->Error();
        // Every call replaces m_digest, so it holds the digest of the file on the most recently
        // started server. A test that starts two servers must copy the first digest before
        // starting the second.
        m_digest = fileSha256(server->WriteRandomFile("file.bin", 700001, 61));
        return server;
    }

    // The work and done directories sit under the fixture's m_dir, so two Run calls in one test
    // would share them.
    EngineRunResult Run(const std::string& url, const EngineRunOptions& options = {}) {
        return runEngine(url, m_dir / "work", m_dir / "done", options);
    }

    // An ASSERT here only returns from this helper: the digest check is skipped on failure, but
    // the calling test continues with its own checks. The failure output carries the engine's
    // error text and its whole log.
    void ExpectFetched(const EngineRunResult& result) {
        ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText) << "\n" << Log();
        EXPECT_EQ(fileSha256(m_dir / "done" / "file.bin"), m_digest);
    }

    // The log is reread on each call, so it reflects the file as the last run left it.
    std::string Log() const { return readWholeFile(m_dir / "work" / "LogFile.txt"); }

    TempHome m_home;
    TempDir m_dir;
    std::string m_digest;
};

// The download runs once with one connection and once with eight, and SCOPED_TRACE labels each
// failure with the count.
TEST_F(Ipv6Download, ALiteralAddressIsFetchedWithItsBracketedHost) {
    auto server = StartNginx(false, true);
    const std::string hostAndPort = "[::1]:" + std::to_string(server->Port());
    // The braced list holds ints converted to uint8_t. std::to_string promotes the value back to
    // int, so the trace reads "8 connections" and not a control character.
    for (uint8_t connections : {1, 8}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        TempDir dir;
        EngineRunOptions options;
        options.connections = connections;
        EngineRunResult result = runEngine(server->Url6("/file.bin"), dir / "work", dir / "done", options);
        ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText);
        EXPECT_EQ(fileSha256(dir / "done" / "file.bin"), m_digest);
        const std::string log = readWholeFile(dir / "work" / "LogFile.txt");
        // Two spaces after "Connecting to" match the engine's log line exactly; a single space
        // would never be found.
        EXPECT_TRUE(contains(log, "Connecting to  " + hostAndPort + " ...")) << log;
        EXPECT_TRUE(contains(log, "Download for -> http://" + hostAndPort + "/file.bin")) << log;
    }
    // Hosts gathers the Host values the server saw across both runs. Each must be the bracketed
    // literal with the port, such as "[::1]:8080" when the server port is 8080.
    const std::vector<std::string> hosts = server->Hosts();
    ASSERT_FALSE(hosts.empty());
    for (const std::string& host : hosts) {
        EXPECT_EQ(host, hostAndPort);
    }
}

TEST_F(Ipv6Download, ANameWithOnlyAnIpv6AddressIsFetched) {
    auto server = StartNginx(false, true);
    const uint16_t port = server->Port();
    EngineRunOptions options;
    options.connections = 4;
    // The injected resolver knows only one name and answers it with ::1 at the port the engine
    // asks for. Any other name gets an empty list.
    options.resolver = [](const std::string& host, uint16_t wanted) {
        return host == "six.brellin.test" ? std::vector<VornAddress>{VornAddress::FromLiteral("::1", wanted)}
                                          : std::vector<VornAddress>{};
    };
    ExpectFetched(Run("http://six.brellin.test:" + std::to_string(port) + "/file.bin", options));
    // The log names the address actually dialled, while the Host header checked below keeps the
    // name from the URL.
    EXPECT_TRUE(contains(Log(), "Connecting to  [::1]:" + std::to_string(port))) << Log();
    for (const std::string& host : server->Hosts()) {
        EXPECT_EQ(host, "six.brellin.test:" + std::to_string(port));
    }
}

// The same through the system resolver, where the hosts file names ::1 (Debian's does, as
// "ip6-localhost"); the resolver asks for both families and no address configuration is required.
TEST_F(Ipv6Download, ASystemNameForIpv6LoopbackIsFetched) {
    std::string name;
    for (const char* candidate : {"ip6-localhost", "ip6-loopback", "localhost6"}) {
        const std::vector<VornAddress> found = vornResolveAll(candidate, 80);
        if (!found.empty() && std::all_of(found.begin(), found.end(),
                                          [](const VornAddress& a) { return a.HostText() == "::1"; })) {
            name = candidate;
            break;
        }
    }
    if (name.empty()) {
        GTEST_SKIP() << "no name in the hosts file stands for ::1 alone";
    }
    auto server = StartNginx(false, true);
    ExpectFetched(Run("http://" + name + ":" + std::to_string(server->Port()) + "/file.bin"));
}

TEST_F(Ipv6Download, ARefusingFirstAddressGivesWayToTheNext) {
    // Each case puts a refusing loopback port of one family first and the working server on the
    // other family second. The download can therefore succeed only if the engine moves past the
    // refusal.
    struct Case {
        const char* refusing;
        bool serverOnIpv4;
        const char* served;
    } cases[] = {
        {"::1", true, "127.0.0.1"},
        {"127.0.0.1", false, "::1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("refused on ") + c.refusing);
        // The server listens on just the family being served, and this call also resets m_digest
        // to this case's file.
        auto server = StartNginx(c.serverOnIpv4, !c.serverOnIpv4);
        RefusingLoopbackPort refusing(c.refusing);
        const VornAddress working = VornAddress::FromLiteral(c.served, server->Port());
        EngineRunOptions options;
        options.connections = 4;
        // The resolver ignores both the name and the requested port, so the 8080 in the URL never
        // decides where the engine connects. Capturing by reference is valid because refusing and
        // working outlive the run in each iteration.
        options.resolver = [&](const std::string&, uint16_t) {
            return std::vector<VornAddress>{refusing.Address(), working};
        };
        TempDir dir;
        EngineRunResult result =
            runEngine("http://dual.brellin.test:8080/file.bin", dir / "work", dir / "done", options);
        const std::string log = readWholeFile(dir / "work" / "LogFile.txt");
        ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText) << "\n" << log;
        EXPECT_EQ(fileSha256(dir / "done" / "file.bin"), m_digest);
        // Both connect attempts must be logged: the one that was refused and the one that served
        // the file.
        EXPECT_TRUE(contains(log, "Connecting to  " + refusing.Address().Text())) << log;
        EXPECT_TRUE(contains(log, "Connecting to  " + working.Text())) << log;
        // The fallback is no connection error: no retry of the download was spent on it.
        EXPECT_FALSE(contains(log, "RemainedRetryCount")) << log;
    }
}

// No server listens anywhere and both resolved addresses refuse, so the run must end failed after
// a logged attempt at each.
TEST_F(Ipv6Download, WhenEveryAddressRefusesTheDownloadFailsAfterTryingEach) {
    RefusingLoopbackPort six("::1");
    RefusingLoopbackPort four("127.0.0.1");
    EngineRunOptions options;
    options.resolver = [&](const std::string&, uint16_t) {
        return std::vector<VornAddress>{six.Address(), four.Address()};
    };
    EngineRunResult result = Run("http://dual.brellin.test/file.bin", options);
    ASSERT_TRUE(result.failed);
    // Refused at once by the system, or once the connect's outcome is known.
    EXPECT_TRUE(result.errorText == L"Can't Connect to Host." || result.errorText == L"Error on Socket.")
        << vornWideToUtf8(result.errorText);
    EXPECT_TRUE(contains(Log(), "Connecting to  " + six.Address().Text())) << Log();
    EXPECT_TRUE(contains(Log(), "Connecting to  " + four.Address().Text())) << Log();
}

// A first address that never answers is given up when its connect has waited as long as any idle
// connection may (about half a minute), and the next address serves the download.
TEST_F(Ipv6Download, AFirstAddressThatNeverAnswersGivesWayToTheNext) {
    // The server listens on IPv4 only, while ::1 gets a port that never answers.
    auto server = StartNginx(true, false);
    SilentLoopbackPort silent("::1");
    const VornAddress working = VornAddress::FromLiteral("127.0.0.1", server->Port());
    EngineRunOptions options;
    // With a single connection, that connection itself must fall back, since no other connection
    // can carry the download.
    options.connections = 1;
    options.resolver = [&](const std::string&, uint16_t) {
        return std::vector<VornAddress>{silent.Address(), working};
    };
    ExpectFetched(Run("http://dual.brellin.test/file.bin", options));
    // Giving up on the silent address is logged as a failed connect. The next check makes sure it
    // is not reported as a timed-out connection.
    EXPECT_TRUE(contains(Log(), "Connect to " + silent.Address().Text() + " failed")) << Log();
    EXPECT_FALSE(contains(Log(), "Connection Timed Out.")) << Log();
}

TEST_F(Ipv6Download, HttpsToAnAddressVerifiesTheAddressInTheCertificate) {
    TestCertificates certificates;
    ASSERT_TRUE(certificates.Ok());
    // The test CA is handed to the TLS library through SSL_CERT_FILE for the rest of the test, so
    // both servers' certificates are checked against it.
    ScopedEnv env;
    env.Set("SSL_CERT_FILE", certificates.CaFile().string());
    NginxServer::Options tls;
    tls.certificateFile = certificates.ServerCert();
    tls.keyFile = certificates.ServerKey();
    auto server = StartNginx(false, true, tls);
    ExpectFetched(Run(server->Url6("/file.bin")));
    // The handshake must be logged as successful, which shows the certificate was accepted for the
    // address [::1].
    EXPECT_TRUE(contains(Log(), "SslHandShake OK")) << Log();

    // A certificate that names another host is still refused over IPv6.
    NginxServer::Options other = tls;
    other.certificateFile = certificates.OtherHostCert();
    other.keyFile = certificates.OtherHostKey();
    // This second StartNginx replaces m_digest, which does no harm here because only the refusal
    // is checked.
    auto wrong = StartNginx(false, true, other);
    TempDir dir;
    EngineRunResult refused = runEngine(wrong->Url6("/file.bin"), dir / "work", dir / "done");
    EXPECT_FALSE(refused.completed);
    // A refused handshake must leave no file in the done directory.
    EXPECT_FALSE(std::filesystem::exists(dir / "done" / "file.bin"));
}

// Plain requests go to the proxy with the absolute URL, HTTPS through a CONNECT tunnel to "[::1]:port".
TEST_F(Ipv6Download, AnHttpProxyAtAnIpv6AddressCarriesPlainAndTunnelledDownloads) {
    if (!TinyProxyServer::Available()) {
        GTEST_SKIP() << "tinyproxy is not installed";
    }
    TestCertificates certificates;
    ASSERT_TRUE(certificates.Ok());
    ScopedEnv env;
    env.Set("SSL_CERT_FILE", certificates.CaFile().string());
    NginxServer::Options tls;
    tls.certificateFile = certificates.ServerCert();
    tls.keyFile = certificates.ServerKey();
    // The TLS server starts first and its digest is copied straight away, since starting the plain
    // server overwrites m_digest.
    auto secure = StartNginx(false, true, tls);
    const std::string secureDigest = m_digest;
    auto plain = StartNginx(false, true);
    TinyProxyServer proxy;
    proxy.ListenOnIpv6();
    ASSERT_TRUE(proxy.Start()) << proxy.Error();
    // The proxy host is given once bare and once bracketed, and both forms must lead the engine to
    // log the proxy as "[::1]:port". The digests are copied when the table is built, after both
    // servers are up.
    struct Case {
        const char* proxyHost;
        NginxServer* server;
        std::string digest;
    } cases[] = {
        {"::1", plain.get(), m_digest},
        {"[::1]", plain.get(), m_digest},
        {"::1", secure.get(), secureDigest},
    };
    for (const Case& c : cases) {
        const std::string url = c.server->Url6("/file.bin");
        SCOPED_TRACE(url + " through proxy host " + c.proxyHost);
        TempDir dir;
        EngineRunOptions options;
        options.connections = 4;
        options.httpProxyPort = proxy.Port();
        options.proxyHost = c.proxyHost;
        EngineRunResult result = runEngine(url, dir / "work", dir / "done", options);
        const std::string log = readWholeFile(dir / "work" / "LogFile.txt");
        ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText) << "\n" << log;
        EXPECT_EQ(fileSha256(dir / "done" / "file.bin"), c.digest);
        EXPECT_TRUE(contains(log, "Via  HTTP-Proxy at [::1]:" + std::to_string(proxy.Port()))) << log;
    }
    // tinyproxy's log must show the absolute URL with the bracketed host for plain HTTP. The next
    // check requires a CONNECT to the bracketed host and port for HTTPS.
    EXPECT_TRUE(contains(proxy.Log(), "http://[::1]:" + std::to_string(plain->Port()) + "/file.bin"))
        << proxy.Log();
    EXPECT_TRUE(contains(proxy.Log(), "CONNECT [::1]:" + std::to_string(secure->Port()))) << proxy.Log();
}

TEST_F(Ipv6Download, ASocks5ProxyAtAnIpv6AddressReachesAnIpv6Server) {
    if (!MicroSocksServer::Available()) {
        GTEST_SKIP() << "microsocks is not installed";
    }
    auto server = StartNginx(false, true);
    MicroSocksServer proxy;
    proxy.ListenOnIpv6();
    ASSERT_TRUE(proxy.Start()) << proxy.Error();
    EngineRunOptions options;
    options.connections = 4;
    options.socksPort = proxy.Port();
    options.proxyHost = "::1";
    // The proxy cannot look up "[::1]" as a name: only the address itself (type 4) gets through.
    ExpectFetched(Run(server->Url6("/file.bin"), options));
    EXPECT_TRUE(contains(Log(), "Via  SOCKS-Proxy at [::1]:" + std::to_string(proxy.Port()))) << Log();
    // The handshake with the proxy must be logged as completed using SOCKS5.
    EXPECT_TRUE(contains(Log(), "Socks HandShake OK for Socket ( 1 ) using SOCKS5")) << Log();
}

// An IPv6 literal sent through a SOCKS 4A proxy must fail before any SOCKS 4 or 4A request is
// made. The error is the constant's text with " (Via Proxy)" appended.
TEST_F(Ipv6Download, Socks4CannotCarryAnIpv6AddressAndSaysSo) {
    ScriptedSocksServer proxy(ScriptedSocksBehaviour{});
    proxy.Start();
    EngineRunOptions options;
    options.socksPort = proxy.Port();
    options.socksVersion = SOCKS_VERSION_4A;
    EngineRunResult result = Run("http://[::1]:8080/file.bin", options);
    ASSERT_TRUE(result.failed);
    EXPECT_EQ(result.errorText, std::wstring(SOCKS_TEXT_IPV6_NEEDS_SOCKS5) + L" (Via Proxy)");
    // Nothing that could be misread went to the proxy.
    EXPECT_EQ(proxy.Requests(ScriptedSocksServer::KIND_SOCKS4A), 0u);
    EXPECT_EQ(proxy.Requests(ScriptedSocksServer::KIND_SOCKS4), 0u);
}

TEST_F(Ipv6Download, ASocks5RefusalOfAnIpv6AddressIsNotTriedAgainOverSocks4) {
    // The scripted proxy turns SOCKS 5 away, and no socksVersion is set, so the engine uses its
    // default. The test requires that no SOCKS 4 or 4A request follows.
    ScriptedSocksBehaviour refusing;
    refusing.socks5 = false;
    ScriptedSocksServer proxy(refusing);
    proxy.Start();
    EngineRunOptions options;
    options.socksPort = proxy.Port();
    EngineRunResult result = Run("http://[::1]:8080/file.bin", options);
    ASSERT_TRUE(result.failed);
    // The error is the engine's general SOCKS failure text, not the IPv6-specific text reported
    // for SOCKS 4A.
    EXPECT_EQ(result.errorText,
              L"Problem on SOCKS-Proxy. Check User, Password and Socks Setting. (Via Proxy)");
    // The first try and the engine's three retries, all over SOCKS 5.
    EXPECT_EQ(proxy.Greetings(), 4u);
    EXPECT_EQ(proxy.Requests(ScriptedSocksServer::KIND_SOCKS4A), 0u);
    EXPECT_EQ(proxy.Requests(ScriptedSocksServer::KIND_SOCKS4), 0u);
}

} // namespace
