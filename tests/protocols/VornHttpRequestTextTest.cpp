/*
 * Checks the request text helpers against exact expected text: VornComposeHttpRequest turns a
 * VornHttpRequestParts into a request, VornComposeProxyConnect builds a CONNECT request for a
 * proxy tunnel, and VornParseStatusLine splits a reply's status line into version and code. Every
 * variant case starts from plainGet and changes only a few fields. Its expected text therefore
 * differs from the plain request only where those fields act. For a pair stream, the range goes
 * into the target's own range query parameter when there is one, and into a Range line otherwise.
 */
#include "protocols/VornHttpRequestText.h"

#include <gtest/gtest.h>

namespace {

// The plain GET every request test starts from; each variant changes only some of these fields.
VornHttpRequestParts plainGet() {
    VornHttpRequestParts parts;
    parts.method = "GET";
    parts.target = "/d/f.bin?x=1";
    parts.hostWithPort = "h";
    // The user agent is sent as given, spaces included.
    parts.userAgent = "UA / 1";
    parts.headerLines = {"Accept: */*", "Accept-Encoding: identity"};
    // A range of "0-" is sent as "Range: bytes=0-".
    parts.range = "0-";
    return parts;
}

TEST(VornHttpRequestText, ComposesTheLinesInTheirFixedOrder) {
    // Fixed order: request line, Host, User-Agent, the header lines in their given order, Range,
    // then the empty line.
    EXPECT_EQ(VornComposeHttpRequest(plainGet()), "GET /d/f.bin?x=1 HTTP/1.1\r\n"
                                                  "Host: h\r\n"
                                                  "User-Agent: UA / 1\r\n"
                                                  "Accept: */*\r\n"
                                                  "Accept-Encoding: identity\r\n"
                                                  "Range: bytes=0-\r\n"
                                                  "\r\n");
}

TEST(VornHttpRequestText, VariantsPlaceEachOptionalLineWhereItBelongs) {
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to this plain function pointer.
        void (*change)(VornHttpRequestParts&);
        const char* expected;
    };
    const Case cases[] = {
        {"no range", [](VornHttpRequestParts& p) { p.range.clear(); },
         "GET /d/f.bin?x=1 HTTP/1.1\r\nHost: h\r\nUser-Agent: UA / 1\r\nAccept: */*\r\n"
         "Accept-Encoding: identity\r\n\r\n"},
        {"a pair stream whose URL carries a range parameter gets its range there",
         [](VornHttpRequestParts& p) {
             p.pairStream = true;
             // Only the value of the range parameter is replaced; the parameters around it stay in
             // place, and no Range line is sent.
             p.target = "/videoplayback?itag=247&range=0-65535&rn=3";
             p.range = "100-199";
             p.headerLines.clear();
         },
         "GET /videoplayback?itag=247&range=100-199&rn=3 HTTP/1.1\r\nHost: h\r\nUser-Agent: UA / 1\r\n\r\n"},
        {"the range parameter may come first and last",
         [](VornHttpRequestParts& p) {
             p.pairStream = true;
             // The parameter right after '?' that runs to the end of the target is also found.
             p.target = "/v?range=0-1";
             p.range = "5-";
             p.headerLines.clear();
         },
         "GET /v?range=5- HTTP/1.1\r\nHost: h\r\nUser-Agent: UA / 1\r\n\r\n"},
        {"a pair stream of a plain server (no range parameter) sends a Range line",
         [](VornHttpRequestParts& p) {
             p.pairStream = true;
             // "arrange" and "xrange" only end in "range"; a parameter counts only when its whole
             // name is range.
             p.target = "/media/clip.webm?arrange=1&xrange=2";
             p.range = "100-199";
             p.headerLines.clear();
         },
         "GET /media/clip.webm?arrange=1&xrange=2 HTTP/1.1\r\nHost: h\r\nUser-Agent: UA / 1\r\n"
         "Range: bytes=100-199\r\n\r\n"},
        {"a range parameter in the path is no parameter",
         [](VornHttpRequestParts& p) {
             p.pairStream = true;
             // This "&range=" comes before any '?', so it is part of the path and is left alone.
             p.target = "/a&range=1/b.webm";
             p.range = "0-";
             p.headerLines.clear();
         },
         "GET /a&range=1/b.webm HTTP/1.1\r\nHost: h\r\nUser-Agent: UA / 1\r\nRange: bytes=0-\r\n\r\n"},
        {"without a range to ask for, a middle range parameter goes",
         [](VornHttpRequestParts& p) {
             p.pairStream = true;
             // With no range to ask for, the parameter is dropped together with one '&', so
             // "a=1&b=2" stays well formed.
             p.target = "/v?a=1&range=0-9&b=2";
             p.range.clear();
             p.headerLines.clear();
         },
         "GET /v?a=1&b=2 HTTP/1.1\r\nHost: h\r\nUser-Agent: UA / 1\r\n\r\n"},
        {"without a range to ask for, a first range parameter goes",
         [](VornHttpRequestParts& p) {
             p.pairStream = true;
             p.target = "/v?range=0-9&b=2";
             p.range.clear();
             p.headerLines.clear();
         },
         "GET /v?b=2 HTTP/1.1\r\nHost: h\r\nUser-Agent: UA / 1\r\n\r\n"},
        {"without a range to ask for, a lone range parameter goes with its '?'",
         [](VornHttpRequestParts& p) {
             p.pairStream = true;
             // Here nothing would follow the '?', so it goes too.
             p.target = "/v?range=0-9";
             p.range.clear();
             p.headerLines.clear();
         },
         "GET /v HTTP/1.1\r\nHost: h\r\nUser-Agent: UA / 1\r\n\r\n"},
        {"an ordinary download never touches a range parameter of its URL",
         [](VornHttpRequestParts& p) {
             // pairStream stays false, so the target is untouched and the range goes into a Range
             // line.
             p.target = "/v?range=0-9";
             p.headerLines.clear();
         },
         "GET /v?range=0-9 HTTP/1.1\r\nHost: h\r\nUser-Agent: UA / 1\r\nRange: bytes=0-\r\n\r\n"},
        {"through a proxy the full URL's range parameter is the one",
         [](VornHttpRequestParts& p) {
             p.pairStream = true;
             // The parameter is still found in an absolute URL, as used through a proxy.
             p.target = "http://h/v?range=0-9";
             p.range = "10-19";
             p.headerLines.clear();
         },
         "GET http://h/v?range=10-19 HTTP/1.1\r\nHost: h\r\nUser-Agent: UA / 1\r\n\r\n"},
        {"proxy and server lines, then Proxy-Connection, then the body",
         [](VornHttpRequestParts& p) {
             // Proxy authorization comes before server authorization. Proxy-Connection is sent
             // only with viaHttpProxy, and the body follows the empty line unchanged.
             p.method = "POST";
             p.target = "http://h:8080/d/f.bin?x=1";
             p.hostWithPort = "h:8080";
             p.headerLines.clear();
             p.proxyAuthLine = "Proxy-Authorization: Basic cDpx";
             p.serverAuthLine = "Authorization: Basic dTp2";
             p.viaHttpProxy = true;
             p.body = "a=1&b=2";
         },
         "POST http://h:8080/d/f.bin?x=1 HTTP/1.1\r\nHost: h:8080\r\nUser-Agent: UA / 1\r\n"
         "Range: bytes=0-\r\nProxy-Authorization: Basic cDpx\r\nAuthorization: Basic dTp2\r\n"
         "Proxy-Connection: keep-alive\r\n\r\na=1&b=2"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh plain request, so no change carries over into the next
        // case.
        VornHttpRequestParts parts = plainGet();
        c.change(parts);
        EXPECT_EQ(VornComposeHttpRequest(parts), c.expected) << c.name;
    }
}

TEST(VornHttpRequestText, ConnectAlwaysShowsThePortAndCarriesNoOtherHeaders) {
    // An empty authorization line adds no line at all, and Host repeats the target with its port.
    EXPECT_EQ(
        VornComposeProxyConnect("h:443", "UA", ""),
        "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\nUser-Agent: UA\r\nProxy-Connection: keep-alive\r\n\r\n");
    EXPECT_EQ(VornComposeProxyConnect("h:443", "UA", "Proxy-Authorization: Basic eA=="),
              "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\nUser-Agent: UA\r\nProxy-Authorization: Basic eA==\r\n"
              "Proxy-Connection: keep-alive\r\n\r\n");
}

TEST(VornHttpRequestText, StatusLineGivesVersionAndCodeOrRefusesMalformedOnes) {
    struct Case {
        const char* line;
        bool ok;
        const char* version;
        int32_t code;
    };
    // The code is read from its leading digits, so "20x" gives 20, and runs of spaces count as one
    // separator. A code that is missing, placed after the text, negative, or overflowing int32_t
    // is refused.
    const Case cases[] = {
        {"HTTP/1.1 200 OK", true, "HTTP/1.1", 200},
        {"HTTP/1.0 206 Partial Content", true, "HTTP/1.0", 206},
        {"HTTP/1.1 404", true, "HTTP/1.1", 404},
        {"HTTP/1.1   301   Moved", true, "HTTP/1.1", 301},
        {"HTTP/1.1 20x Weird", true, "HTTP/1.1", 20},
        {"HTTP/1.1 OK 200", false, "", 0},
        {"HTTP/1.1", false, "", 0},
        {"", false, "", 0},
        {"HTTP/1.1 99999999999999999999 Big", false, "", 0},
        {"HTTP/1.1 -200 Negative", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string version;
        int32_t code = 0;
        // ASSERT because version and code are only checked for lines that parse.
        ASSERT_EQ(VornParseStatusLine(c.line, version, code), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(version, c.version) << c.line;
            EXPECT_EQ(code, c.code) << c.line;
        }
    }
}

} // namespace
