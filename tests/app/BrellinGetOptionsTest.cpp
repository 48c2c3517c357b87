// brellin-get's command line: the values each option takes, the forms it takes them in, and the
// message and status 2 for every value it refuses.
#include "app/brellin-get/VornGetOptions.h"

#include "storage/VornSettings.h"
#include "tests/support/BuildTree.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Path of the built brellin-get program, used by the tests that run it as a separate process.
const std::string GETTER = builtProgram("brellin-get");

// Parses in-process without running anything; EXPECT, not ASSERT, so a refused parse is reported
// and the caller's own checks still run on whatever was filled in.
VornGetOptions parsed(const std::vector<std::string>& arguments) {
    VornGetOptions options;
    std::string error;
    EXPECT_TRUE(VornGetOptions::Parse(arguments, options, error)) << error;
    return options;
}

// With no -c, connections stays 0, jobs stays 1 and the output folder stays empty, as the later
// cases expect.
TEST(BrellinGetOptions, ValuesAreTakenInEveryForm) {
    const std::string url = "http://127.0.0.1/x";
    struct Case {
        std::vector<std::string> arguments;
        int32_t connections;
        int32_t jobs;
        std::string folder;
    };
    // The same values written four ways: separate words, attached to a short option, --name=value
    // and --name value; the URL's position, first or last, does not matter.
    const Case cases[] = {
        {{url, "-c", "8", "-j", "3", "-o", "out"}, 8, 3, "out"},
        {{url, "-c8", "-j3", "-oout"}, 8, 3, "out"},
        {{"--connections=8", "--jobs=3", "--output-dir=out", url}, 8, 3, "out"},
        {{"--connections", "8", "--jobs", "3", "--output-dir", "out", url}, 8, 3, "out"},
        // Flags group with a value-taking option at the end.
        {{"-qc8", url}, 8, 1, ""},
        {{"-vqo", "out", url}, 0, 1, "out"},
        // --max-running is -j under another name.
        {{"--max-running", "5", url}, 0, 5, ""},
        {{"--max-running=32", url}, 0, 32, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const VornGetOptions options = parsed(c.arguments);
        // The option values never end up among the URLs, so each case leaves exactly the one URL.
        EXPECT_EQ(options.urls, std::vector<std::string>{url});
        EXPECT_EQ(options.connections, c.connections);
        EXPECT_EQ(options.jobs, c.jobs);
        EXPECT_EQ(options.outputFolder, c.folder);
    }
}

// One call that sets every option, then a check that each value lands in its own field.
TEST(BrellinGetOptions, EveryOptionReachesItsField) {
    const VornGetOptions options = parsed({"-v",
                                           "--json",
                                           "-O",
                                           "name.bin",
                                           "--limit",
                                           "250",
                                           "--restart",
                                           "-H",
                                           "X-One:  1",
                                           "--header",
                                           "Cookie: a=b",
                                           "-A",
                                           "agent/1",
                                           "-e",
                                           "http://page/",
                                           "-u",
                                           "alice:s:e",
                                           "-d",
                                           "a=1",
                                           "-k",
                                           "-x",
                                           "socks5h://bob:pw@proxy:9050",
                                           "--checksum",
                                           "SHA256=" + std::string(64, 'A'),
                                           "--timeout",
                                           "7",
                                           "--retries",
                                           "0",
                                           "--hls",
                                           "--global-limit",
                                           "16",
                                           "-i",
                                           "-",
                                           "http://127.0.0.1/x"});
    EXPECT_TRUE(options.verbose);
    EXPECT_TRUE(options.json);
    EXPECT_EQ(options.outputName, "name.bin");
    EXPECT_EQ(options.limitKbps, 250);
    EXPECT_TRUE(options.restart);
    // "X-One:  1", with two spaces after the colon, is stored as "X-One: 1", and both headers are
    // kept in the order given.
    EXPECT_EQ(options.headers, (std::vector<std::string>{"X-One: 1", "Cookie: a=b"}));
    EXPECT_EQ(options.userAgent, "agent/1");
    EXPECT_EQ(options.referer, "http://page/");
    // Only the first colon of -u separates user from password, so the whole "alice:s:e" is kept in
    // the user field.
    EXPECT_EQ(options.user, "alice:s:e");
    EXPECT_EQ(options.postData, "a=1");
    EXPECT_TRUE(options.insecure);
    ASSERT_TRUE(options.proxy);
    EXPECT_EQ(options.proxy->proxy.host, "proxy");
    EXPECT_EQ(options.proxy->proxy.port, 9050);
    EXPECT_EQ(options.proxy->proxy.user, "bob");
    EXPECT_EQ(options.proxy->proxy.password, "pw");
    ASSERT_TRUE(options.checksum);
    // The algorithm is kept as given, "SHA256", while the 64 hex digits are lowercased, from 'A'
    // to 'a'.
    EXPECT_EQ(options.checksum->algorithm, "SHA256");
    EXPECT_EQ(options.checksum->expected, std::string(64, 'a'));
    EXPECT_EQ(options.timeoutSeconds, 7);
    // Zero retries is a value that is accepted, not a refusal.
    EXPECT_EQ(options.retries, 0);
    EXPECT_TRUE(options.hls);
    EXPECT_EQ(options.inputFile, "-");
    EXPECT_EQ(options.globalLimitKbps, 16);
    // An explicit 0 is taken as a value, and leaving the option out leaves the field testing
    // false.
    EXPECT_EQ(parsed({"--global-limit=0", "http://127.0.0.1/x"}).globalLimitKbps, 0);
    EXPECT_FALSE(parsed({"http://127.0.0.1/x"}).globalLimitKbps);
}

TEST(BrellinGetOptions, DoubleDashEndsTheOptions) {
    // After "--" every argument is a URL even when it looks like an option, so "--json" does not
    // set json.
    const VornGetOptions options = parsed({"-q", "--", "-c", "--json"});
    EXPECT_EQ(options.urls, (std::vector<std::string>{"-c", "--json"}));
    EXPECT_FALSE(options.json);
}

// Commands take their id in either form, --resume=12 or --remove 3; --resume still takes -c, and
// --help takes the word after it without complaint.
TEST(BrellinGetOptions, CommandsTakeTheirIds) {
    EXPECT_EQ(parsed({"--list"}).command, VornGetOptions::Command::LIST);
    const VornGetOptions resume = parsed({"--resume=12", "-c", "4"});
    EXPECT_EQ(resume.command, VornGetOptions::Command::RESUME);
    EXPECT_EQ(resume.storedId, 12);
    EXPECT_EQ(parsed({"--remove", "3"}).storedId, 3);
    EXPECT_EQ(parsed({"--help", "whatever"}).command, VornGetOptions::Command::HELP);
    EXPECT_EQ(parsed({"-V"}).command, VornGetOptions::Command::VERSION);
}

// Each refusal as a user meets it: the program's own message on standard error and status 2, before
// anything is stored or fetched.
TEST(BrellinGetOptions, BadValuesAreRefusedWithAMessageAndStatusTwo) {
    // Fails rather than skips when the program is missing, since every case below runs it.
    ASSERT_EQ(access(GETTER.c_str(), X_OK), 0) << GETTER << " is not built";
    // A fresh home, so the check at the end can see whether any refused run created the database.
    TempHome home;
    TempDir logs;
    // Port 1 on loopback is never reached: each case must be refused before anything is fetched.
    const std::string url = "http://127.0.0.1:1/x";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Messages are matched as substrings, so a later case of the same option gives only the
    // opening words, and a quoted value such as (got "3") is part of the text where it appears.
    const Case cases[] = {
        {{}, "no URL given"},
        {{url, "-c", "3"}, "-c must be one of 1, 2, 4, 8, 12, 16, 24, 32 (got \"3\")"},
        {{url, "-c"}, "option -c needs a value"},
        {{url, "--connections"}, "option --connections needs a value"},
        {{url, "--limit", "fast"}, "--limit must be a number of kilobytes per second"},
        {{url, "--limit=-1"}, "--limit must be"},
        {{url, "-j", "0"}, "-j must be a number of downloads at once from 1 to 32 (got \"0\")"},
        {{url, "-j33"}, "-j must be"},
        {{url, "--max-running", "0"},
         "--max-running must be a number of downloads at once from 1 to 32 (got \"0\")"},
        {{url, "--max-running=33"}, "--max-running must be"},
        {{url, "--max-running"}, "option --max-running needs a value"},
        {{url, "--global-limit", "15"},
         "--global-limit must be 0 (no limit) or at least 16 kilobytes per second for all downloads together "
         "(got \"15\")"},
        {{url, "--global-limit=-16"}, "--global-limit must be"},
        {{url, "--global-limit=fast"}, "--global-limit must be"},
        {{url, "--global-limit=999999999999"}, "--global-limit must be"},
        {{url, "--timeout", "0"}, "--timeout must be a number of seconds from 1 to 86400"},
        {{url, "--timeout=1.5"}, "--timeout must be"},
        {{url, "--retries", "-1"}, "--retries must be a number from 0 to 100 (got \"-1\")"},
        {{url, "--retries", "101"}, "--retries must be a number from 0 to 100"},
        {{url, "--retries=five"}, "--retries must be"},
        {{url, "--retries"}, "option --retries needs a value"},
        {{url, "--hls=yes"}, "option --hls takes no value"},
        {{url, "--hls", "--audio", url}, "--hls and --audio cannot be used together"},
        {{url, "-z"}, "unknown option -z"},
        {{url, "--fast"}, "unknown option --fast"},
        {{url, "--quiet=yes"}, "option --quiet takes no value"},
        {{url, "-O", "a/b"}, "-O needs a file name without a folder"},
        {{url, "-O", ".."}, "-O needs a file name without a folder"},
        {{url, "-H", "NoColon"}, "--header must be one line 'Name: value'"},
        {{url, "-H", "Bad Name: x"}, "--header must be one line"},
        {{url, "-H", "X-A: 1\r\nX-B: 2"}, "--header must be one line"},
        {{url, "-H", "Host: elsewhere"}, "--header cannot set Host: brellin-get writes that line itself"},
        {{url, "-H", "range: bytes=0-"}, "--header cannot set range"},
        {{url, "-A", "a\nb"}, "--user-agent must be one line"},
        {{url, "-u", ":secret"}, "--user needs USER or USER:PASSWORD"},
        {{url, "-x", "https://proxy:1"}, "--proxy: unsupported proxy scheme \"https://\""},
        {{url, "-x", "socks6://proxy:1"}, "unsupported proxy scheme"},
        {{url, "-x", "socks5://proxy:0"}, "the proxy port must be a number from 1 to 65535 (got \"0\")"},
        {{url, "-x", "socks5://proxy:70000"}, "the proxy port must be"},
        {{url, "-x", "http://:8080"}, "a proxy URL needs a host name, an IPv4 address or an IPv6 address"},
        {{url, "-x", "socks5://::1:1080"},
         "a proxy URL needs a host name, an IPv4 address or an IPv6 address"},
        {{url, "-x", "socks5://[::1]x:1080"}, "an IPv6 address in brackets"},
        {{url, "-x", "socks5://[nonsense]:1080"}, "an IPv6 address in brackets"},
        {{url, "-x", "http://proxy:8080/path"}, "a proxy URL names a host and port, not a path"},
        {{url, "--proxy", "http://p:1", "--no-proxy"}, "--proxy and --no-proxy cannot be used together"},
        {{url, "--checksum", "sha-256=abc"}, "--checksum sha-256= needs 64 hexadecimal digits"},
        {{url, "--checksum", "md5=" + std::string(32, 'g')}, "--checksum md5= needs 32 hexadecimal digits"},
        {{url, "--checksum", "crc32=1234"}, "--checksum must be ALGO=HEX with ALGO sha-256, sha-1 or md5"},
        {{url, "-d", "a", "--post-file", "/dev/null"}, "--post-data and --post-file cannot be used together"},
        {{url, url, "--audio", url}, "--audio goes with exactly one video URL"},
        {{url, "--json", "-q"}, "--json and -q cannot be used together"},
        {{url, "--list"}, "--list, --resume and --remove take no URL"},
        {{"--list", "--remove", "2"}, "--list, --resume and --remove cannot be combined"},
        {{"--resume", "x"}, "--resume needs the id of a stored download, as --list shows it (got \"x\")"},
        {{"--remove", "0"}, "--remove needs the id of a stored download"},
        {{"--resume", "2", "--restart"}, "--restart starts a URL afresh; it cannot be used with --resume"},
        {{"-i", "a", "-i", "b"}, "-i may be given once"},
        // What needs the list of URLs is checked before anything is fetched.
        {{url, "http://127.0.0.1:1/y", "-O", "one.bin"},
         "-O names one file; it cannot be used with several URLs"},
        {{"gopher://127.0.0.1/x"},
         "unsupported URL \"gopher://127.0.0.1/x\": brellin-get fetches http://, https:// and ftp://"},
        {{"ftp://127.0.0.1/"}, "the FTP address \"ftp://127.0.0.1/\" names no file"},
        {{"ftp://127.0.0.1/pub/"}, "names no file"},
        {{"--hls", "ftp://127.0.0.1/list.m3u8"}, "--hls needs http:// or https:// URLs"},
        {{"http://127.0.0.1:99999/x"}, "names a bad port: a port is a number from 1 to 65535"},
        {{"http://127.0.0.1:0/x"}, "names a bad port"},
        {{"http://127.0.0.1/x\r\nX-Injected: 1"}, "holds a line break"},
        {{url, "--audio", "gopher://x/a"}, "unsupported URL"},
        {{"-i", "/nonexistent/urls.txt"}, "cannot read /nonexistent/urls.txt: No such file or directory"},
        {{url, "--post-file", "/nonexistent/body"}, "cannot read /nonexistent/body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const ProgramOutcome outcome = runProgram(GETTER, c.arguments, logs.Path());
        // Every refusal must give status 2, its message on standard error, and nothing at all on
        // standard output.
        EXPECT_EQ(outcome.status, 2) << outcome.err;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
    }
    // Nothing was stored by any of them.
    EXPECT_FALSE(std::filesystem::exists(home.DataDir() / "Ostrel" / "VornDB.db"));
}

// Besides the options themselves, --help and --version must each exit with status 0.
TEST(BrellinGetOptions, HelpListsEveryOptionAndVersionNamesTheLibraries) {
    ASSERT_EQ(access(GETTER.c_str(), X_OK), 0) << GETTER << " is not built";
    TempDir logs;
    const ProgramOutcome help = runProgram(GETTER, {"--help"}, logs.Path());
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--input-file",
                               "--jobs",
                               "--connections",
                               "--output-dir",
                               "--output-name",
                               "--limit",
                               "--restart",
                               "--checksum",
                               "--audio",
                               "--timeout",
                               "--header",
                               "--user-agent",
                               "--referer",
                               "--user",
                               "--post-data",
                               "--post-file",
                               "--insecure",
                               "--proxy",
                               "--no-proxy",
                               "--quiet",
                               "--verbose",
                               "--json",
                               "--list",
                               "--resume",
                               "--remove",
                               "--help",
                               "--version",
                               "--retries",
                               "--hls",
                               "--max-running",
                               "--global-limit",
                               "--allow-extension",
                               "--forget-extension"}) {
        // Each name must be followed by a space, so "--user" is found on its own line and not
        // inside "--user-agent".
        EXPECT_NE(help.out.find(std::string(option) + " "), std::string::npos) << option;
    }
    const ProgramOutcome version = runProgram(GETTER, {"--version"}, logs.Path());
    EXPECT_EQ(version.status, 0);
    // rfind with a start of 0 can only match at position 0, so this checks that the output begins
    // with the version line.
    EXPECT_EQ(version.out.rfind("Brellin 1.1\n", 0), 0u) << version.out;
    // The version text must also name the OpenSSL 3 and SQLite 3 libraries the program uses.
    EXPECT_NE(version.out.find("OpenSSL 3"), std::string::npos) << version.out;
    EXPECT_NE(version.out.find("SQLite 3."), std::string::npos) << version.out;
}

