// The authentication handlers on their own: exact header lines for known inputs, the rounds after
// which each scheme gives up, and how challenge lines are classified.
#include "protocols/VornAuth.h"
#include "base/VornUrl.h"
#include "protocols/VornAuthBasic.h"
#include "protocols/VornAuthDigest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The digits of RFC 2617's example cnonce "0a4f113b", then counting on.
VornAuth::RandomSource rfcCnonce() {
    auto values = std::make_shared<std::vector<uint32_t>>(std::vector<uint32_t>{0, 10, 4, 15, 1, 1, 3, 11});
    auto next = std::make_shared<size_t>(0);
    return [values, next] {
        const size_t at = (*next)++;
        return at < values->size() ? (*values)[at] : static_cast<uint32_t>(at);
    };
}

const std::string NONCE = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
const std::string RFC_CHALLENGE =
    "WWW-Authenticate: Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
    "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";

std::unique_ptr<VornAuthDigest> rfcHandler(const std::string& challenge, VornAuthKind kind = AUTH_KIND_SERVER,
                                           const std::string& url = "http://host.com/dir/index.html") {
    auto handler =
        std::make_unique<VornAuthDigest>(challenge, VornUrl(url), "GET", kind, "Mufasa", "Circle Of Life");
    handler->SetRandomSource(rfcCnonce());
    return handler;
}

std::string build(VornAuth& handler, int32_t round, const std::string& challenge) {
    std::string line;
    EXPECT_TRUE(handler.BuildHeader(round, challenge, line)) << challenge;
    return line;
}

} // namespace

