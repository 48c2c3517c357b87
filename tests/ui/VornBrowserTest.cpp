// The browser a download came from, by its user agent.
#include "ui/toolkit/VornBrowser.h"

#include "storage/VornDownloadRecord.h"

#include <gtest/gtest.h>

TEST(VornBrowser, NamedFromTheUserAgent) {
    struct Case {
        const char* agent;
        const char* name;
    };
    const std::string typedByHand = VornDownloadRecord(1, "http://127.0.0.1/a", "", 8, 0, "normal").userAgent;
    const Case cases[] = {
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
         "Safari/537.36",
         "Google Chrome"},
        {"Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0", "Firefox"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
         "Safari/537.36 OPR/110.0.0.0",
         "Opera"},
        {"Opera/9.80 (Windows NT 6.1) Presto/2.12.388 Version/12.18", "Opera"},
        // Edge before and after it moved to Chromium: both agents name Chrome too.
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/70.0.3538.102 "
         "Safari/537.36 Edge/18.19045",
         "Microsoft Edge"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
         "Safari/537.36 Edg/124.0.2478.51",
         "Microsoft Edge"},
        // Another browser on the same engine that names only Chrome is taken for Chrome.
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/126.0 Safari/537.36 Vivaldi/6.7",
         "Google Chrome"},
        {"MOZILLA/5.0 FIREFOX/1", "Firefox"},
        {"curl/8.0", "Microsoft Edge"},
        {"", "Microsoft Edge"},
        {typedByHand.c_str(), "Google Chrome"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VornBrowser::Name(VornBrowser::FromUserAgent(c.agent)).toStdString(), c.name) << c.agent;
    }
}

TEST(VornBrowser, OpensOnlyWebPages) {
    // What a page URL may hold is up to the web page it came from: nothing but http and https is opened.
    for (const char* page :
         {"file:///etc/passwd", "javascript:alert(1)", "-incognito", "", "http://", "ftp://127.0.0.1/x"}) {
        EXPECT_FALSE(VornBrowser::OpenPage(VornBrowser::FIREFOX, QString::fromUtf8(page))) << page;
    }
}
