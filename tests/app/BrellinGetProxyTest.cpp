// brellin-get's proxies as a terminal user sets them: --proxy for the run, the proxy variables of the
// environment with curl's precedence and no_proxy, the settings store last, --no-proxy for none. Real
// processes against nginx behind tinyproxy and microsocks, and a scripted SOCKS server that shows what
// reached it.
#include "base/VornKnownFolders.h"
#include "storage/VornProxyRecord.h"
#include "storage/VornSettings.h"

#include "tests/support/BuildTree.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/MicroSocksServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScriptedSocksServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TinyProxyServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

namespace {

const std::string GETTER = builtProgram("brellin-get");

// The search resumes one byte after each hit, so overlapping matches count: "aa" occurs twice in
// "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Each download keeps its log under the data folder in a subfolder named by its numeric id; the
// tests rely on ids 1, 2, 3 being issued in run order within the fresh home.
std::string downloadLog(int id) {
    return readWholeFile(VornKnownFolders::DataFolder() / std::to_string(id) / "LogFile.txt");
}

class BrellinGetProxy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(GETTER.c_str(), X_OK), 0) << GETTER << " is not built";
        if (!NginxServer::Available() || !TinyProxyServer::Available() || !MicroSocksServer::Available()) {
            GTEST_SKIP() << "nginx, tinyproxy or microsocks is not installed";
        }
        ASSERT_TRUE(m_certificates.Ok());
        NginxServer::Options tls;
        tls.certificateFile = m_certificates.ServerCert();
        tls.keyFile = m_certificates.ServerKey();
        m_plain = std::make_unique<NginxServer>();
        m_secure = std::make_unique<NginxServer>(tls);
        ASSERT_TRUE(m_plain->Start()) << m_plain->Error();
        ASSERT_TRUE(m_secure->Start()) << m_secure->Error();
        ASSERT_TRUE(m_tinyproxy.Start()) << m_tinyproxy.Error();
        ASSERT_TRUE(m_microsocks.Start()) << m_microsocks.Error();
        // Different seeds give the two servers different contents, so a hash match shows which
        // server answered.
        m_served = m_plain->WriteRandomFile("data.bin", 400 * 1000, 31);
        m_servedSecure = m_secure->WriteRandomFile("data.bin", 400 * 1000, 32);
    }

    ProgramOutcome Get(const std::vector<std::string>& arguments,
                       const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        ProgramOptions options;
        options.environment = environment;
        // Appended after the caller's variables so the program trusts the test CA for the TLS
        // server, both directly and through a tunnel.
        options.environment.emplace_back("SSL_CERT_FILE", m_certificates.CaFile().string());
        return runProgram(GETTER, arguments, m_logs.Path(), options);
    }

    std::string Tiny() const { return "http://127.0.0.1:" + std::to_string(m_tinyproxy.Port()); }
    std::string Socks() const { return "socks5://127.0.0.1:" + std::to_string(m_microsocks.Port()); }
    // A proxy that refuses every connection: a download sent there fails.
    std::string Dead() const {
        // sin_port is in network byte order, so ntohs turns it into the number for the URL.
        return "http://127.0.0.1:" + std::to_string(ntohs(m_refusing.Address().sin_port));
    }

    TempHome m_home;
    TempDir m_logs;
    TempDir m_dir;
    TestCertificates m_certificates;
    std::unique_ptr<NginxServer> m_plain;
    std::unique_ptr<NginxServer> m_secure;
    TinyProxyServer m_tinyproxy;
    MicroSocksServer m_microsocks;
    RefusingPort m_refusing;
    std::filesystem::path m_served;
    std::filesystem::path m_servedSecure;
};

