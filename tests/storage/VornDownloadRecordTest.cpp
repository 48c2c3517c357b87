/*
 * Checks VornDownloadRecord: the defaults its constructors fill in, the test for whether a request
 * header line is one of the four default headers, how a file name is derived from the URLs, link
 * type, page title and chosen name, and how that name is percent-encoded for storage. Each
 * table-driven test builds one record per case and sets pageTitle and fileName after construction.
 * It then compares one result and streams the inputs, so a failing case can be told apart from the
 * others.
 */
#include "storage/VornDownloadRecord.h"

#include <gtest/gtest.h>

namespace {

TEST(VornDownloadRecord, ConstructionSetsTheDefaults) {
    // Arguments are the id, URL, second URL, connections, bandwidth limit and link type. An empty
    // second URL gives a URL of kind 0, which HasSecondUrl reports as absent.
    VornDownloadRecord record(7, "http://example.com/a.zip", "", 16, 250, "normal");
    EXPECT_EQ(record.id, 7);
    EXPECT_EQ(record.url.GivenText(), "http://example.com/a.zip");
    EXPECT_EQ(record.url.Host(), "example.com");
    EXPECT_EQ(record.secondUrl.Kind(), 0);
    EXPECT_FALSE(record.HasSecondUrl());
    EXPECT_EQ(record.connections, 16);
    EXPECT_EQ(record.bandwidthLimit, 250);
    EXPECT_EQ(record.linkType, "normal");
    // Method, user agent and the four request headers are not constructor arguments, so these
    // checks pin the values every new record starts with.
    EXPECT_EQ(record.method, "GET");
    EXPECT_EQ(record.userAgent,
              "Mozilla / 5.0 (Windows NT 10.0; Win64; x64) AppleWebKit / 537.36 (KHTML, like "
              "Gecko) Chrome / 73.0.3683.86 Safari / 537.36");
    EXPECT_EQ(record.requestHeaders,
              (std::vector<std::string>{"Accept: */*", "Accept-Encoding: identity",
                                        "Accept-Language: en-US,en;q=0.9", "Accept-Charset: *"}));
    EXPECT_TRUE(record.fileName.empty());
    EXPECT_EQ(record.fileSize, 0);
    EXPECT_EQ(record.freshRestart, 0);

    // A default-built record carries id -1 but gets the same link type and the same four default
    // headers.
    VornDownloadRecord empty;
    EXPECT_EQ(empty.id, -1);
    EXPECT_EQ(empty.linkType, "normal");
    EXPECT_EQ(empty.requestHeaders.size(), 4u);

    VornDownloadRecord pair(8, "http://h/v.webm", "http://h/a.webm", 8, 0, "media");
    EXPECT_TRUE(pair.HasSecondUrl());
    // Copying must carry the second URL along with the rest of the record.
    VornDownloadRecord copy = pair;
    EXPECT_EQ(copy.secondUrl.FullUrl(), "http://h/a.webm");
}

// A line counts as default only when it begins with one of the four names and a colon, exactly as
// written. A change of case or a blank before the colon breaks the match. A longer name such as
// Accept-Ranges does not match Accept, because the colon is part of the prefix.
TEST(VornDownloadRecord, DefaultHeadersMatchByExactPrefix) {
    struct Case {
        const char* line;
        bool isDefault;
    } cases[] = {
        {"Accept: */*", true},
        {"Accept: text/html", true},
        {"Accept:", true},
        {"Accept-Encoding: gzip, br", true},
        {"Accept-Language: de", true},
        {"Accept-Charset: utf-8", true},
        {"accept: */*", false},
        {"Accept : */*", false},
        {"Accept-Ranges: bytes", false},
        {"Cookie: a=b", false},
        {"Referer: http://page/", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VornDownloadRecord::IsDefaultHeader(c.line), c.isDefault) << c.line;
    }
}

// A chosen fileName wins outright; otherwise the name comes from the URL path, percent-decoded.
// Link type hls swaps the extension for .ts, and media keeps a well-formed extension or falls back
// to .mp4. Both prefer a non-empty page title, decoded, with colons turned into underscores and
// double quotes dropped. Any record with a second URL ends in .mkv whatever its link type, and an
// unknown link type ignores the title.
TEST(VornDownloadRecord, DerivedFileNames) {
    struct Case {
        const char* url;
        const char* secondUrl;
        const char* linkType;
        const char* pageTitle;
        const wchar_t* fileName;
        const wchar_t* expected;
    } cases[] = {
        {"http://h/dir/file.zip", "", "normal", "Page", L"", L"file.zip"},
        {"http://h/dir/file.zip", "", "normal", "", L"chosen name.bin", L"chosen name.bin"},
        {"http://h/dir/my%20file.zip", "", "normal", "", L"", L"my file.zip"},
        {"http://a.b/dir/", "", "normal", "", L"", L"a_b_dir"},
        {"http://h/%D0%BF%D1%80.txt", "", "normal", "", L"", L"\u043f\u0440.txt"},
        // An encoded separator never leaves the target folder.
        {"http://h/..%2F..%2Fetc%2Fpasswd", "", "normal", "", L"", L"_._.._etc_passwd"},
        {"http://h/live/index.m3u8", "", "hls", "", L"", L"index.ts"},
        {"http://h/live/index.m3u8", "", "hls", "My Show: Ep 1", L"", L"My Show_ Ep 1.ts"},
        {"http://h/live/index.m3u8", "", "hls", "Caf%C3%A9", L"", L"Caf\u00e9.ts"},
        {"http://h/v/clip.webm", "", "media", "", L"", L"clip.webm"},
        {"http://h/v/clip.webm", "", "media", "Title", L"", L"Title.webm"},
        {"http://h/v/videoplayback?id=1", "", "media", "", L"", L"videoplayback.mp4"},
        {"http://h/v/clip.we!bm", "", "media", "", L"", L"clip.mp4"},
        {"http://h/v/clip.webm", "http://h/a/audio.webm", "media", "", L"", L"clip.mkv"},
        {"http://h/v/clip.webm", "http://h/a/audio.webm", "media", "A \"quoted\" title", L"",
         L"A quoted title.mkv"},
        {"http://h/v/clip.webm", "http://h/a/audio.webm", "normal", "", L"", L"clip.mkv"},
        {"http://h/v/clip.webm", "", "unknown", "Title", L"", L"clip.webm"},
    };
    for (const Case& c : cases) {
        // The title and name are set after construction, so DerivedFileName must read them when it
        // is called.
        VornDownloadRecord record(1, c.url, c.secondUrl, 8, 0, c.linkType);
        record.pageTitle = c.pageTitle;
        record.fileName = c.fileName;
        EXPECT_EQ(record.DerivedFileName(), c.expected) << c.url << " " << c.linkType << " " << c.pageTitle;
    }
}

// With no fileName, the stored name comes from the derived one, so the decoded blank from the URL
// is encoded again as %20. Non-ASCII text is encoded byte by byte from UTF-8, and blanks become
// %20. A literal percent sign, semicolons and single quotes pass through unchanged, so 50% off
// becomes 50%%20off.
TEST(VornDownloadRecord, StoredFileNameIsPercentEncodedWithEncodedBlanks) {
    VornDownloadRecord record(1, "http://h/dir/my%20file.zip", "", 8, 0, "normal");
    EXPECT_EQ(record.StoredFileName(), "my%20file.zip");
    record.fileName = L"\u043f\u0440 x.txt";
    EXPECT_EQ(record.StoredFileName(), "%D0%BF%D1%80%20x.txt");
    record.fileName = L"50% off;'quoted'.pdf";
    EXPECT_EQ(record.StoredFileName(), "50%%20off;'quoted'.pdf");
}

} // namespace
