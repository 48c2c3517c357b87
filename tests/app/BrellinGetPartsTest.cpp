// The parts of brellin-get that decide without a server: which proxy a URL goes through, the JSON it
// writes, the progress line it fits to a terminal, the URL lists it reads and its exit status.
#include "app/brellin-get/VornGetExitStatus.h"
#include "app/brellin-get/VornGetJson.h"
#include "app/brellin-get/VornGetProgress.h"
#include "app/brellin-get/VornGetProxy.h"
#include "app/brellin-get/VornGetUrlList.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

// Builds a VornGetProxy whose environment lookups read only this map and whose settings callback
// returns one fixed enabled proxy, host "settings" on port 3128 with source "the settings". Each
// case therefore sees exactly the variables it lists, and the settings answer shows up only when
// nothing ahead of them decides.
struct Rules {
    std::map<std::string, std::string> environment;

    // commandLine is the choice a --proxy option would give, and noProxy is the --no-proxy switch.
    // Both default to absent, so Make() tests the environment and the settings alone.
    VornGetProxy Make(std::optional<VornGetProxyChoice> commandLine = std::nullopt,
                      bool noProxy = false) const {
        // An unset name gives nullopt, which differs from a set but blank value; the "an empty
        // variable is none" case passes " " to show that a blank value is skipped just like an
        // unset one.
        auto read = [this](const std::string& name) -> std::optional<std::string> {
            auto found = environment.find(name);
            return found == environment.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        // The kind argument is ignored, so every kind gets the same settings proxy; a source other
        // than "the settings" proves something earlier in the order decided.
        auto settings = [](int32_t) {
            VornGetProxyChoice choice;
            choice.proxy.enabled = true;
            choice.proxy.host = "settings";
            choice.proxy.port = 3128;
            choice.source = "the settings";
            return choice;
        };
        return VornGetProxy(std::move(commandLine), noProxy, read, settings);
    }
};

// Which proxy, by curl's precedence: the scheme's variable (http_proxy in lower case only), then
// all_proxy, then the settings; no_proxy sends a host direct.
TEST(BrellinGetProxyRules, TheEnvironmentIsReadWithCurlsPrecedence) {
    // kind is the scheme number handed to For; the cases pair 1 with http, 2 with https and 3 with
    // ftp. An empty expectedSource also expects an empty host and a disabled proxy.
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        int32_t kind;
        std::string host;
        std::string expectedSource; // empty: direct
        std::string expectedHost;
    };
    // Trace of "no_proxy wins over NO_PROXY": no_proxy is "b.test", which does not match a.test,
    // and NO_PROXY "*" is never consulted because no_proxy is set, so http_proxy decides with host
    // p1. In "lower case wins", kind 2 finds https_proxy first and takes host "low".
    const Case cases[] = {
        {"nothing set: the settings", {}, 1, "a.test", "the settings", "settings"},
        {"http_proxy for http", {{"http_proxy", "http://p1:1"}}, 1, "a.test", "http_proxy", "p1"},
        {"HTTP_PROXY is never read",
         {{"HTTP_PROXY", "http://p1:1"}},
         1,
         "a.test",
         "the settings",
         "settings"},
        {"https_proxy is not for http",
         {{"https_proxy", "http://p2:1"}},
         1,
         "a.test",
         "the settings",
         "settings"},
        {"HTTPS_PROXY for https", {{"HTTPS_PROXY", "http://p2:1"}}, 2, "a.test", "HTTPS_PROXY", "p2"},
        {"lower case wins",
         {{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:1"}},
         2,
         "a.test",
         "https_proxy",
         "low"},
        {"all_proxy after the scheme's",
         {{"all_proxy", "socks5://s:1"}, {"http_proxy", "http://p1:1"}},
         1,
         "a.test",
         "http_proxy",
         "p1"},
        {"ALL_PROXY alone", {{"ALL_PROXY", "socks5://s:1"}}, 2, "a.test", "ALL_PROXY", "s"},
        {"an empty variable is none",
         {{"http_proxy", " "}, {"all_proxy", "http://all:1"}},
         1,
         "a.test",
         "all_proxy",
         "all"},
        {"ftp_proxy for ftp", {{"FTP_PROXY", "http://f:1"}}, 3, "a.test", "FTP_PROXY", "f"},
        {"no_proxy names the host",
         {{"http_proxy", "http://p1:1"}, {"no_proxy", "a.test"}},
         1,
         "a.test",
         "",
         ""},
        {"no_proxy goes before the settings too", {{"no_proxy", "*"}}, 1, "a.test", "", ""},
        {"NO_PROXY when no_proxy is unset",
         {{"http_proxy", "http://p1:1"}, {"NO_PROXY", "a.test"}},
         1,
         "a.test",
         "",
         ""},
        {"no_proxy wins over NO_PROXY",
         {{"http_proxy", "http://p1:1"}, {"no_proxy", "b.test"}, {"NO_PROXY", "*"}},
         1,
         "a.test",
         "http_proxy",
         "p1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Rules for each case, so no variable from one case leaks into the next.
        Rules rules{c.environment};
        VornGetProxyChoice choice;
        std::string error;
        // For returns false with a message only when a choice cannot be made; every case here,
        // direct ones included, must succeed.
        ASSERT_TRUE(rules.Make().For(c.kind, c.host, choice, error)) << error;
        // enabled is tied to the source: a named source means a proxy, an empty one means a direct
        // connection.
        EXPECT_EQ(choice.proxy.enabled, !c.expectedSource.empty());
        EXPECT_EQ(choice.source, c.expectedSource);
        EXPECT_EQ(choice.proxy.host, c.expectedHost);
    }
}

TEST(BrellinGetProxyRules, TheCommandLineOverridesAndNoProxyTurnsEverythingOff) {
    // no_proxy "*" would bypass every host, yet the --proxy choice below is still used, so the
    // command line is not subject to no_proxy.
    Rules rules{{{"http_proxy", "http://env:1"}, {"no_proxy", "*"}}};
    VornGetProxyChoice given;
    std::string error;
    ASSERT_TRUE(VornGetProxy::ParseUrl("socks4a://given:1080", given, error)) << error;
    VornGetProxyChoice choice;
    ASSERT_TRUE(rules.Make(given).For(1, "a.test", choice, error));
    EXPECT_EQ(choice.proxy.host, "given");
    // socks4a parses to selector 1 with no fallback, so only that version is tried.
    EXPECT_EQ(choice.socksSelector, 1);
    EXPECT_FALSE(choice.socksFallback);
    // --no-proxy disables the proxy even though http_proxy is set.
    ASSERT_TRUE(rules.Make(std::nullopt, true).For(1, "a.test", choice, error));
    EXPECT_FALSE(choice.proxy.enabled);
    // A variable that cannot be used is an error, not a quiet direct connection.
    Rules broken{{{"http_proxy", "gopher://x:1"}}};
    EXPECT_FALSE(broken.Make().For(1, "a.test", choice, error));
    EXPECT_NE(error.find("the http_proxy variable holds a proxy that cannot be used"), std::string::npos)
        << error;
}

// type 0 is http and 1 the SOCKS family; selector is 0 for socks4, 1 for socks4a and 2 for socks5,
// socks5h and http. A URL with no scheme reads as http, the scheme is matched without regard to
// case, and a missing port becomes 1080.
TEST(BrellinGetProxyRules, ProxyUrlsNameTheVersionAndCredentials) {
    struct Case {
        std::string text;
        int32_t type;
        int32_t selector;
        std::string host;
        uint16_t port;
        std::string user;
        std::string password;
    };
    // Percent escapes in credentials are decoded ("p%40ss" gives "p@ss"); a user with no colon
    // leaves the password empty; a trailing slash after the port is accepted.
    const Case cases[] = {
        {"http://proxy:3128", 0, 2, "proxy", 3128, "", ""},
        {"proxy:3128", 0, 2, "proxy", 3128, "", ""},
        {"HTTP://proxy", 0, 2, "proxy", 1080, "", ""},
        {"socks5://127.0.0.1:1080/", 1, 2, "127.0.0.1", 1080, "", ""},
        {"socks5h://u:p%40ss@h:9", 1, 2, "h", 9, "u", "p@ss"},
        {"socks4a://user@h:9", 1, 1, "h", 9, "user", ""},
        {"socks4://h:9", 1, 0, "h", 9, "", ""},
        // An IPv6 address in brackets; the record keeps it without them.
        {"socks5h://[::1]:1081", 1, 2, "::1", 1081, "", ""},
        {"http://u:p@[::1]", 0, 2, "::1", 1080, "u", "p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VornGetProxyChoice choice;
        std::string error;
        ASSERT_TRUE(VornGetProxy::ParseUrl(c.text, choice, error)) << error;
        EXPECT_TRUE(choice.proxy.enabled);
        EXPECT_EQ(choice.proxy.type, c.type);
        EXPECT_EQ(choice.socksSelector, c.selector);
        EXPECT_EQ(choice.proxy.host, c.host);
        EXPECT_EQ(choice.proxy.port, c.port);
        EXPECT_EQ(choice.proxy.user, c.user);
        EXPECT_EQ(choice.proxy.password, c.password);
    }
}

TEST(BrellinGetProxyRules, NoProxyMatchesNamesDomainsAndAddresses) {
    struct Case {
        std::string list;
        std::string host;
        bool bypassed;
    };
    const Case cases[] = {
        {"example.com", "example.com", true},
        {"example.com", "www.example.com", true},
        {".example.com", "www.example.com", true},
        {".example.com", "example.com", true},
        {"example.com", "badexample.com", false},
        {"example.com", "example.com.evil.test", false},
        {"EXAMPLE.com", "www.Example.COM", true},
        {"a.test, example.com ,b.test", "example.com", true},
        {"a.test b.test", "b.test", true},
        {"*", "anything.test", true},
        {"*.example.com", "www.example.com", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.10", false},
        {"127.0.0.0/8", "127.1.2.3", true},
        {"10.0.0.0/8", "127.1.2.3", false},
        {"192.168.1.0/24", "192.168.1.77", true},
        {"192.168.1.0/33", "192.168.1.77", false},
        {"[::1]", "[::1]", true},
        {"", "example.com", false},
        {",,", "example.com", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VornGetProxy::Bypassed(c.list, c.host), c.bypassed) << "\"" << c.list << "\" " << c.host;
    }
}

TEST(BrellinGetJson, StringsAreEscapedSoAnyParserReadsThem) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nbreak\r\t", "\"line\\nbreak\\r\\t\""},
        {std::string("\x1b[2J\x01", 5), "\"\\u001b[2J\\u0001\""},
        {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
        // Bytes that are not UTF-8: a stray continuation, a cut sequence, an overlong form, a surrogate.
        {"a\x80z", "\"a\\ufffdz\""},
        {"a\xe2\x82", "\"a\\ufffd\\ufffd\""},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
    };
    for (const auto& [text, quoted] : cases) {
        EXPECT_EQ(VornGetJson::Quote(text), quoted);
    }
    // Add calls chain in order of insertion. AddFraction keeps one decimal (12.345 gives 12.3) and
    // writes a negative value as null.
    VornGetJson json;
    json.Add("event", "progress")
        .Add("size", int64_t{12})
        .AddFraction("percent", 12.345)
        .AddFraction("eta", -1);
    EXPECT_EQ(json.Text(), "{\"event\":\"progress\",\"size\":12,\"percent\":12.3,\"eta\":null}");
}

TEST(BrellinGetProgressLine, FitsTheTerminalWidth) {
    VornGetProgress progress;
    progress.SetFileSize(2000000);
    // 500000 of the 2000000 set as the size gives 25.0%, the second field 250000 shows as 250.0
    // KB/sec, and the double space in the time text collapses to "3 min 20 s".
    progress.OnProgress("500000@250000@3 min  20 s@0*500000");
    EXPECT_EQ(progress.Figures(), " 25.0%  500.0 KB / 2.0 MB  250.0 KB/sec  3 min 20 s left");
    // Even at 4 columns the line stays strictly narrower than the width and holds no carriage
    // return or newline, so it can be redrawn in place.
    for (int width : {200, 120, 80, 60, 40, 20, 4}) {
        SCOPED_TRACE(width);
        const std::string line = progress.Line("a-rather-long-file-name-for-a-narrow-terminal.iso", width);
        EXPECT_LT(VornGetProgress::Columns(line), static_cast<size_t>(width));
        EXPECT_EQ(line.find('\r'), std::string::npos);
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
    // A long name gives way to the figures rather than disappear.
    const std::string cut = progress.Line("a-rather-long-file-name-for-a-narrow-terminal.iso", 72);
    // At 72 columns the name keeps its start and is cut with "...", followed by the two spaces
    // that separate it from the figures.
    EXPECT_EQ(cut.rfind("a-rather-", 0), 0u) << cut;
    EXPECT_NE(cut.find("...  "), std::string::npos) << cut;
    const std::string wide = progress.Line("file.iso", 120);
    const size_t open = wide.find('[');
    ASSERT_NE(open, std::string::npos) << wide;
    // The bar is everything between '[' and the final ']'; at 25% one quarter of its cells are
    // '=', e.g. 10 of a 40-cell bar.
    const std::string bar = wide.substr(open + 1, wide.size() - open - 2);
    EXPECT_EQ(wide.back(), ']');
    EXPECT_EQ(std::count(bar.begin(), bar.end(), '='), static_cast<long>(bar.size() / 4)) << bar;
    // A full report keeps the measured speed; an unknown size shows no bar and no time left.
    progress.OnProgress("600000@0@Unkown");
    EXPECT_EQ(progress.Speed(), 250000);
    VornGetProgress unknown;
    // No size was ever set, so no percentage can be drawn and the time left is reported as -1.
    unknown.OnProgress("1000@10@ ");
    EXPECT_EQ(unknown.Line("x", 120).find('['), std::string::npos);
    EXPECT_EQ(unknown.SecondsLeft(), -1);
    // Names are cut between characters, never inside one.
    EXPECT_EQ(VornGetProgress::Fit("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 5),
              "\xc3\xa9\xc3\xa9...");
}

TEST(BrellinGetUrlList, BlankLinesAndCommentsAreSkipped) {
    // Lines are trimmed, including the trailing \r, and a # after leading spaces marks a comment.
    // The last line is read even without a newline.
    std::istringstream input("http://a/1\n\n  # a comment\n  http://a/2  \r\n#http://a/3\nhttp://a/4");
    std::vector<std::string> urls;
    std::string error;
    ASSERT_TRUE(VornGetUrlList::Read(input, "list", urls, error)) << error;
    EXPECT_EQ(urls, (std::vector<std::string>{"http://a/1", "http://a/2", "http://a/4"}));
    // A line over 16384 bytes fails the whole read, and the message names the line number and the
    // name passed in ("list").
    std::istringstream huge("http://a/1\n" + std::string(20000, 'x') + "\n");
    urls.clear();
    EXPECT_FALSE(VornGetUrlList::Read(huge, "list", urls, error));
    EXPECT_EQ(error, "line 2 of list is longer than 16384 bytes");
}

TEST(BrellinGetExitStatus, SeveralDownloadsShareAStatusOnlyWhenTheyFailedAlike) {
    using namespace VornGetExitStatus;
    // An empty list and completed entries count as success. Failures that are all alike keep their
    // status, failures that differ give EXIT_FAILED, and an interruption outranks a mixed set.
    EXPECT_EQ(Combined({}), EXIT_COMPLETE);
    EXPECT_EQ(Combined({EXIT_COMPLETE, EXIT_COMPLETE}), EXIT_COMPLETE);
    EXPECT_EQ(Combined({EXIT_COMPLETE, EXIT_SERVER}), EXIT_SERVER);
    EXPECT_EQ(Combined({EXIT_SERVER, EXIT_COMPLETE, EXIT_SERVER}), EXIT_SERVER);
    EXPECT_EQ(Combined({EXIT_SERVER, EXIT_NETWORK}), EXIT_FAILED);
    EXPECT_EQ(Combined({EXIT_SERVER, EXIT_INTERRUPTED}), EXIT_INTERRUPTED);
    EXPECT_EQ(ForFailure(FAILURE_KIND_FILE), EXIT_FILE);
    EXPECT_EQ(ForFailure(FAILURE_KIND_NETWORK), EXIT_NETWORK);
    EXPECT_EQ(ForFailure(FAILURE_KIND_TLS), EXIT_TLS);
    EXPECT_EQ(ForFailure(FAILURE_KIND_AUTH), EXIT_AUTH);
    EXPECT_EQ(ForFailure(FAILURE_KIND_SERVER), EXIT_SERVER);
    // Both a generic failure and one with no kind map to EXIT_FAILED.
    EXPECT_EQ(ForFailure(FAILURE_KIND_GENERIC), EXIT_FAILED);
    EXPECT_EQ(ForFailure(FAILURE_KIND_NONE), EXIT_FAILED);
}

} // namespace