// Each case names the route it must take; a proxy it must not take is one that refuses connections, so
// a wrong choice fails the download instead of passing unnoticed.
TEST_F(BrellinGetProxy, TheEnvironmentDecidesWithCurlsPrecedence) {
    enum Route { DIRECT, TINYPROXY, SOCKS };
    struct Case {
        const char* name;
        bool secure;
        std::vector<std::pair<std::string, std::string>> environment;
        std::vector<std::string> options;
        Route route;
    };
    const Case cases[] = {
        {"http_proxy for http", false, {{"http_proxy", Tiny()}, {"https_proxy", Dead()}}, {}, TINYPROXY},
        {"HTTP_PROXY is not read", false, {{"HTTP_PROXY", Dead()}}, {}, DIRECT},
        {"HTTPS_PROXY for https, through a tunnel",
         true,
         {{"HTTPS_PROXY", Tiny()}, {"http_proxy", Dead()}},
         {},
         TINYPROXY},
        {"https_proxy wins over HTTPS_PROXY",
         true,
         {{"https_proxy", Tiny()}, {"HTTPS_PROXY", Dead()}},
         {},
         TINYPROXY},
        {"all_proxy when the scheme has none", false, {{"all_proxy", Socks()}}, {}, SOCKS},
        {"the scheme's variable before all_proxy",
         false,
         {{"http_proxy", Tiny()}, {"ALL_PROXY", Dead()}},
         {},
         TINYPROXY},
        {"no_proxy names the host",
         false,
         {{"http_proxy", Dead()}, {"no_proxy", "localhost, 127.0.0.0/8"}},
         {},
         DIRECT},
        {"NO_PROXY names the host", true, {{"https_proxy", Dead()}, {"NO_PROXY", "127.0.0.1"}}, {}, DIRECT},
        {"--proxy overrides the environment",
         false,
         {{"http_proxy", Dead()}, {"no_proxy", "*"}},
         {"--proxy", Socks()},
         SOCKS},
        {"--no-proxy turns it all off",
         false,
         {{"http_proxy", Dead()}, {"all_proxy", Dead()}},
         {"--no-proxy"},
         DIRECT},
    };
    // id is both the output folder name and the download id the program is expected to issue for
    // this run, so downloadLog(id) reads this case's log.
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        const std::filesystem::path out = m_dir / std::to_string(id);
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(),
                         {"-q", "-o", out.string(), (c.secure ? *m_secure : *m_plain).Url("/data.bin")});
        // The count is taken before the run so that the later check sees only new lines. It is
        // checked only for plain http, where the request path passes through tinyproxy in the
        // clear.
        const size_t proxied = count(m_tinyproxy.Log(), "data.bin");
        const ProgramOutcome outcome = Get(arguments, c.environment);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(fileSha256(out / "data.bin"), fileSha256(c.secure ? m_servedSecure : m_served));
        const std::string log = downloadLog(id);
        // Each log marker must appear exactly when its route was expected, so a direct case fails
        // if either one shows.
        EXPECT_EQ(log.find("Socks HandShake OK") != std::string::npos, c.route == SOCKS) << log;
        EXPECT_EQ(log.find("Via  HTTP-Proxy at 127.0.0.1:" + std::to_string(m_tinyproxy.Port())) !=
                      std::string::npos,
                  c.route == TINYPROXY)
            << log;
        if (c.route == TINYPROXY && !c.secure) {
            EXPECT_GT(count(m_tinyproxy.Log(), "data.bin"), proxied);
        }
    }
}

// The record written at slot 1 is read in all three runs. The http_proxy variable outranks it, and
// no_proxy bypasses it as well, so the third log names no proxy.
TEST_F(BrellinGetProxy, TheSettingsStoreComesLastAndNoProxyAppliesToItToo) {
    VornProxyRecord record;
    record.proxyType = VornProxyRecord::TYPE_HTTP;
    record.enabled = 1;
    record.address = "127.0.0.1";
    record.port = m_tinyproxy.Port();
    ASSERT_TRUE(VornProxyRecord::Write(1, record));
    ProgramOutcome viaSettings = Get({"-q", "-o", (m_dir / "a").string(), m_plain->Url("/data.bin")});
    ASSERT_EQ(viaSettings.status, 0) << viaSettings.err;
    EXPECT_NE(downloadLog(1).find("Via  HTTP-Proxy at 127.0.0.1:" + std::to_string(m_tinyproxy.Port())),
              std::string::npos);
    ProgramOutcome variableFirst =
        Get({"-q", "-o", (m_dir / "b").string(), m_plain->Url("/data.bin")}, {{"http_proxy", Socks()}});
    ASSERT_EQ(variableFirst.status, 0) << variableFirst.err;
    EXPECT_NE(downloadLog(2).find("Socks HandShake OK"), std::string::npos);
    ProgramOutcome bypassed =
        Get({"-q", "-o", (m_dir / "c").string(), m_plain->Url("/data.bin")}, {{"no_proxy", "127.0.0.1"}});
    ASSERT_EQ(bypassed.status, 0) << bypassed.err;
    EXPECT_EQ(downloadLog(3).find("Via "), std::string::npos);
}

