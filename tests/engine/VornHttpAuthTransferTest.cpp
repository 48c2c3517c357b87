// Downloads that must authenticate, through a real engine thread against real servers (nginx
// auth_basic, lighttpd Digest, tinyproxy BasicAuth) and against the scripted AuthServer for what real
// servers do not do. Refused credentials must end the download, counted on the server.
#include "base/VornText.h"
#include "engine/VornDownloadEngine.h"
#include "tests/support/AuthServer.h"
#include "tests/support/LighttpdServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TinyProxyServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>

namespace {

// Runs downloads that need credentials through a real VornDownloadEngine thread and checks both
// how the engine ended and what each server recorded. The Download helper builds one engine per
// attempt in its own temporary home and folders, blocks until the engine finishes, then exposes
// its state, error text, finished file and log. Real nginx, lighttpd and tinyproxy processes cover
// Basic and Digest. ScriptedHttpServer and AuthServer record each request, so tests can count
// requests, read Authorization headers, and check Digest nonce counts, NTLM exchanges, proxy
// tunnels and redirects. certificates() keeps one function-static certificate set, whose CA file
// each Download exports as SSL_CERT_FILE.
const TestCertificates& certificates() {
    static TestCertificates certs;
    return certs;
}

// Each character is the low byte of one mt19937 draw, so a given size and seed always give the
// same content. For example, size 5 takes five draws, each masked to 0..255 before the cast to
// char.
std::string randomBytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// Copied into the engine options by Run. Passing {} leaves both strings empty, which is what the
// proxy-only tests pass for the server.
struct Credentials {
    std::string user;
    std::string password;
};

// One download through a real engine thread, with server credentials and optionally a proxy.
class Download {
public:
    // The variable is set through the member m_env, so it holds for the whole life of this
    // Download and its engine.
    Download() { m_env.Set("SSL_CERT_FILE", certificates().CaFile().string()); }
    // The body runs before any member is destroyed. The engine's thread is therefore asked to stop
    // while the window queue and folders it was handed still exist.
    ~Download() {
        if (m_engine) {
            m_engine->Stop();
            m_engine.reset();
        }
    }

    // Builds record 1 for the URL and connection count, and options from the server credentials,
    // optional proxy and stored-credentials callback. It then starts the engine and waits up to
    // 180000 ms. ASSERT_* in a void helper only returns from Run, so the caller's later EXPECTs
    // still run, against the default state.
    void Run(const std::string& url, uint8_t connections, const Credentials& server,
             const VornEngineProxy* proxy = nullptr, const VornCredentialsReader& storedCredentials = {}) {
        VornDownloadRecord record(1, url, "", connections, 0, "normal");
        // Both paths end in a slash and are widened from UTF-8. Result and ResultName later search
        // the done folder.
        const std::wstring work = vornUtf8ToWide((m_dir.Path() / "work").string() + "/");
        const std::wstring done = vornUtf8ToWide((m_dir.Path() / "done").string() + "/");
        VornEngineOptions options;
        options.user = server.user;
        options.password = server.password;
        options.credentialsReader = storedCredentials;
        // Without a proxy, options.proxy keeps its default value.
        if (proxy != nullptr) {
            options.proxy = *proxy;
        }
        // m_window is passed by address, so this Download must outlive the engine, which the
        // destructor ensures.
        m_engine = std::make_unique<VornDownloadEngine>(&m_window, record, work, done, false, options);
        ASSERT_TRUE(m_engine->Start());
        // A download that ends in error still counts as finished here. Only a stuck engine fails
        // this assertion, which keeps the suite from hanging.
        ASSERT_TRUE(m_engine->WaitFinished(180000)) << "the download did not end";
        // State and error text are copied out now, so they stay readable after the engine is
        // reset.
        m_state = m_engine->State();
        m_error = vornWideToUtf8(m_engine->ErrorText());
    }

    // Returns the contents of the first regular file anywhere under done. With the error_code
    // overload, a missing folder yields an empty walk instead of throwing, so "<no file>" comes
    // back and any content comparison fails.
    std::string Result() const {
        std::error_code ignored;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(m_dir.Path() / "done", ignored)) {
            if (entry.is_regular_file()) {
                return readWholeFile(entry.path());
            }
        }
        return "<no file>";
    }
    // Walks the same way as Result but returns only the file name, so a test can check the name
    // the engine chose.
    std::string ResultName() const {
        std::error_code ignored;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(m_dir.Path() / "done", ignored)) {
            if (entry.is_regular_file()) {
                return entry.path().filename().string();
            }
        }
        return "<no file>";
    }
    // The tests search this log for sent requests and for passwords in clear or masked form.
    std::string Log() const { return readWholeFile(m_dir.Path() / "work" / "LogFile.txt"); }
    VornEngineState State() const { return m_state; }
    const std::string& Error() const { return m_error; }

