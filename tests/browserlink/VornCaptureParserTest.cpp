/*
 * Tests how VornCaptureParser turns the browser link's line-based capture text into a
 * VornDownloadRecord. Lines of the form "n:value" fill fields, any other line is appended as a
 * request header after the default ones, and a marker line starts the POST body. Every message
 * begins with the User-Agent line that the link puts in front, held in AGENT. Parse returns no
 * record at all when a header value holds a control byte, when the method is not a token, or when
 * a URL has an unusable scheme or host. ParseCapture also returns the hand-over ticket taken from
 * Brellin-Report lines, and VornCaptureDefaults::FromSettings reads the stored settings at the
 * moment it is called.
 */
#include "browserlink/VornCaptureParser.h"

#include "storage/VornSettings.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// This line has no blank after its colon; the parser takes everything after the colon as the
// agent, untrimmed.
const std::string AGENT = "User-Agent:Mozilla/5.0 (X11; Linux x86_64) Firefox/128.0\r\n";
// The first value becomes connections and the second bandwidthLimit, as
// AFullMessageFillsEveryField checks.
const VornCaptureDefaults DEFAULTS{16, 2048};

// The link's agent line is prefixed here, so every case below reads like a real capture.
std::optional<VornDownloadRecord> parse(const std::string& extension) {
    return VornCaptureParser::Parse(AGENT + extension, DEFAULTS);
}

// requestHeaders always starts with DefaultHeaders(), so skipping that many entries leaves only
// the lines the capture added.
std::vector<std::string> extraHeaders(const VornDownloadRecord& record) {
    const auto& defaults = VornDownloadRecord::DefaultHeaders();
    return std::vector<std::string>(record.requestHeaders.begin() + static_cast<long>(defaults.size()),
                                    record.requestHeaders.end());
}

size_t contentLengthLines(const VornDownloadRecord& record) {
    return static_cast<size_t>(std::count_if(
        record.requestHeaders.begin(), record.requestHeaders.end(), [](const std::string& line) {
            // rfind(prefix, 0) == 0 is a prefix test; only these two spellings are counted.
            return line.rfind("Content-Length", 0) == 0 || line.rfind("content-length", 0) == 0;
        }));
}

TEST(CaptureParserTest, AFullMessageFillsEveryField) {
    // The numbered lines map to fields as the asserts show: 1 method, 2 URL, 3 second URL, 4 page
    // title, 5 page URL, 6 link type, 7 size, 8 mime type, 9 link title.
    const auto record =
        parse("1:GET\r\n2:https://files.example/dl/movie.mp4?t=1\r\n3:https://files.example/a.webm\r\n"
              "4:A page\r\n5:https://www.example/watch\r\n6:media\r\n7:123456\r\n8:video/mp4\r\n"
              "9:The clip\r\nReferer: https://www.example/watch\r\nCookie: a=b\r\n");
    ASSERT_TRUE(record);
    // Parsed records are not stored yet, so they carry id -1.
    EXPECT_EQ(record->id, -1);
    EXPECT_EQ(record->method, "GET");
    EXPECT_EQ(record->url.FullUrl(), "https://files.example/dl/movie.mp4?t=1");
    EXPECT_EQ(record->secondUrl.FullUrl(), "https://files.example/a.webm");
    EXPECT_EQ(record->userAgent, "Mozilla/5.0 (X11; Linux x86_64) Firefox/128.0");
    EXPECT_EQ(record->pageTitle, "A page");
    EXPECT_EQ(record->pageUrl, "https://www.example/watch");
    EXPECT_EQ(record->linkType, "media");
    EXPECT_EQ(record->fileSize, 123456);
    EXPECT_EQ(record->mimeType, "video/mp4");
    EXPECT_EQ(record->linkTitle, "The clip");
    // The Referer value also fills referrer, yet the line stays in the headers list checked just
    // below.
    EXPECT_EQ(record->referrer, "https://www.example/watch");
    EXPECT_EQ(extraHeaders(*record),
              (std::vector<std::string>{"Referer: https://www.example/watch", "Cookie: a=b"}));
    // Connections and bandwidth come only from the defaults passed in, never from the message.
    EXPECT_EQ(record->connections, 16);
    EXPECT_EQ(record->bandwidthLimit, 2048);
}