TEST_F(BrellinGetProxy, AProxyVariableThatCannotBeUsedIsAnError) {
    const ProgramOutcome outcome = Get({"-o", (m_dir / "x").string(), m_plain->Url("/data.bin")},
                                       {{"http_proxy", "ftp://127.0.0.1:21"}});
    // Exit status 2, and the message carries the parser's reason after the variable's name.
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find(
                  "the http_proxy variable holds a proxy that cannot be used: unsupported proxy scheme"),
              std::string::npos)
        << outcome.err;
}

// SOCKS 5 hands the host name to the proxy, with or without the "h": a name the machine itself cannot
// resolve still works. An explicit version is the only one tried.
TEST_F(BrellinGetProxy, SocksFiveHandsTheHostNameToTheProxy) {
    ScriptedSocksBehaviour behaviour;
    ScriptedSocksServer scripted(behaviour);
    scripted.Start();
    const std::string proxy = "127.0.0.1:" + std::to_string(scripted.Port());
    const std::string url = "http://files.brellin.test:" + std::to_string(m_plain->Port()) + "/data.bin";
    int n = 0;
    // socks5h and socks5 both reach the server as SOCKS 5 requests and socks4a as a 4A request;
    // every host name it received must be the unresolved one from the URL.
    for (const char* scheme : {"socks5h://", "socks5://", "socks4a://"}) {
        SCOPED_TRACE(scheme);
        const std::filesystem::path out = m_dir / std::to_string(++n);
        const ProgramOutcome outcome =
            Get({"-q", "-c", "2", "--proxy", scheme + proxy, "-o", out.string(), url});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(fileSha256(out / "data.bin"), fileSha256(m_served));
    }
    EXPECT_GE(scripted.Requests(ScriptedSocksServer::KIND_SOCKS5), 2u);
    EXPECT_GE(scripted.Requests(ScriptedSocksServer::KIND_SOCKS4A), 1u);
    for (const std::string& name : scripted.HostNames()) {
        EXPECT_EQ(name, "files.brellin.test");
    }

    ScriptedSocksBehaviour fourOnly;
    fourOnly.socks5 = false;
    ScriptedSocksServer older(fourOnly);
    older.Start();
    const ProgramOutcome refused = Get(
        {"--proxy", "socks5://127.0.0.1:" + std::to_string(older.Port()), "-o", (m_dir / "r").string(), url});
    EXPECT_EQ(refused.status, 4) << refused.err;
    EXPECT_NE(refused.err.find("Problem on SOCKS-Proxy."), std::string::npos) << refused.err;
    EXPECT_EQ(older.Requests(ScriptedSocksServer::KIND_SOCKS4A), 0u);
    EXPECT_EQ(older.Requests(ScriptedSocksServer::KIND_SOCKS4), 0u);
    // SOCKS 4 resolves locally, so it gets the address.
    const ProgramOutcome four = Get({"-q", "--proxy", "socks4://127.0.0.1:" + std::to_string(older.Port()),
                                     "-o", (m_dir / "f").string(), m_plain->Url("/data.bin")});
    // Plain socks4 to the same server works, because it needs only version 4.
    ASSERT_EQ(four.status, 0) << four.err;
    EXPECT_GE(older.Requests(ScriptedSocksServer::KIND_SOCKS4), 1u);
}

TEST_F(BrellinGetProxy, ProxyCredentialsComeWithTheProxyUrl) {
    // The proxy accepts only bob with password pw. The credentials travel in the -x URL, and a
    // wrong password ends with status 6.
    TinyProxyServer guarded;
    guarded.RequireCredentials("bob", "pw");
    ASSERT_TRUE(guarded.Start()) << guarded.Error();
    const std::string at = "127.0.0.1:" + std::to_string(guarded.Port());
    const ProgramOutcome allowed =
        Get({"-q", "-x", "http://bob:pw@" + at, "-o", (m_dir / "a").string(), m_plain->Url("/data.bin")});
    ASSERT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_EQ(fileSha256(m_dir / "a" / "data.bin"), fileSha256(m_served));
    const ProgramOutcome refused =
        Get({"-x", "http://bob:wrong@" + at, "-o", (m_dir / "b").string(), m_plain->Url("/data.bin")});
    // tinyproxy refuses proxy credentials with 401 (not 407), so the text names the server; the status is
    // authentication either way.
    EXPECT_EQ(refused.status, 6) << refused.err;
    EXPECT_NE(refused.err.find(" Authenticate Failed for first Connection. (realm: Tinyproxy)"),
              std::string::npos)
        << refused.err;
}

} // namespace