TEST(VornAuthBasic, SendsTheCredentialsOnceAndGivesUpFromRoundOne) {
    VornAuthBasic server("WWW-Authenticate: Basic realm=\"files\"", "http://h/f", AUTH_KIND_SERVER, "Aladdin",
                         "open sesame");
    std::string line;
    ASSERT_TRUE(server.BuildHeader(0, "", line));
    EXPECT_EQ(line, "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(server.Realm(), "files");
    for (int32_t round : {1, 2, 7}) {
        std::string refused = "unchanged";
        EXPECT_FALSE(server.BuildHeader(round, "WWW-Authenticate: Basic realm=\"files\"", refused)) << round;
        EXPECT_EQ(refused, "unchanged");
    }
    VornAuthBasic proxy("", "http://h/f", AUTH_KIND_PROXY, "u", "p");
    ASSERT_TRUE(proxy.BuildHeader(0, "", line));
    EXPECT_EQ(line, "Proxy-Authorization: Basic dTpw");
    EXPECT_FALSE(proxy.BuildHeader(1, "", line));
}

TEST(VornAuthScheme, ChallengeLinesAreClassifiedByTheirSchemeWord) {
    struct Case {
        const char* line;
        VornAuthType type;
    };
    const Case cases[] = {
        {"WWW-Authenticate: Basic realm=\"x\"", AUTH_TYPE_BASIC},
        {"WWW-Authenticate:   digest nonce=\"n\"", AUTH_TYPE_DIGEST},
        {"Proxy-Authenticate: NTLM", AUTH_TYPE_NTLM},
        {"WWW-Authenticate: NTLM TlRMTVNTUAACAAAA", AUTH_TYPE_NTLM},
        {"WWW-Authenticate: Negotiate", AUTH_TYPE_UNSUPPORTED},
        {"WWW-Authenticate: Negotiate abc==", AUTH_TYPE_UNSUPPORTED},
        // Several schemes offered on one line: the lowest supported one.
        {"WWW-Authenticate: Negotiate, NTLM", AUTH_TYPE_NTLM},
        {"WWW-Authenticate: Negotiate, Basic realm=\"a, b\", NTLM", AUTH_TYPE_BASIC},
        // A parameter value that looks like a scheme is no scheme.
        {"WWW-Authenticate: Bearer realm=\"NTLM\", error=Basic", AUTH_TYPE_UNSUPPORTED},
        {"WWW-Authenticate:", AUTH_TYPE_UNSUPPORTED},
        {"no colon", AUTH_TYPE_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vornAuthSchemeOf(c.line), c.type) << c.line;
    }
    EXPECT_EQ(vornAuthTypeName(AUTH_TYPE_DIGEST), "AUTH_TYPE_DIGEST");
    EXPECT_EQ(vornAuthTypeName(VornAuthType{9}), "Unkown");
    EXPECT_EQ(vornAuthRealmOf("WWW-Authenticate: Digest nonce=\"n\", REALM=\"Big Files\""), "Big Files");
    EXPECT_EQ(vornAuthRealmOf("WWW-Authenticate: Digest nonce=\"n\""), "");
}

TEST(VornAuthDigest, AnswersRfc2617sExampleAndCountsOnWithoutAChallenge) {
    auto handler = rfcHandler(RFC_CHALLENGE);
    EXPECT_EQ(build(*handler, 0, RFC_CHALLENGE),
              "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
              "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", "
              "qop=\"auth\", nc=00000001, cnonce=\"0a4f113b\"");
    // Another connection without a challenge of its own: the same nonce, the next count.
    const std::string second = build(*handler, 0, "");
    EXPECT_NE(second.find("nc=00000002"), std::string::npos) << second;
    EXPECT_NE(second.find("response=\"15b6bb427e3fecd23a43cb702ce447d5\""), std::string::npos);
    // The first connection hands in its kept challenge line again after a reset: no reset of the count.
    EXPECT_NE(build(*handler, 0, RFC_CHALLENGE).find("nc=00000003"), std::string::npos);
    EXPECT_EQ(handler->NonceCount(), 4u);
}

TEST(VornAuthDigest, ChallengeVariantsGiveTheirOwnLines) {
    struct Case {
        const char* name;
        std::string challenge;
        std::string expected;
    };
    const std::string base = "WWW-Authenticate: Digest realm=\"testrealm@host.com\", nonce=\"" + NONCE + "\"";
    const Case cases[] = {
        {"no qop: neither qop, nc nor cnonce", base,
         "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"" + NONCE +
             "\", uri=\"/dir/index.html\", response=\"670fd8c2df070c60b045671b8b24ff02\""},
        {"MD5-sess: algorithm as given, unquoted", base + ", qop=auth, algorithm=MD5-sess",
         "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"" + NONCE +
             "\", uri=\"/dir/index.html\", algorithm=MD5-sess, "
             "response=\"8e3825c57e897f5a0dec6c2d4e5059d0\", "
             "qop=\"auth\", nc=00000001, cnonce=\"0a4f113b\""},
        {"MD5 named: same response as unnamed", base + ", algorithm=\"md5\", qop=\"auth\"",
         "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"" + NONCE +
             "\", uri=\"/dir/index.html\", algorithm=md5, response=\"6629fae49393a05397450978507c4ef1\", "
             "qop=\"auth\", nc=00000001, cnonce=\"0a4f113b\""},
    };
    for (const Case& c : cases) {
        auto handler = rfcHandler(c.challenge);
        EXPECT_EQ(build(*handler, 0, c.challenge), c.expected) << c.name;
    }
}

TEST(VornAuthDigest, RefusesWhatItCannotAnswer) {
    const std::string base = "WWW-Authenticate: Digest realm=\"r\"";
    const std::string cases[] = {
        base + ", nonce=\"n\", qop=\"auth-int\"",
        base + ", nonce=\"n\", algorithm=SHA-256",
        base + ", qop=\"auth\"",
        base + ", nonce=\"\"",
        base + ", nonce=\"n\r\nX-Injected: 1\"",
    };
    for (const std::string& challenge : cases) {
        auto handler = rfcHandler(challenge);
        std::string line = "unchanged";
        EXPECT_FALSE(handler->BuildHeader(0, challenge, line)) << challenge;
        EXPECT_EQ(line, "unchanged");
        // Handed in again by another connection, it is still refused.
        EXPECT_FALSE(handler->BuildHeader(0, challenge, line)) << challenge;
    }
    // A user name that cannot stand between quotes is never put on the wire.
    VornAuthDigest quote(RFC_CHALLENGE, VornUrl("http://h/f"), "GET", AUTH_KIND_SERVER, "a\"b", "p");
    std::string line;
    EXPECT_FALSE(quote.BuildHeader(0, RFC_CHALLENGE, line));
}

TEST(VornAuthDigest, ASecondChallengeEndsUnlessItIsStale) {
    auto handler = rfcHandler(RFC_CHALLENGE);
    build(*handler, 0, RFC_CHALLENGE);
    // Refused password: the server repeats its challenge (or sends a new nonce without stale).
    std::string line;
    EXPECT_FALSE(handler->BuildHeader(1, RFC_CHALLENGE, line));
    const std::string fresh =
        "WWW-Authenticate: Digest realm=\"testrealm@host.com\", nonce=\"other\", qop=auth";
    EXPECT_FALSE(handler->BuildHeader(1, fresh, line));

    // stale=true: a fresh cnonce and nc=00000001 under the new nonce.
    const std::string stale = fresh + ", stale=TRUE";
    line = build(*handler, 1, stale);
    EXPECT_NE(line.find("nonce=\"other\""), std::string::npos) << line;
    EXPECT_NE(line.find("nc=00000001"), std::string::npos) << line;
    EXPECT_EQ(handler->Cnonce(), "89abcdef");
    // The same stale challenge again: no fresh nonce came, so this would repeat for ever.
    EXPECT_FALSE(handler->BuildHeader(1, stale, line));
    // Nor in another line that names the same nonce.
    EXPECT_FALSE(handler->BuildHeader(2, stale + ", opaque=\"5ccc\"", line));
    // A new nonce called stale after every answer: three in a row are answered, the fourth is not.
    auto staleWith = [&](const std::string& nonce) {
        return "WWW-Authenticate: Digest realm=\"testrealm@host.com\", nonce=\"" + nonce +
               "\", qop=auth, stale=true";
    };
    line = build(*handler, 2, staleWith("second"));
    EXPECT_NE(line.find("nonce=\"second\""), std::string::npos) << line;
    line = build(*handler, 3, staleWith("third"));
    EXPECT_NE(line.find("nonce=\"third\""), std::string::npos) << line;
    EXPECT_FALSE(handler->BuildHeader(4, staleWith("fourth"), line));
}

TEST(VornAuthDigest, SignsTheRequestBeingSent) {
    auto handler = rfcHandler(RFC_CHALLENGE);
    build(*handler, 0, RFC_CHALLENGE);
    // After a redirect (or for the next playlist piece) the request target is another one.
    handler->SetRequest("GET", "/moved/here.bin?x=1");
    const std::string line = build(*handler, 0, "");
    EXPECT_NE(line.find("uri=\"/moved/here.bin?x=1\""), std::string::npos) << line;
    EXPECT_NE(line.find("response=\"c04ab1f3300cafd5b702c73a330c8fb3\""), std::string::npos) << line;
}

TEST(VornAuthDigest, ProxyHandlerOfAnHttpsDownloadSignsTheConnect) {
    const std::string challenge =
        "Proxy-Authenticate: Digest realm=\"testrealm@host.com\", nonce=\"" + NONCE + "\", qop=\"auth\"";
    auto handler = rfcHandler(challenge, AUTH_KIND_PROXY, "https://files.example/dir/f.bin");
    EXPECT_EQ(handler->Method(), "CONNECT");
    EXPECT_EQ(handler->Uri(), "files.example:443");
    const std::string line = build(*handler, 0, challenge);
    EXPECT_EQ(line.rfind("Proxy-Authorization: Digest username=\"Mufasa\"", 0), 0u) << line;
    EXPECT_NE(line.find("uri=\"files.example:443\""), std::string::npos);
    EXPECT_NE(line.find("response=\"2abd6573a355a0fbbad47e219e032887\""), std::string::npos) << line;
}