TEST(CaptureParserTest, OnlyTheServerLineGivesARecordWithoutUrlAndWithDefaults) {
    const auto record = VornCaptureParser::Parse(AGENT, DEFAULTS);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->url.GivenText().empty());
    EXPECT_FALSE(record->HasSecondUrl());
    EXPECT_EQ(record->method, "GET");
    EXPECT_EQ(record->linkType, "normal");
    // With no extra lines, the header list is exactly the defaults, with no trailing additions.
    EXPECT_EQ(record->requestHeaders, VornDownloadRecord::DefaultHeaders());
    EXPECT_TRUE(record->postData.empty());
}

struct FieldCase {
    const char* name;
    std::string message;
    // field turns one record value into a string, so a single table can check fields of different
    // types.
    std::function<std::string(const VornDownloadRecord&)> field;
    std::string expected;
};

class CaptureFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(CaptureFieldTest, Reads) {
    const auto record = parse(GetParam().message);
    ASSERT_TRUE(record);
    EXPECT_EQ(GetParam().field(*record), GetParam().expected);
}

// A size that fails to parse shows up as "0" here.
std::string sizeOf(const VornDownloadRecord& r) {
    return std::to_string(r.fileSize);
}
std::string methodOf(const VornDownloadRecord& r) {
    return r.method;
}
std::string urlOf(const VornDownloadRecord& r) {
    return r.url.GivenText();
}
std::string referrerOf(const VornDownloadRecord& r) {
    return r.referrer;
}
std::string agentOf(const VornDownloadRecord& r) {
    return r.userAgent;
}
std::string titleOf(const VornDownloadRecord& r) {
    return r.pageTitle;
}
// Each line ends in "|", so an empty list gives "" and the order of lines is visible.
std::string headersOf(const VornDownloadRecord& r) {
    std::string joined;
    for (const std::string& line : extraHeaders(r))
        joined += line + "|";
    return joined;
}

// The table shows these rules: the size must be a non-negative decimal, otherwise it becomes 0. A
// final line without CRLF is dropped. A later numbered line overrides an earlier one, and an empty
// one clears it. Only the exact "Referer: " spelling fills referrer, though other spellings stay
// as headers. The extension's own agent line replaces the link's and keeps its blanks. Methods are
// taken exactly as written. Blank header lines are dropped, while tabs and UTF-8 bytes inside a
// value are kept.
INSTANTIATE_TEST_SUITE_P(
    Lines, CaptureFieldTest,
    ::testing::Values(
        FieldCase{"SizeNotDecimal", "7:12ab\r\n", sizeOf, "0"},
        FieldCase{"SizeNegative", "7:-5\r\n", sizeOf, "0"}, FieldCase{"SizeEmpty", "7:\r\n", sizeOf, "0"},
        FieldCase{"SizeLarge", "7:10995116277760\r\n", sizeOf, "10995116277760"},
        FieldCase{"LastLineWithoutLineEndIgnored", "2:http://h/a.zip\r\n4:unfinished", titleOf, ""},
        FieldCase{"LaterLineWins", "2:http://h/a.zip\r\n2:http://h/b.zip\r\n", urlOf, "http://h/b.zip"},
        FieldCase{"EmptyUrlLineClearsIt", "2:http://h/a.zip\r\n2:\r\n", urlOf, ""},
        FieldCase{"LowerCaseRefererIsOnlyAHeader", "referer: http://p/\r\n", referrerOf, ""},
        FieldCase{"LowerCaseRefererStaysAHeader", "referer: http://p/\r\n", headersOf, "referer: http://p/|"},
        FieldCase{"RefererWithoutBlankIsOnlyAHeader", "Referer:http://p/\r\n", referrerOf, ""},
        FieldCase{"AgentOfTheExtensionLineWinsAndIsNotTrimmed", "User-Agent: Other \r\n", agentOf, " Other "},
        FieldCase{"UnknownLinesBecomeHeaders", "X-Token: 1\r\nCookie: c=d; e=f\r\n", headersOf,
                  "X-Token: 1|Cookie: c=d; e=f|"},
        FieldCase{"LowerCaseMethodIsTaken", "1:post\r\n", methodOf, "post"},
        FieldCase{"TokenMethodIsTaken", "1:M-SEARCH\r\n", methodOf, "M-SEARCH"},
        FieldCase{"EmptyHeaderLinesDropped", "Cookie: a\r\n\r\n   \r\nX-B: 2\r\n", headersOf,
                  "Cookie: a|X-B: 2|"},
        FieldCase{"TabsAndUtf8InAValueAreKept", "Cookie: a=b;\tc=d\r\nX-Name: caf\xC3\xA9\r\n", headersOf,
                  "Cookie: a=b;\tc=d|X-Name: caf\xC3\xA9|"}),
    [](const auto& info) { return std::string(info.param.name); });