// Scripts and brellin-get can allow an extension before the desktop program ever asks about it.
TEST(BrellinGetOptions, ExtensionOriginsAreAllowedAndForgottenInTheSetting) {
    ASSERT_EQ(access(GETTER.c_str(), X_OK), 0) << GETTER << " is not built";
    TempHome home;
    TempDir logs;
    const std::string chrome = "chrome-extension://mhondkgioghnjmobimhljnpapkgniihh";
    const std::string firefox = "moz-extension://0b2c7e4a-1111-2222-3333-444455556666";
    // Allowing the chrome origin twice stores it once, and the list keeps the order in which the
    // origins were first allowed.
    for (const std::string& origin : {chrome, firefox, chrome}) {
        const ProgramOutcome outcome = runProgram(GETTER, {"--allow-extension", origin}, logs.Path());
        EXPECT_EQ(outcome.status, 0) << outcome.err;
    }
    EXPECT_EQ(VornSettings::AllowedExtensions(), (std::vector<std::string>{chrome, firefox}));
    // --forget-extension takes its origin in the = form too, and removes just that one origin.
    EXPECT_EQ(runProgram(GETTER, {"--forget-extension=" + chrome}, logs.Path()).status, 0);
    EXPECT_EQ(VornSettings::AllowedExtensions(), std::vector<std::string>{firefox});
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    // Refused: an origin that is not an extension's, one with a space, one with nothing after the
    // scheme, an origin given with a URL, and one given with another command.
    const Case refused[] = {
        {{"--allow-extension", "https://evil.example"}, "--allow-extension needs the origin of an extension"},
        {{"--allow-extension", "chrome-extension://a b"},
         "--allow-extension needs the origin of an extension"},
        {{"--forget-extension", "chrome-extension://"},
         "--forget-extension needs the origin of an extension"},
        {{"--allow-extension", chrome, "http://127.0.0.1/x"}, "take no URL"},
        {{"--allow-extension", chrome, "--list"}, "cannot be combined with another command"},
    };
    for (const Case& c : refused) {
        const ProgramOutcome outcome = runProgram(GETTER, c.arguments, logs.Path());
        EXPECT_EQ(outcome.status, 2) << outcome.err;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    }
    // The refused runs left the stored list as it was before them.
    EXPECT_EQ(VornSettings::AllowedExtensions(), std::vector<std::string>{firefox});
}

} // namespace
