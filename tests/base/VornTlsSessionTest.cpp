/*
 * Pins VornTlsSession, a TLS client on OpenSSL, against MemoryTlsServer, which exchanges records
 * as strings with no sockets. handshake() passes each token the client produces to the server and
 * hands the answer back until the status leaves CONTINUE_NEEDED. After that, Encrypt and Decrypt
 * carry data both ways. The fixture points OpenSSL's certificate file at the test CA, so
 * verification trusts only certificates from TestCertificates. Parameterised suites cover
 * certificate checks and session resumption through a shared VornTlsContext.
 */
#include "base/VornTlsSession.h"
#include "base/VornTlsContext.h"
#include "tests/support/MemoryTlsServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

namespace {

// A function-local static, so the certificates are made once, on first use, and shared by every
// test.
const TestCertificates& certificates() {
    static TestCertificates certs;
    return certs;
}

// Runs the handshake to its end; returns the client's final status.
VornTlsStatus handshake(VornTlsSession& client, MemoryTlsServer& server) {
    std::string token;
    VornTlsStatus status = client.Start(token);
    // At most ten rounds, so a handshake that never ends fails instead of hanging.
    for (int round = 0; round < 10 && status == VornTlsStatus::CONTINUE_NEEDED; ++round) {
        const std::string answer = server.Feed(token);
        status = client.HandshakeStep(answer.data(), answer.size(), token);
    }
    // A token left after the last step is still fed to the server so its side completes; the
    // server's answer goes to KeepUnsent rather than being dropped.
    if (!token.empty()) {
        server.KeepUnsent(server.Feed(token));
    }
    return status;
}

class VornTlsSessionTest : public ::testing::Test {
protected:
    // Trust comes only from SSL_CERT_FILE; unsetting SSL_CERT_DIR stops OpenSSL from loading
    // certificates from a directory as well.
    void SetUp() override {
        ASSERT_TRUE(certificates().Ok()) << "the openssl tool could not make the test certificates";
        m_env.Set("SSL_CERT_FILE", certificates().CaFile().string());
        m_env.Unset("SSL_CERT_DIR");
    }
    ScopedEnv m_env;
};

// The server records the name it received in the client hello. Encrypt turns 18 bytes into records
// the server can read, and Decrypt writes the server's reply into a caller buffer.
TEST_F(VornTlsSessionTest, CompletesHandshakeSendsSniAndCarriesDataBothWays) {
    MemoryTlsServer server(certificates().ServerCert(), certificates().ServerKey());
    VornTlsSession client("localhost", true);
    ASSERT_EQ(handshake(client, server), VornTlsStatus::OK) << client.FailureReason();
    EXPECT_TRUE(client.IsEstablished());
    EXPECT_EQ(server.ServerName(), "localhost");

    std::string records;
    ASSERT_EQ(client.Encrypt("GET / HTTP/1.1\r\n\r\n", 18, records), VornTlsStatus::OK);
    EXPECT_EQ(server.Receive(records), "GET / HTTP/1.1\r\n\r\n");

    const std::string reply = server.Send("HTTP/1.1 200 OK\r\n\r\nbody");
    char plain[256];
    size_t delivered = 0;
    ASSERT_EQ(client.Decrypt(reply.data(), reply.size(), plain, sizeof plain, delivered), VornTlsStatus::OK);
    EXPECT_EQ(std::string(plain, delivered), "HTTP/1.1 200 OK\r\n\r\nbody");
}

// One row of the certificate table; cert selects a row of the files array in the test.
struct VerifyCase {
    const char* name;
    int cert; // 0 CA-signed for localhost, 1 CA-signed for another host, 2 self-signed
    const char* host;
    bool verify;
    bool accepted;
    const char* reason;
};

class VornTlsVerifyTest : public VornTlsSessionTest, public ::testing::WithParamInterface<VerifyCase> {};

// On refusal, FailureReason must contain the row's phrase and the session must not count as
// established; on acceptance, FailureReason must stay empty.
TEST_P(VornTlsVerifyTest, AcceptsOrRefusesTheServerCertificate) {
    const VerifyCase& c = GetParam();
    const auto& certs = certificates();
    const std::filesystem::path* files[3][2] = {{&certs.ServerCert(), &certs.ServerKey()},
                                                {&certs.OtherHostCert(), &certs.OtherHostKey()},
                                                {&certs.SelfSignedCert(), &certs.SelfSignedKey()}};
    MemoryTlsServer server(*files[c.cert][0], *files[c.cert][1]);
    VornTlsSession client(c.host, c.verify);
    const VornTlsStatus status = handshake(client, server);
    if (c.accepted) {
        EXPECT_EQ(status, VornTlsStatus::OK) << client.FailureReason();
        EXPECT_TRUE(client.FailureReason().empty());
    } else {
        EXPECT_EQ(status, VornTlsStatus::FAILED);
        EXPECT_NE(client.FailureReason().find(c.reason), std::string::npos) << client.FailureReason();
        EXPECT_FALSE(client.IsEstablished());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, VornTlsVerifyTest,
    ::testing::Values(VerifyCase{"TrustedForIpAddress", 0, "127.0.0.1", true, true, ""},
                      VerifyCase{"SelfSignedRefused", 2, "localhost", true, false, "self-signed"},
                      VerifyCase{"SelfSignedAcceptedWhenOff", 2, "localhost", false, true, ""},
                      VerifyCase{"HostMismatchRefused", 1, "localhost", true, false, "hostname mismatch"},
                      VerifyCase{"IpMismatchRefused", 1, "127.0.0.1", true, false, "mismatch"},
                      VerifyCase{"HostMismatchAcceptedWhenOff", 1, "localhost", false, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// With the file and directory pointing nowhere, the test CA is unknown and the chain cannot be
// verified.
TEST_F(VornTlsSessionTest, UntrustedCaIsRefusedWithoutTheTestCa) {
    m_env.Set("SSL_CERT_FILE", "/nonexistent/brellin-ca.pem");
    m_env.Set("SSL_CERT_DIR", "/nonexistent");
    MemoryTlsServer server(certificates().ServerCert(), certificates().ServerKey());
    VornTlsSession client("localhost", true);
    EXPECT_EQ(handshake(client, server), VornTlsStatus::FAILED);
    EXPECT_NE(client.FailureReason().find("certificate verification failed"), std::string::npos);
}

// Bytes arrive one per call. Until the record is whole, Decrypt reports INCOMPLETE_MESSAGE and
// delivers nothing. The check is skipped at the last byte and once any plain bytes have come out.
TEST_F(VornTlsSessionTest, RecordTrickledByteByByteIsIncompleteUntilItsLastByte) {
    MemoryTlsServer server(certificates().ServerCert(), certificates().ServerKey());
    VornTlsSession client("localhost", true);
    ASSERT_EQ(handshake(client, server), VornTlsStatus::OK);
    const std::string record = server.Send("0123456789");
    char plain[64];
    size_t delivered = 0;
    std::string received;
    for (size_t i = 0; i < record.size(); ++i) {
        const VornTlsStatus status = client.Decrypt(&record[i], 1, plain, sizeof plain, delivered);
        received.append(plain, delivered);
        if (i + 1 < record.size() && received.empty()) {
            ASSERT_EQ(status, VornTlsStatus::INCOMPLETE_MESSAGE) << "at byte " << i;
        }
    }
    EXPECT_EQ(received, "0123456789");
}

// The 40000 bytes go out as three records of 16000, 16000 and 8000 bytes. The first Decrypt fills
// the 700-byte buffer exactly and keeps the rest, which calls with no new input then deliver until
// the status stops being OK.
TEST_F(VornTlsSessionTest, PlainBytesBeyondTheRequestedSizeAreKeptForTheNextCall) {
    MemoryTlsServer server(certificates().ServerCert(), certificates().ServerKey());
    VornTlsSession client("localhost", true);
    ASSERT_EQ(handshake(client, server), VornTlsStatus::OK);
    std::string body;
    for (int i = 0; i < 40000; ++i) {
        body.push_back(static_cast<char>('a' + i % 26));
    }
    std::string records;
    for (size_t at = 0; at < body.size(); at += 16000) {
        records += server.Send(body.substr(at, 16000));
    }
    std::string received;
    char plain[700];
    size_t delivered = 0;
    ASSERT_EQ(client.Decrypt(records.data(), records.size(), plain, sizeof plain, delivered),
              VornTlsStatus::OK);
    received.append(plain, delivered);
    EXPECT_EQ(delivered, sizeof plain);
    while (client.Decrypt(nullptr, 0, plain, sizeof plain, delivered) == VornTlsStatus::OK) {
        received.append(plain, delivered);
    }
    EXPECT_EQ(received, body);
}

// Raw bytes received straight into the session's own space, in pieces that cut records anywhere (and
// mixed with bytes handed to Decrypt), decrypt to the same plain bytes; nothing stays behind.
TEST_F(VornTlsSessionTest, RawBytesPutIntoTheSessionsSpaceDecryptInAnyPieces) {
    // The 300000 bytes make 19 records, 18 of 16384 bytes and one of 5088. The piece sizes cycle
    // through the table, so cuts fall anywhere in a record and some pieces span several records.
    MemoryTlsServer server(certificates().ServerCert(), certificates().ServerKey());
    VornTlsSession client("localhost", true);
    ASSERT_EQ(handshake(client, server), VornTlsStatus::OK);
    std::string body;
    for (int i = 0; i < 300000; ++i) {
        body.push_back(static_cast<char>(i * 7 % 251));
    }
    std::string records;
    for (size_t at = 0; at < body.size(); at += 16384) {
        records += server.Send(body.substr(at, 16384));
    }
    const size_t pieces[] = {1, 5, 16389, 3, 70000, 65536, 20000, 12, 40000};
    std::string received;
    char plain[50000];
    size_t delivered = 0;
    size_t at = 0;
    for (size_t round = 0; at < records.size(); ++round) {
        const size_t piece = std::min(pieces[round % std::size(pieces)], records.size() - at);
        // Every fourth round hands the piece to Decrypt. The others copy it into the session's own
        // space and then call Decrypt with no input.
        if (round % 4 == 3) {
            ASSERT_NE(client.Decrypt(records.data() + at, piece, plain, sizeof plain, delivered),
                      VornTlsStatus::FAILED);
        } else {
            size_t room = 0;
            // The session must offer at least the room asked for; InputAdded then tells it how
            // many of those bytes are valid.
            char* space = client.InputSpace(piece, room);
            ASSERT_GE(room, piece);
            std::memcpy(space, records.data() + at, piece);
            client.InputAdded(piece);
            ASSERT_NE(client.Decrypt(nullptr, 0, plain, sizeof plain, delivered), VornTlsStatus::FAILED);
        }
        at += piece;
        received.append(plain, delivered);
    }
    // Drains the plain bytes still held after the last raw piece, so that PendingPlain must then
    // be 0.
    while (client.Decrypt(nullptr, 0, plain, sizeof plain, delivered) == VornTlsStatus::OK) {
        received.append(plain, delivered);
    }
    EXPECT_TRUE(received == body) << received.size() << " of " << body.size() << " bytes";
    EXPECT_EQ(client.PendingPlain(), 0u);
}

// Encrypt fails before the handshake and for input above StreamSizes().maximumMessage. Exactly
// maximumMessage bytes fit in one call and arrive whole.
TEST_F(VornTlsSessionTest, RefusesToEncryptMoreThanOneRecordOrBeforeTheHandshake) {
    VornTlsSession unstarted("localhost", true);
    std::string records;
    EXPECT_EQ(unstarted.Encrypt("x", 1, records), VornTlsStatus::FAILED);

    MemoryTlsServer server(certificates().ServerCert(), certificates().ServerKey());
    VornTlsSession client("localhost", true);
    ASSERT_EQ(handshake(client, server), VornTlsStatus::OK);
    const uint32_t maximum = client.StreamSizes().maximumMessage;
    const std::string big(maximum + 1, 'x');
    EXPECT_EQ(client.Encrypt(big.data(), big.size(), records), VornTlsStatus::FAILED);
    EXPECT_EQ(client.Encrypt(big.data(), maximum, records), VornTlsStatus::OK);
    EXPECT_EQ(server.Receive(records).size(), maximum);
}

// A close notification from the server makes Decrypt return CLOSED. On the client, Shutdown yields
// a non-empty token to send and ends the established state.
TEST_F(VornTlsSessionTest, ShutdownSendsCloseNotifyAndThePeersCloseIsReported) {
    MemoryTlsServer server(certificates().ServerCert(), certificates().ServerKey());
    VornTlsSession client("localhost", true);
    ASSERT_EQ(handshake(client, server), VornTlsStatus::OK);
    const std::string notify = server.CloseNotify();
    char plain[16];
    size_t delivered = 0;
    EXPECT_EQ(client.Decrypt(notify.data(), notify.size(), plain, sizeof plain, delivered),
              VornTlsStatus::CLOSED);

    MemoryTlsServer second(certificates().ServerCert(), certificates().ServerKey());
    VornTlsSession other("localhost", true);
    ASSERT_EQ(handshake(other, second), VornTlsStatus::OK);
    std::string token;
    EXPECT_EQ(other.Shutdown(token), VornTlsStatus::OK);
    EXPECT_FALSE(token.empty());
    EXPECT_FALSE(other.IsEstablished());
}

// Reads one reply on an established session, so that the tickets the server sent before it are taken in.
std::string readReply(VornTlsSession& client, MemoryTlsServer& server, const std::string& text) {
    const std::string records = server.Send(text);
    char plain[256];
    size_t delivered = 0;
    // The status is not checked; callers compare the returned text instead.
    client.Decrypt(records.data(), records.size(), plain, sizeof plain, delivered);
    return std::string(plain, delivered);
}

// maximumVersion caps the server's protocol version. secondKey is the key under which the second
// session looks for a stored session. forgetFirst calls ForgetResumption on the first session
// before it closes.
struct ResumeCase {
    const char* name;
    int maximumVersion; // 0: TLS 1.3
    const char* secondKey;
    bool forgetFirst;
    bool resumed;
};

class VornTlsResumeTest : public VornTlsSessionTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(VornTlsResumeTest, ASecondConnectionResumesOnlyTheSameServersSession) {
    const ResumeCase& c = GetParam();
    // Both sessions share this context, which is where a resumable session is kept between
    // connections.
    auto context = std::make_shared<VornTlsContext>(true);
    MemoryTlsServer server(certificates().ServerCert(), certificates().ServerKey(), c.maximumVersion);
    {
        VornTlsSession first(context, "localhost", "localhost:443");
        ASSERT_EQ(handshake(first, server), VornTlsStatus::OK) << first.FailureReason();
        EXPECT_FALSE(first.IsResumed());
        ASSERT_EQ(readReply(first, server, "one"), "one");
        if (c.forgetFirst) {
            first.ForgetResumption();
        }
        // Closed as the engine closes its connections: the library keeps no session of a connection
        // that ended without its close notification.
        std::string notify;
        first.Shutdown(notify);
    }
    server.NextConnection();
    VornTlsSession second(context, "localhost", c.secondKey);
    ASSERT_EQ(handshake(second, server), VornTlsStatus::OK) << second.FailureReason();
    EXPECT_EQ(second.IsResumed(), c.resumed);
    // Resumption must look the same from both ends.
    EXPECT_EQ(server.Resumed(), c.resumed);
    EXPECT_EQ(readReply(second, server, "two"), "two");
}

// Resumption needs the same key and no ForgetResumption, and it works under both TLS 1.3 and 1.2.
// Another port, or another host name for the same address, gets a full handshake.
INSTANTIATE_TEST_SUITE_P(
    Sessions, VornTlsResumeTest,
    ::testing::Values(ResumeCase{"Tls13SameServer", 0, "localhost:443", false, true},
                      ResumeCase{"Tls12SameServer", TLS1_2_VERSION, "localhost:443", false, true},
                      ResumeCase{"AnotherPort", 0, "localhost:444", false, false},
                      ResumeCase{"AnotherHostOnTheSameAddress", 0, "127.0.0.1:443", false, false},
                      ResumeCase{"ForgottenAfterAFailure", 0, "localhost:443", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VornTlsSessionTest, AContextThatDoesNotVerifyNeverHandsItsSessionsToOneThatDoes) {
    // A session begun without checks must not let a later, checked connection skip the certificate.
    auto unchecked = std::make_shared<VornTlsContext>(false);
    auto checked = std::make_shared<VornTlsContext>(true);
    MemoryTlsServer server(certificates().SelfSignedCert(), certificates().SelfSignedKey());
    {
        VornTlsSession first(unchecked, "localhost", "localhost:443");
        ASSERT_EQ(handshake(first, server), VornTlsStatus::OK) << first.FailureReason();
        ASSERT_EQ(readReply(first, server, "one"), "one");
        std::string notify;
        first.Shutdown(notify);
    }
    // The checked context must find nothing under the key the unchecked one used, so the second
    // handshake verifies the self-signed certificate and fails.
    EXPECT_EQ(checked->Recall("localhost:443"), nullptr);
    server.NextConnection();
    VornTlsSession second(checked, "localhost", "localhost:443");
    EXPECT_EQ(handshake(second, server), VornTlsStatus::FAILED);
    EXPECT_NE(second.FailureReason().find("self-signed"), std::string::npos) << second.FailureReason();
}

} // namespace