// A capture that could split or bend the request it becomes (a line break or another control byte in a
// header value, a method that is not an HTTP token) is refused whole: nothing of it is ever sent.
struct RefusedCase {
    const char* name;
    std::string message;
};

class CaptureRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// The quick HoldsDownloadUrl check must refuse the same text, so it and the full parse agree on
// lines that could split the request.
TEST_P(CaptureRefusedTest, RefusesTheWholeCapture) {
    EXPECT_FALSE(parse(GetParam().message).has_value());
    EXPECT_FALSE(VornCaptureParser::HoldsDownloadUrl(AGENT + GetParam().message));
}

// The NUL case builds its string with an explicit length of 31 because construction from the bare
// literal would stop at the embedded zero byte; the method cases show that a tab, a blank or a
// separator is refused just as a line break is.
INSTANTIATE_TEST_SUITE_P(
    Injections, CaptureRefusedTest,
    ::testing::Values(RefusedCase{"LoneLineFeedInACookie", "2:http://h/a.zip\r\nCookie: a\nInjected: 1\r\n"},
                      RefusedCase{"LoneCarriageReturnInTheReferer",
                                  "2:http://h/a.zip\r\nReferer: http://p/\rInjected: 1\r\n"},
                      RefusedCase{"LineFeedInTheUserAgent",
                                  "2:http://h/a.zip\r\nUser-Agent: Other\nInjected: 1\r\n"},
                      RefusedCase{"ControlByteInAHeader", "2:http://h/a.zip\r\nX-Token: a\x01z\r\n"},
                      RefusedCase{"DeleteByteInAHeader", "2:http://h/a.zip\r\nCookie: a\x7f\r\n"},
                      RefusedCase{"NulInAHeader", std::string("2:http://h/a.zip\r\nCookie: a\0z\r\n", 31)},
                      RefusedCase{"LineFeedInTheMethod", "1:GET\nX: y\r\n2:http://h/a.zip\r\n"},
                      RefusedCase{"TabInTheMethod", "1:GE\tT\r\n2:http://h/a.zip\r\n"},
                      RefusedCase{"BlankInTheMethod", "1:GET /x\r\n2:http://h/a.zip\r\n"},
                      RefusedCase{"SeparatorInTheMethod", "1:GE(T)\r\n2:http://h/a.zip\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct UrlCase {
    const char* name;
    std::string message;
    bool kept;
};

class CaptureUrlTest : public ::testing::TestWithParam<UrlCase> {};

// kept is true when Parse still returns a record.
TEST_P(CaptureUrlTest, DropsMessagesWithUnusableUrls) {
    EXPECT_EQ(parse(GetParam().message).has_value(), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, CaptureUrlTest,
    ::testing::Values(
        UrlCase{"Http", "2:http://host/f\r\n", true}, UrlCase{"Ftp", "2:ftp://host/f\r\n", true},
        UrlCase{"NoScheme", "2:host/f.zip\r\n", true},
        UrlCase{"OtherScheme", "2:ws://host/socket\r\n", false}, UrlCase{"NoHost", "2:http://\r\n", false},
        UrlCase{"EmptyIPv6Host", "2:http://[::1/x\r\n", false},
        UrlCase{"BadAudioUrl", "2:http://host/v.webm\r\n3:blob://x/y\r\n", false},
        UrlCase{"GoodAudioUrl", "2:http://host/v.webm\r\n3:http://host/a.webm\r\n", true},
        UrlCase{"BadUrlAfterTheMarkerIsBody", "2:http://h/f\r\n__0VornPostData9__:2:ws://x/\r\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureParserTest, PostWithABodyAddsOneContentLengthOfItsBytes) {
    // The body holds a two-byte UTF-8 character and a CRLF, so Content-Length must count bytes and
    // the body must survive unsplit.
    const std::string body = "name=caf\xC3\xA9&x=1\r\nline two";
    const auto record = parse("1:POST\r\n2:http://h/upload\r\n__0VornPostData9__:" + body);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->postData, body);
    EXPECT_EQ(record->method, "POST");
    EXPECT_EQ(extraHeaders(*record),
              (std::vector<std::string>{"Content-Length: " + std::to_string(body.size())}));
}

TEST(CaptureParserTest, PostWithoutABodyAddsNoLength) {
    const auto record = parse("1:POST\r\n2:http://h/upload\r\n");
    ASSERT_TRUE(record);
    // POST with no marker adds no Content-Length line at all, not even one of zero.
    EXPECT_EQ(contentLengthLines(*record), 0u);
}

TEST(CaptureParserTest, LowerCasePostAddsNoLength) {
    const auto record = parse("1:post\r\n__0VornPostData9__:abc");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->postData, "abc");
    // The body is still captured for a lowercase post, but a length is only added for the exact
    // spelling POST.
    EXPECT_EQ(contentLengthLines(*record), 0u);
}

TEST(CaptureParserTest, RepeatedPostAndTheBrowsersOwnLengthLeaveOneLength) {
    const auto record =
        parse("Content-Length: 999\r\n1:POST\r\n1:POST\r\ncontent-length: 7\r\n__0VornPostData9__:abcd");
    ASSERT_TRUE(record);
    EXPECT_EQ(extraHeaders(*record), (std::vector<std::string>{"Content-Length: 4"}));
}

TEST(CaptureParserTest, TheMarkerIsFoundInAnyCaseAndCutsTheLines) {
    // The marker is found in any letter case, and everything after it, including CRLF and numbered
    // lines, is body, so the second 4: is not read as a title.
    const auto record = parse("2:http://h/f\r\n4:title\r\n__0vornPOSTdata9__:a=1\r\n4:not a title\r\n");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->postData, "a=1\r\n4:not a title\r\n");
    EXPECT_EQ(record->pageTitle, "title");
}

TEST(CaptureParserTest, TheMarkerWithABlankBeforeItsColonIsCutWhole) {
    // A blank before the marker's colon still counts, and the marker is removed whole, leaving no
    // stray header.
    const auto record = parse("2:http://h/f\r\n__0VornPostData9__ :body");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->postData, "body");
    EXPECT_TRUE(extraHeaders(*record).empty());
}

} // namespace