private:
    // Declared before m_engine, so these are destroyed after it. Each Download uses its own home,
    // folders and environment.
    TempHome m_home;
    TempDir m_dir;
    ScopedEnv m_env;
    VornMessageQueue m_window;
    std::unique_ptr<VornDownloadEngine> m_engine;
    // Value-initialised, so State() is defined even when Run returned early at a failed assertion.
    VornEngineState m_state{};
    std::string m_error;
};

// Builds an enabled proxy on the loopback address. Type 0 is the type every proxy test in this
// file uses.
VornEngineProxy httpProxy(uint16_t port, const std::string& user, const std::string& password) {
    VornEngineProxy proxy;
    proxy.enabled = true;
    proxy.type = 0;
    proxy.host = "127.0.0.1";
    proxy.port = port;
    proxy.user = user;
    proxy.password = password;
    return proxy;
}

// Whatever a looping client would still send arrives within this pause.
void letStragglersArrive() {
    // Refusal tests count server requests only after this pause, so a request still in flight is
    // included in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// Moves one character past each hit, so overlapping matches count: "aa" in "aaa" gives 2. An empty
// part matches at every position, giving text.size() + 1.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace

// A refused password used to be sent again for ever (108,331 requests in 10 s).
TEST(VornHttpAuthRefusal, RefusedBasicCredentialsEndAfterExactlyTwoRequests) {
    // The scripted server is given only the refusal and records every request it gets. The count
    // therefore shows whether the engine stopped after answering the challenge once.
    ASSERT_TRUE(certificates().Ok());
    struct Case {
        const char* name;
        bool proxy;
        bool secure;
        const char* expected;
    };
    const Case cases[] = {
        {"server", false, false, "Server Authenticate Failed for first Connection.@files"},
        {"proxy", true, false, "Proxy  Authenticate Failed for first Connection.@gate"},
        {"proxy CONNECT", true, true, "Proxy  Authenticate Failed for first Connection.@gate"},
    };
    for (const Case& c : cases) {
        // Proxy cases refuse with 407 and Proxy-Authenticate, direct cases with 401 and
        // WWW-Authenticate. The realm in the header is what the expected error text ends with,
        // after "@".
        const ScriptedReply refusal =
            c.proxy ? ScriptedReply::Status(407, "Proxy Authentication Required", "no",
                                            {"Proxy-Authenticate: Basic realm=\"gate\""})
                    : ScriptedReply::Status(401, "Unauthorized", "no",
                                            {"WWW-Authenticate: Basic realm=\"files\""});
        ScriptedHttpServer server({refusal});
        server.Start();
        Download download;
        // Built in every case but passed only when c.proxy is set. The scripted server then acts
        // as the proxy, and no test server listens on the URL's own host and port.
        const VornEngineProxy proxy = httpProxy(server.Port(), "pu", "wrong");
        const std::string url = c.proxy ? std::string(c.secure ? "https" : "http") + "://127.0.0.1:9/f.bin"
                                        : server.Url("/f.bin");
        // Server credentials are always passed. In proxy cases the refusal is a 407, so the
        // checked field is Proxy-Authorization.
        download.Run(url, 1, {"u", "wrong"}, c.proxy ? &proxy : nullptr);
        letStragglersArrive();
        EXPECT_EQ(download.State(), ENGINE_STATE_ERROR) << c.name;
        EXPECT_EQ(download.Error(), c.expected) << c.name;
        const std::vector<ScriptedRequest> requests = server.Requests();
        // Exactly two requests are expected: the bare one and one answer. A third would mean the
        // refused credentials were sent again.
        ASSERT_EQ(requests.size(), 2u) << c.name;
        const char* field = c.proxy ? "Proxy-Authorization" : "Authorization";
        // Header returns an optional: EXPECT_FALSE checks that the field was absent, and
        // value_or("") turns a missing field into a mismatch against the fixed Basic values.
        EXPECT_FALSE(requests[0].Header(field)) << c.name;
        EXPECT_EQ(requests[1].Header(field).value_or(""),
                  c.proxy ? "Basic cHU6d3Jvbmc=" : "Basic dTp3cm9uZw==")
            << c.name;
    }
}

// Each case starts a fresh AuthServer whose scheme and mode decide how it challenges. The request
// count fixes how many attempts the engine may make before it gives up with an error naming
// c.realm.
TEST(VornHttpAuthRefusal, RefusedDigestCredentialsEndAfterExactlyTwoRequests) {
    if (!AuthServer::Available()) {
        GTEST_SKIP() << "python3-ntlm-auth is not installed";
    }
    struct Case {
        const char* scheme;
        const char* mode;
        const char* password;
        const char* realm;
        size_t requests;
    };
    const Case cases[] = {
        // The bare request and one answer.
        {"digest", "", "wrong", "files", 2},
        // The bare request, negotiate, authenticate.
        {"ntlm", "", "wrong", " - ", 3},
        // A new stale nonce for every answer (half a million requests a minute): the bare request, the
        // answer, and three answers to stale challenges in a row.
        {"digest", "stale-always", "s3cret", "files", 5},
    };
    for (const Case& c : cases) {
        // Labels every failure in this iteration. Mode is empty in the plain cases, so the label
        // then ends in a space.
        SCOPED_TRACE(std::string(c.scheme) + " " + c.mode);
        AuthServer::Options options;
        options.scheme = c.scheme;
        options.mode = c.mode;
        AuthServer server(options);
        ASSERT_TRUE(server.Start("content")) << server.Error();
        Download download;
        // The stale-always case uses the right password. It shows that even correct credentials
        // must end in an error when every answer meets a new stale nonce.
        download.Run(server.Url("/f.bin"), 1, {"alice", c.password});
        letStragglersArrive();
        EXPECT_EQ(download.State(), ENGINE_STATE_ERROR);
        EXPECT_EQ(download.Error(),
                  std::string("Server Authenticate Failed for first Connection.@") + c.realm);
        // Counted after the pause, so late requests from a looping client would raise the count.
        EXPECT_EQ(server.Requests().size(), c.requests);
    }
}

TEST(VornHttpAuthNginx, BasicAuthWithOneAndEightConnectionsAndARefusedPassword) {
    if (!NginxServer::Available()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    TempDir secrets;
    const auto users = secrets.Path() / "htpasswd";
    // nginx reads {PLAIN} entries as unhashed passwords, so no hashing tool is needed to build the
    // file.
    std::ofstream(users, std::ios::binary) << "reader:{PLAIN}open sesame\n";
    NginxServer::Options options;
    // auth_basic covers only /auth/, with realm "files", which is what the refusal's error text
    // ends with.
    options.extraServerConfig =
        "location /auth/ { auth_basic \"files\"; auth_basic_user_file " + serverPath(users) + "; }\n";
    NginxServer nginx(options);
    ASSERT_TRUE(nginx.Start()) << nginx.Error();
    // An uneven size of 3145745 bytes means a byte lost or doubled at any range boundary shows up
    // in the comparison.
    const auto file = nginx.WriteRandomFile("auth/big.bin", 3 * 1024 * 1024 + 17, 5);
    const std::string content = readWholeFile(file);
    // Each connection count gets a fresh Download, so the second run starts from empty folders.
    for (uint8_t connections : {1, 8}) {
        Download download;
        download.Run(nginx.Url("/auth/big.bin"), connections, {"reader", "open sesame"});
        EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
        // Comparing with == inside EXPECT_TRUE keeps megabytes of binary out of the failure
        // message.
        EXPECT_TRUE(download.Result() == content) << int(connections);
        // The password must never appear in the engine log in clear.
        EXPECT_EQ(download.Log().find("open sesame"), std::string::npos);
    }
    // The refused run's requests are measured from this baseline, so the two successful downloads
    // are not counted.
    const size_t before = nginx.Requests().size();
    Download refused;
    refused.Run(nginx.Url("/auth/big.bin"), 8, {"reader", "wrong"});
    EXPECT_EQ(refused.State(), ENGINE_STATE_ERROR);
    EXPECT_EQ(refused.Error(), "Server Authenticate Failed for first Connection.@files");
    nginx.SettledBytesSent();
    // Eight connections are asked for, yet only two requests may arrive. The engine must stop at
    // the refusal rather than open the other connections.
    EXPECT_EQ(nginx.Requests().size() - before, 2u);
}

TEST(VornHttpAuthTinyproxy, RefusedProxyPasswordEndsAfterTwoRequests) {
    if (!TinyProxyServer::Available()) {
        GTEST_SKIP() << "tinyproxy is not installed";
    }
    TinyProxyServer tinyproxy;
    // tinyproxy requires these credentials. The download below sends the wrong password for the
    // same user.
    tinyproxy.RequireCredentials("proxyuser", "proxypass");
    ASSERT_TRUE(tinyproxy.Start()) << tinyproxy.Error();
    // The origin would answer 200, but it must receive nothing, because the proxy refuses before
    // forwarding.
    ScriptedHttpServer origin({ScriptedReply::Status(200, "OK", "never")});
    origin.Start();
    Download download;
    const VornEngineProxy proxy = httpProxy(tinyproxy.Port(), "proxyuser", "wrong");
    // No server credentials are given, only the wrong proxy password.
    download.Run(origin.Url("/f.bin"), 1, {}, &proxy);
    letStragglersArrive();
    EXPECT_EQ(download.State(), ENGINE_STATE_ERROR);
    // tinyproxy answers refused proxy credentials with 401 and WWW-Authenticate, so the failure names the
    // server; what matters is that it ends.
    EXPECT_NE(download.Error().find(" Authenticate Failed for first Connection.@Tinyproxy"),
              std::string::npos)
        << download.Error();
    EXPECT_TRUE(origin.Requests().empty());
    // The engine's log shows every request it sent: the bare one and one with the (masked) password.
    EXPECT_EQ(count(download.Log(), "GET Sent :"), 2u);
    // "Basic XXXX" is how the log masks the value. Exactly one such line means a single answer was
    // sent.
    EXPECT_EQ(count(download.Log(), "Proxy-Authorization: Basic XXXX"), 1u);
}

TEST(VornHttpAuthLighttpd, DigestOverEightConnectionsGivesTheIdenticalFile) {
    if (!LighttpdServer::Available()) {
        GTEST_SKIP() << "lighttpd is not installed";
    }
    // User, password and realm for lighttpd's Digest-protected area. The realm "files" reappears
    // in the refusal's error text.
    LighttpdServer lighttpd("alice", "s3cret", "files");
    // 6291459 bytes from seed 21, the same content on every run. The file is written under
    // Root()/auth before the server starts.
    const std::string content = randomBytes(6 * 1024 * 1024 + 3, 21);
    std::ofstream(lighttpd.Root() / "auth" / "f.bin", std::ios::binary) << content;
    ASSERT_TRUE(lighttpd.Start()) << lighttpd.Error();
    Download download;
    download.Run(lighttpd.Url("/auth/f.bin"), 8, {"alice", "s3cret"});
    EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
    EXPECT_TRUE(download.Result() == content);
    // Only the very first request, sent before any challenge, is refused.
    lighttpd.Stop(); // flushes the access log
    const std::string log = lighttpd.AccessLog();
    // Status codes are counted by the quote that closes the request line. A single 401 means every
    // later request, on any of the eight connections, answered the challenge without another
    // refusal.
    EXPECT_EQ(count(log, "\" 401 "), 1u) << log;
    // At least two content replies show that the file came over more than one request.
    EXPECT_GE(count(log, "\" 206 ") + count(log, "\" 200 "), 2u) << log;

    // Started again, since Stop ended the server to flush its log. The refusal run is judged only
    // by its state and error text.
    ASSERT_TRUE(lighttpd.Start()) << lighttpd.Error();
    Download refused;
    refused.Run(lighttpd.Url("/auth/f.bin"), 8, {"alice", "wrong"});
    EXPECT_EQ(refused.State(), ENGINE_STATE_ERROR);
    EXPECT_EQ(refused.Error(), "Server Authenticate Failed for first Connection.@files");
}

// The scripted server checks every Digest answer (nonce count replays included) and every NTLM
// authenticate message itself; curl --digest / --ntlm pass the same checks.
struct ScriptedCase {
    const char* name;
    const char* scheme;
    const char* mode;
    // These two flags go straight into AuthServer::Options and pick the server behaviour that each
    // instance's name describes.
    bool splitBody;
    bool closeAfterChallenge;
    // Also sets how many connections must receive content: at least two when this is 4 or more,
    // otherwise one.
    uint8_t connections;
};

// Parameterised over ScriptedCase. The instantiation below names each test after
// ScriptedCase::name.
class VornHttpAuthScripted : public ::testing::TestWithParam<ScriptedCase> {};

TEST_P(VornHttpAuthScripted, DownloadsTheIdenticalFile) {
    if (!AuthServer::Available()) {
        GTEST_SKIP() << "python3-ntlm-auth is not installed";
    }
    const ScriptedCase& c = GetParam();
    AuthServer::Options options;
    options.scheme = c.scheme;
    options.mode = c.mode;
    options.splitBody = c.splitBody;
    options.closeAfterChallenge = c.closeAfterChallenge;
    AuthServer server(options);
    // 4194309 bytes from seed 3.
    const std::string content = randomBytes(4 * 1024 * 1024 + 5, 3);
    ASSERT_TRUE(server.Start(content)) << server.Error();
    Download download;
    download.Run(server.Url("/d/file.bin"), c.connections, {"alice", "s3cret"});
    EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
    EXPECT_TRUE(download.Result() == content);
    // The challenge's page (text/html) names nothing: the reply without a type keeps the URL's name.
    EXPECT_EQ(download.ResultName(), "file.bin");

    const std::vector<AuthServer::Request> requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    // A connection counts as served if any of its requests got something other than 401.
    std::set<int> served;
    for (const AuthServer::Request& request : requests) {
        if (request.status != 401) {
            served.insert(request.connection);
        }
    }
    // One line per request (connection, status and the first 40 characters of Authorization),
    // printed with failures.
    std::string table;
    for (const AuthServer::Request& request : requests) {
        table += std::to_string(request.connection) + " " + std::to_string(request.status) + " " +
                 request.authorization.substr(0, 40) + "\n";
    }
    EXPECT_GE(served.size(), c.connections >= 4 ? 2u : 1u) << "connections that received content\n" << table;
    // The noqop mode skips the count checks, because a Digest answer without qop carries neither
    // nc nor cnonce.
    if (std::string(c.scheme) == "digest" && std::string(c.mode) != "noqop") {
        // Nonce counts grow over the whole download, across connections, and never repeat.
        std::map<std::string, std::set<unsigned long>> counts;
        size_t answers = 0;
        const std::regex fields("nonce=\"([^\"]*)\".*nc=([0-9a-f]{8}), cnonce=\"([^\"]*)\"");
        for (const AuthServer::Request& request : requests) {
            std::smatch match;
            if (std::regex_search(request.authorization, match, fields)) {
                ++answers;
                // nc is eight hex digits, so "0000000a" parses to 10.
                counts[match[1].str() + "/" + match[3].str()].insert(std::stoul(match[2].str(), nullptr, 16));
            }
        }
        size_t distinct = 0;
        unsigned long highest = 0;
        // With no repeat inside any key, the set sizes add up to the number of answers. A repeated
        // count makes distinct smaller.
        for (const auto& [key, values] : counts) {
            distinct += values.size();
            highest = std::max(highest, *values.rbegin());
        }
        EXPECT_EQ(distinct, answers) << "a nonce count was sent twice\n" << table;
        if (std::string(c.mode) != "stale" && !c.closeAfterChallenge) {
            // If one counter ran over all connections, the highest count reaches the number of
            // answers: eight answers spread over four connections must include nc 8.
            EXPECT_GE(highest, answers) << "one count over all connections\n" << table;
        }
    }
    if (std::string(c.scheme) == "ntlm") {
        // The first connection: the bare request, negotiate, authenticate, all on one connection (other
        // connections' requests come in between).
        std::vector<AuthServer::Request> first;
        for (const AuthServer::Request& request : requests) {
            // The connection of the first recorded request is taken as the first connection.
            if (request.connection == requests[0].connection) {
                first.push_back(request);
            }
        }
        ASSERT_EQ(first.size(), 3u) << table;
        EXPECT_EQ(first[0].authorization, "-");
        // The fixed negotiate message the engine is expected to send as its first answer.
        EXPECT_EQ(first[1].authorization, "NTLM TlRMTVNTUAABAAAAB4IIAAAAAAAAAAAAAAAAAAAAAAA=");
        // The third request must be accepted, which shows the authenticate message passed the
        // server's check.
        EXPECT_NE(first[2].status, 401) << table;
    }
}

// Connection counts differ by case: eight for plain Digest, one where NTLM is offered beside
// Negotiate, two for the close and split-body Digest cases, four elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Servers, VornHttpAuthScripted,
    ::testing::Values(ScriptedCase{"Digest", "digest", "", false, false, 8},
                      ScriptedCase{"DigestMd5Sess", "digest", "sess", false, false, 4},
                      ScriptedCase{"DigestWithoutQop", "digest", "noqop", false, false, 4},
                      ScriptedCase{"DigestStale", "digest", "stale", false, false, 4},
                      ScriptedCase{"DigestChallengeThenClose", "digest", "", false, true, 2},
                      ScriptedCase{"DigestChallengeBodyInTwoWrites", "digest", "", true, false, 2},
                      ScriptedCase{"NtlmV2", "ntlm", "", false, false, 4},
                      ScriptedCase{"NtlmV1", "ntlm", "v1", false, false, 4},
                      ScriptedCase{"NtlmOfferedBesideNegotiate", "ntlm", "combined", false, false, 1},
                      ScriptedCase{"NtlmChallengeBodyInTwoWrites", "ntlm", "", true, false, 4}),
    [](const ::testing::TestParamInfo<ScriptedCase>& info) { return std::string(info.param.name); });

// Digest and NTLM towards a proxy: plain requests carry the full URL, a CONNECT signs host:port, and
// the NTLM exchange stays on the connection that the CONNECT opened.
TEST(VornHttpAuthScriptedProxy, DigestAndNtlmProxiesForPlainAndTunnelledDownloads) {
    if (!AuthServer::Available()) {
        GTEST_SKIP() << "python3-ntlm-auth is not installed";
    }
    ASSERT_TRUE(certificates().Ok());
    const std::string content = randomBytes(3 * 1024 * 1024 + 11, 8);
    for (const char* scheme : {"digest", "ntlm"}) {
        for (bool secure : {false, true}) {
            AuthServer::Options options;
            options.scheme = scheme;
            // With proxy set, AuthServer itself answers the proxied requests. The certificate and
            // key serve the TLS that runs inside the CONNECT tunnel in the https case.
            options.proxy = true;
            options.certificateFile = certificates().ServerCert().string();
            options.keyFile = certificates().ServerKey().string();
            AuthServer proxy(options);
            ASSERT_TRUE(proxy.Start(content)) << proxy.Error();
            Download download;
            const VornEngineProxy settings = httpProxy(proxy.Port(), "alice", "s3cret");
            // No test server listens on this host and port, so the file can only come back through
            // the proxy.
            const std::string url = std::string(secure ? "https" : "http") + "://127.0.0.1:9/d/file.bin";
            download.Run(url, 4, {}, &settings);
            const std::string name = std::string(scheme) + (secure ? " CONNECT" : " plain");
            EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << name << ": " << download.Error();
            EXPECT_TRUE(download.Result() == content) << name;
            bool answered = false;
            for (const AuthServer::Request& request : proxy.Requests()) {
                // Every recorded request must use its mode's method: CONNECT for https, GET for
                // http.
                EXPECT_EQ(request.method, secure ? "CONNECT" : "GET") << name;
                if (request.status == 200 || request.status == 206) {
                    answered = true;
                    if (std::string(scheme) == "digest") {
                        // Digest signs the request target, which is host:port for CONNECT and the
                        // full URL for a plain proxied GET.
                        const std::string uri = secure ? "uri=\"127.0.0.1:9\"" : "uri=\"" + url + "\"";
                        EXPECT_NE(request.authorization.find(uri), std::string::npos)
                            << name << ": " << request.authorization;
                    }
                }
            }
            EXPECT_TRUE(answered) << name;
        }
    }
}

TEST(VornHttpAuthScriptedRefusal, NegotiateAloneIsUnsupported) {
    if (!AuthServer::Available()) {
        GTEST_SKIP() << "python3-ntlm-auth is not installed";
    }
    AuthServer::Options options;
    options.scheme = "ntlm";
    options.mode = "negotiate-only";
    AuthServer server(options);
    ASSERT_TRUE(server.Start("content")) << server.Error();
    Download download;
    download.Run(server.Url("/f.bin"), 1, {"alice", "s3cret"});
    EXPECT_EQ(download.State(), ENGINE_STATE_ERROR);
    EXPECT_EQ(download.Error(), "Unsupported WWW-Authentication Scheme. ( WWW-Authenticate: Negotiate )");
    // A connection error, so the engine's few retries apply; nothing is ever answered.
    letStragglersArrive();
    // The refusal is retried as a connection error, so a few bare requests may arrive, but never
    // more than five and none with credentials.
    EXPECT_LE(server.Requests().size(), 5u);
    for (const AuthServer::Request& request : server.Requests()) {
        EXPECT_EQ(request.authorization, "-");
    }
}

// curl as a second client: the scripted server's checks are those of the protocols, not of our client.
TEST(VornHttpAuthScriptedServer, CurlPassesTheSameChecks) {
    // access checks only that curl exists and is executable at that fixed path.
    if (!AuthServer::Available() || ::access("/usr/bin/curl", X_OK) != 0) {
        GTEST_SKIP() << "python3-ntlm-auth or curl is not installed";
    }
    struct Case {
        const char* scheme;
        const char* mode;
        const char* option;
        const char* user;
    };
    // The NTLM users carry a domain prefix, which curl passes on in its NTLM messages.
    const Case cases[] = {{"digest", "", "--digest", "alice"},
                          {"digest", "sess", "--digest", "alice"},
                          {"ntlm", "", "--ntlm", "MYDOMAIN\\alice"},
                          {"ntlm", "v1", "--ntlm", "MYDOMAIN\\alice"}};
    for (const Case& c : cases) {
        AuthServer::Options options;
        options.scheme = c.scheme;
        options.mode = c.mode;
        AuthServer server(options);
        ASSERT_TRUE(server.Start("curl's content")) << server.Error();
        TempDir dir;
        const std::string out = serverPath(dir.Path() / "out");
        for (const char* password : {"s3cret", "wrong"}) {
            // -s keeps progress output out, -o sends the body to a file, and -w writes only the
            // status code, which the shell redirects into the code file.
            const std::string command = std::string("/usr/bin/curl -s -o ") + out + " -w '%{http_code}' " +
                                        c.option + " -u '" + c.user + ":" + password + "' " +
                                        server.Url("/c.bin") + " > " + serverPath(dir.Path() / "code");
            // Without --fail, curl exits 0 even on a 401, so the refused password also passes this
            // check and is judged by its code.
            ASSERT_EQ(runServerTool({"/bin/sh", "-c", command}), 0) << command;
            const std::string code = readWholeFile(dir.Path() / "code");
            EXPECT_EQ(code, std::string(password) == "wrong" ? "401" : "200") << c.scheme << c.mode;
        }
    }
}

// After a 401 with Basic, a redirect to another scheme, host or port used to carry the credentials along.
// They stay with the host they were given for; the new host gets its own stored credentials, if any.
TEST(VornHttpAuthRedirect, CredentialsStayWithTheirHostAndTheNewHostGetsItsOwn) {
    const std::string content = randomBytes(60000, 21);
    const std::string aliceLine = "Basic " + vornBase64Encode("alice:wonder");
    const std::string bobLine = "Basic " + vornBase64Encode("bob:builder");
    // Each case sets where /start redirects, whether the target asks for credentials and stores
    // bob for it, and what the file request must carry.
    struct Case {
        const char* name;
        // Where /start redirects: "same" (this host and port), "port" (the second server), "host"
        // (localhost: the same server under another host name).
        std::string where;
        // The second server asks for credentials too.
        bool secondAsks;
        // The site store holds bob's credentials for the second server.
        bool bobStored;
        // Whether the download must finish. Otherwise it must end in error.
        bool completes;
        // The file's request carries this Authorization value (empty: none).
        std::string fileAuthorization;
    };
    const Case cases[] = {
        {"same origin keeps the credentials", "same", false, false, true, aliceLine},
        {"another port gets none", "port", false, false, true, ""},
        {"another host name gets none", "host", false, false, true, ""},
        {"another port that asks gets its stored credentials", "port", true, true, true, bobLine},
        {"another port that asks, with none stored, fails", "port", true, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Asks for credentials unless the request carries them; /start then redirects, /file is served.
        auto origin = [&](const ScriptedRequest& r, const std::string& location, bool asks) {
            if (asks && !r.Header("Authorization")) {
                return ScriptedReply::Status(401, "Unauthorized", "who?",
                                             {"WWW-Authenticate: Basic realm=\"r\""});
            }
            if (r.target == "/start") {
                return ScriptedReply::Status(302, "Found", "", {"Location: " + location});
            }
            return ScriptedReply::File(r, content);
        };
        // The second server gets an empty location, because only /file is expected there.
        ScriptedHttpServer second(
            [&](const ScriptedRequest& r, size_t) { return origin(r, "", c.secondAsks); });
        second.Start();
        // Captured by reference and set only after first.Start(). The host case needs first's
        // port, which is known only once it runs.
        std::string location = "/file";
        // The first server protects /start only, so that its file can be fetched under another host name.
        ScriptedHttpServer first(
            [&](const ScriptedRequest& r, size_t) { return origin(r, location, r.target == "/start"); });
        first.Start();
        if (c.where == "port") {
            location = second.Url("/file");
        } else if (c.where == "host") {
            location = "http://localhost:" + std::to_string(first.Port()) + "/file";
        }
        std::vector<std::string> looked;
        auto stored = [&](const VornUrl& url, std::string& user, std::string& password) {
            looked.push_back(url.HostWithPort(true, false));
            if (!c.bobStored) {
                return false;
            }
            user = "bob";
            password = "builder";
            return true;
        };

        Download download;
        // Alice's credentials are given up front for the first server. The stored callback is the
        // only source for any other host.
        download.Run(first.Url("/start"), 1, {"alice", "wonder"}, nullptr, stored);
        EXPECT_EQ(download.State(), c.completes ? ENGINE_STATE_COMPLETED : ENGINE_STATE_ERROR)
            << download.Error();
        if (c.completes) {
            EXPECT_TRUE(download.Result() == content);
        }
        // Alice's password reaches the first server and nowhere else, and only the redirect target's
        // credentials are looked up.
        std::vector<ScriptedRequest> requests = first.Requests();
        for (const ScriptedRequest& r : second.Requests()) {
            requests.push_back(r);
        }
        size_t fileRequests = 0;
        for (const ScriptedRequest& r : requests) {
            const bool toFirstHost = r.Header("Host") == "127.0.0.1:" + std::to_string(first.Port());
            if (!toFirstHost) {
                EXPECT_NE(r.Header("Authorization").value_or(""), aliceLine) << r.raw;
            }
            // Counts /file requests that carry exactly the expected Authorization, with the empty
            // string standing for none.
            if (r.target == "/file" && r.Header("Authorization").value_or("") == c.fileAuthorization) {
                ++fileRequests;
            }
        }
        if (c.completes) {
            EXPECT_GE(fileRequests, 1u);
        }
        // A same-origin redirect must not consult the store. Every other case must look up exactly
        // once, for the redirect target.
        if (c.where == "same") {
            EXPECT_TRUE(looked.empty());
        } else {
            ASSERT_EQ(looked.size(), 1u);
            EXPECT_EQ(looked[0], c.where == "port" ? "http://127.0.0.1:" + std::to_string(second.Port())
                                                   : "http://localhost:" + std::to_string(first.Port()));
        }
    }
}

// Through a proxy that asks for its own credentials, a redirect to another host keeps the proxy's
// credentials and drops the server's.
TEST(VornHttpAuthRedirect, ProxyCredentialsFollowTheRedirect) {
    const std::string content = randomBytes(40000, 22);
    const std::string proxyLine = "Basic " + vornBase64Encode("proxyuser:proxypass");
    const std::string serverLine = "Basic " + vornBase64Encode("alice:wonder");
    // Set after proxy.Start(), since the redirect target needs the proxy's port.
    std::string location;
    // Plays the proxy and, behind it, both origins: the target is the full URL.
    ScriptedHttpServer proxy([&](const ScriptedRequest& r, size_t) {
        // Proxy credentials are checked first on every request. Server credentials are checked
        // only for /start, so a /file request with Authorization would still be served and is
        // caught by the checks below.
        if (r.Header("Proxy-Authorization").value_or("") != proxyLine) {
            return ScriptedReply::Status(407, "Proxy Authentication Required", "",
                                         {"Proxy-Authenticate: Basic realm=\"proxy\""});
        }
        if (r.target.ends_with("/start")) {
            if (r.Header("Authorization").value_or("") != serverLine) {
                return ScriptedReply::Status(401, "Unauthorized", "",
                                             {"WWW-Authenticate: Basic realm=\"r\""});
            }
            return ScriptedReply::Status(302, "Found", "", {"Location: " + location});
        }
        return ScriptedReply::File(r, content);
    });
    proxy.Start();
    location = "http://localhost:" + std::to_string(proxy.Port()) + "/file";
    const VornEngineProxy settings = httpProxy(proxy.Port(), "proxyuser", "proxypass");
    Download download;
    download.Run("http://127.0.0.1:" + std::to_string(proxy.Port()) + "/start", 1, {"alice", "wonder"},
                 &settings);
    EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
    EXPECT_TRUE(download.Result() == content);
    size_t fileRequests = 0;
    for (const ScriptedRequest& r : proxy.Requests()) {
        // Each /file request must still carry the proxy's credentials and none of the server's.
        if (r.target.ends_with("/file")) {
            ++fileRequests;
            EXPECT_EQ(r.Header("Proxy-Authorization").value_or(""), proxyLine);
            EXPECT_FALSE(r.Header("Authorization").has_value()) << r.raw;
        }
    }
    // At least one /file request must have reached the proxy, so the checks in the loop cannot
    // pass with nothing to check.
    EXPECT_GE(fileRequests, 1u);
}
