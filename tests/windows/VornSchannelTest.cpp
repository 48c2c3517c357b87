/*
 * Drives VornTlsSession through whole TLS exchanges against two openssl s_server instances on
 * loopback, whose ports and CA file a fixture leaves under the build tree. TlsClient owns a
 * blocking socket and a session. Handshake alternates Start and HandshakeStep, sending each token
 * and feeding back each received chunk; Get encrypts one HTTP request and decrypts until the page
 * ends or the session stops. Tests set or clear SSL_CERT_FILE through ScopedEnv before they build
 * a client, which decides whether the CA is trusted. TempHome keeps the user's own Root store out
 * of the result.
 */
#include "base/VornSocketSystem.h"
#include "base/VornTlsSession.h"
#include "tests/support/BuildTree.h"
#include "tests/support/TempDir.h"

#include <sys/socket.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

// TLS over Schannel against openssl s_server on loopback (started natively by the suite's fixture): the
// handshake, records both ways, and the certificate checks the session makes itself.

namespace {

// The folder the servers' fixture writes: a ports file and ca.pem.
const std::string SERVERS = buildTree().string() + "/windows-tls";

struct Servers {
    uint16_t good = 0;  // certificate for localhost and 127.0.0.1
    uint16_t other = 0; // certificate for elsewhere.invalid
    std::string caFile = SERVERS + "/ca.pem";
};

// Reads two whitespace-separated port numbers, the good server's first. A missing or short file
// leaves 0, which SetUp reports as a clear failure.
Servers servers() {
    Servers found;
    std::ifstream in(SERVERS + "/ports");
    in >> found.good >> found.other;
    return found;
}

// A blocking connection to 127.0.0.1 that runs the session's steps the way the engine does.
class TlsClient {
public:
    TlsClient(uint16_t port, const std::string& host, bool verify) : m_session(host, verify) {
        m_socket = vornSocketOpen(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect is recorded, not asserted; Handshake then answers FAILED without
        // touching the session.
        m_connected =
            vornSocketConnect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        // A server that answers nothing more ends the test's wait instead of holding it.
        const DWORD wait = 10000;
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~TlsClient() { vornSocketClose(m_socket); }

    // Start yields the first token. While the status is CONTINUE_NEEDED, the token is sent, one
    // recv of up to 16384 bytes is read, and HandshakeStep turns it into the next token. A closed
    // or timed-out socket ends with FAILED.
    VornTlsStatus Handshake() {
        if (!m_connected)
            return VornTlsStatus::FAILED;
        std::string token;
        VornTlsStatus status = m_session.Start(token);
        while (status == VornTlsStatus::CONTINUE_NEEDED) {
            if (!SendAll(token))
                return VornTlsStatus::FAILED;
            char input[16384];
            const ssize_t got = ::recv(m_socket, input, sizeof input, 0);
            if (got <= 0)
                return VornTlsStatus::FAILED;
            status = m_session.HandshakeStep(input, static_cast<size_t>(got), token);
        }
        // The last step can answer OK together with a final token, which must still reach the
        // server.
        if (!token.empty())
            SendAll(token);
        return status;
    }

    // One request, and the reply up to its page's end (s_server keeps the connection open after it).
    std::string Get() {
        std::string records;
        const std::string request = "GET / HTTP/1.0\r\n\r\n";
        if (m_session.Encrypt(request.data(), request.size(), records) != VornTlsStatus::OK ||
            !SendAll(records))
            return std::string();
        std::string reply;
        // Each pass decrypts what one recv brought. When recv fails or the peer closes, Decrypt is
        // still called with zero bytes, and whatever it delivers is kept before returning.
        for (;;) {
            char input[16384];
            const ssize_t got = ::recv(m_socket, input, sizeof input, 0);
            char plain[65536];
            size_t delivered = 0;
            const VornTlsStatus status = m_session.Decrypt(input, got > 0 ? static_cast<size_t>(got) : 0,
                                                           plain, sizeof plain, delivered);
            reply.append(plain, delivered);
            // Stops at the page's end marker because s_server keeps the connection open; waiting
            // for CLOSED would otherwise last until the 10-second receive timeout.
            if (got <= 0 || status == VornTlsStatus::CLOSED || status == VornTlsStatus::FAILED ||
                reply.find("</HTML>") != std::string::npos)
                return reply;
        }
    }

    const VornTlsSession& Session() const { return m_session; }

private:
    // send may take fewer bytes than asked, so the rest is sent again; a zero or negative return
    // gives up.
    bool SendAll(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_socket, bytes.data() + sent, bytes.size() - sent, 0);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    VornTlsSession m_session;
    int m_socket = -1;
    bool m_connected = false;
};

class Schannel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(m_servers.good, 0) << "the TLS servers' fixture did not run (" << SERVERS << ")";
    }
    // Read once per test at construction, so SetUp can assert that the fixture ran.
    Servers m_servers = servers();
    // A registry of the test's own: the user's Root store is empty of our CA.
    TempHome m_home;
    ScopedEnv m_env;
};

TEST_F(Schannel, TrustedServerByAddressCarriesARequestBothWays) {
    m_env.Set("SSL_CERT_FILE", m_servers.caFile);
    TlsClient client(m_servers.good, "127.0.0.1", true);
    ASSERT_EQ(client.Handshake(), VornTlsStatus::OK) << client.Session().FailureReason();
    EXPECT_TRUE(client.Session().IsEstablished());
    EXPECT_GT(client.Session().StreamSizes().maximumMessage, 0u);
    const std::string reply = client.Get();
    // rfind at position 0 checks whether the reply starts with the status line.
    EXPECT_EQ(reply.rfind("HTTP/1.0 200", 0), 0u) << reply.substr(0, 200);
}

struct RefusalCase {
    const char* name;
    bool other;       // the server of another host's certificate
    const char* host; // the name the client asks for
    bool trustCaFile; // SSL_CERT_FILE names our CA
    const char* reason;
};

// Each case runs on top of the Schannel fixture, with its servers and environment.
class SchannelRefusal : public Schannel, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SchannelRefusal, RefusesTheServer) {
    const RefusalCase& c = GetParam();
    if (c.trustCaFile)
        m_env.Set("SSL_CERT_FILE", m_servers.caFile);
    else
        m_env.Unset("SSL_CERT_FILE");
    TlsClient client(c.other ? m_servers.other : m_servers.good, c.host, true);
    EXPECT_EQ(client.Handshake(), VornTlsStatus::FAILED);
    EXPECT_FALSE(client.Session().IsEstablished());
    EXPECT_NE(client.Session().FailureReason().find(c.reason), std::string::npos)
        << client.Session().FailureReason();
}