namespace {

TEST(CaptureParserSettingsTest, EachNewRecordTakesTheSettingsOfItsMoment) {
    // TempHome gives the settings store a fresh home, so this test neither reads nor leaves
    // settings behind.
    TempHome home;
    ASSERT_TRUE(VornSettings::SetMaxConnections(4));
    ASSERT_TRUE(VornSettings::SetBandWidthLimit(64));
    const auto first =
        VornCaptureParser::Parse(AGENT + "2:http://h/a.zip\r\n", VornCaptureDefaults::FromSettings());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->connections, 4);
    EXPECT_EQ(first->bandwidthLimit, 64);
    ASSERT_TRUE(VornSettings::SetMaxConnections(32));
    const auto second =
        VornCaptureParser::Parse(AGENT + "2:http://h/b.zip\r\n", VornCaptureDefaults::FromSettings());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->connections, 32);
    // The first record keeps 4 after the setting changes, because each record holds its own value.
    EXPECT_EQ(first->connections, 4);
}

// The link's report line carries the ticket of a browser download that waits; it is never a header.
TEST(CaptureParserTest, TheReportLineGivesTheTicketAndNoHeader) {
    struct Case {
        std::string lines;
        uint64_t ticket;
    };
    // The largest uint64 is taken as a ticket; a number that overflows it, a non-number and a
    // report line inside the body all give 0.
    const Case cases[] = {
        {"Brellin-Report: 17\r\n2:http://h/a.zip\r\n", 17},
        {"2:http://h/a.zip\r\nBrellin-Report: 18446744073709551615\r\n", 18446744073709551615ull},
        {"2:http://h/a.zip\r\n", 0},
        {"Brellin-Report: 99999999999999999999\r\n2:http://h/a.zip\r\n", 0},
        {"Brellin-Report: x\r\n2:http://h/a.zip\r\n", 0},
        // Inside the body it is body.
        {"1:POST\r\n2:http://h/a.zip\r\n__0VornPostData9__:Brellin-Report: 5\r\n", 0},
    };
    for (const Case& c : cases) {
        // ParseCapture pairs the record with the handOverTicket that Parse alone does not expose.
        const auto capture = VornCaptureParser::ParseCapture(AGENT + c.lines, DEFAULTS);
        ASSERT_TRUE(capture) << c.lines;
        EXPECT_EQ(capture->handOverTicket, c.ticket) << c.lines;
        // Report lines are consumed whatever their value, so none leaks into the request headers.
        for (const std::string& header : capture->record.requestHeaders)
            EXPECT_EQ(header.find("Brellin-Report"), std::string::npos) << c.lines;
    }
}

TEST(CaptureParserTest, ReportLinesAreTakenFromTheHeadAndTheBodyIsLeftAlone) {
    std::string number;
    // Every report line in the head is removed, including the empty one, and the body after the
    // marker is returned unchanged; the output parameter receives the first well-formed number,
    // here "4".
    EXPECT_EQ(VornCaptureParser::TakeReportLines(
                  "Brellin-Report: 4\r\n2:http://h/a\r\nBrellin-Report: 5\r\nBrellin-Report:\r\n"
                  "__0vornpostdata9__:Brellin-Report: 6\r\n",
                  number),
              "2:http://h/a\r\n__0vornpostdata9__:Brellin-Report: 6\r\n");
    EXPECT_EQ(number, "4");
    // The first well-formed number counts; a malformed one before it does not.
    EXPECT_EQ(
        VornCaptureParser::TakeReportLines("Brellin-Report: 1234567890\r\nBrellin-Report: 8\r\n2:x", number),
        "2:x");
    EXPECT_EQ(number, "8");
    // A lowercase name is not a report line and stays in place, and number is reset to "" when
    // nothing is found.
    EXPECT_EQ(VornCaptureParser::TakeReportLines("2:x\r\nbrellin-report: 8\r\n", number),
              "2:x\r\nbrellin-report: 8\r\n");
    EXPECT_EQ(number, "");
}

TEST(CaptureParserSettingsTest, WithoutSettingsTheDefaultsAreEightAndNoLimit) {
    TempHome home;
    const auto record = VornCaptureParser::Parse(AGENT, VornCaptureDefaults::FromSettings());
    ASSERT_TRUE(record);
    // With no stored settings, FromSettings gives 8 connections and a bandwidth limit of 0.
    EXPECT_EQ(record->connections, 8);
    EXPECT_EQ(record->bandwidthLimit, 0);
}

} // namespace