// Three cases: no trust at all; a trusted CA but a certificate for another host; and the same
// certificate asked for by address, which the session reports as an address mismatch rather than a
// general verification failure.
INSTANTIATE_TEST_SUITE_P(Certificates, SchannelRefusal,
                         ::testing::Values(RefusalCase{"UntrustedCa", false, "localhost", false,
                                                       "certificate verification failed"},
                                           RefusalCase{"WrongHostName", true, "localhost", true,
                                                       "certificate verification failed"},
                                           RefusalCase{"WrongAddress", true, "127.0.0.1", true,
                                                       "IP address mismatch"}),
                         [](const auto& info) { return std::string(info.param.name); });

// With verification off, the other host's certificate from an untrusted CA is accepted, so neither
// the chain nor the name is checked.
TEST_F(Schannel, UntrustedCaIsAcceptedWithVerificationOff) {
    m_env.Unset("SSL_CERT_FILE");
    TlsClient client(m_servers.other, "localhost", false);
    ASSERT_EQ(client.Handshake(), VornTlsStatus::OK) << client.Session().FailureReason();
    EXPECT_EQ(client.Get().rfind("HTTP/1.0 200", 0), 0u);
}

// The CA in the user's Root store (as an administrator or the user would add it) makes the server trusted
// without SSL_CERT_FILE; taken out again, it is refused again.
TEST_F(Schannel, CaInTheUsersRootStoreIsTrusted) {
    // The wine_get_version export in ntdll tells the test that it runs under wine.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        GTEST_SKIP()
            << "wine's Root store holds the host's certificates only: a CA added to the user's store "
               "is never read back (CertOpenStore \"Root\" does not list it)";
    m_env.Unset("SSL_CERT_FILE");
    std::ifstream in(m_servers.caFile, std::ios::binary);
    std::stringstream pem;
    pem << in.rdbuf();
    const std::string text = pem.str();
    DWORD size = 0;
    // The first call passes a null buffer and only sizes the DER; the second call decodes the PEM
    // into it.
    ASSERT_TRUE(CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                                     nullptr, &size, nullptr, nullptr));
    std::vector<BYTE> der(size);
    ASSERT_TRUE(CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                                     der.data(), &size, nullptr, nullptr));
    // The current user's Root system store, which lives in the test's own registry.
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    ASSERT_NE(root, nullptr);
    PCCERT_CONTEXT added = nullptr;
    // REPLACE_EXISTING keeps a certificate already in the store from failing the add; added
    // receives the context used to delete it again.
    ASSERT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                                 CERT_STORE_ADD_REPLACE_EXISTING, &added));
    {
        // The client lives in its own block, so its socket closes before the certificate is
        // removed.
        TlsClient client(m_servers.good, "localhost", true);
        EXPECT_EQ(client.Handshake(), VornTlsStatus::OK) << client.Session().FailureReason();
    }
    CertDeleteCertificateFromStore(added);
    CertCloseStore(root, 0);
    // A fresh session after the removal must be refused again.
    TlsClient client(m_servers.good, "localhost", true);
    EXPECT_EQ(client.Handshake(), VornTlsStatus::FAILED);
}

} // namespace
