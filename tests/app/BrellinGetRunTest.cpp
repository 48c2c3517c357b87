// brellin-get's runs as terminal users and scripts make them: several URLs at once, URL lists from a
// pipe, names and restarts, checksums, JSON lines, the exit status of each kind of failure, and the
// stored downloads. Real processes against nginx on loopback.
#include "base/VornFormat.h"
#include "base/VornHash.h"
#include "base/VornKnownFolders.h"
#include "base/VornText.h"
#include "storage/VornDatabase.h"

#include "tests/support/BuildTree.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/StoredProgress.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// Resolved once for the whole run from the build tree; SetUp checks that it is executable, so a
// missing build fails every test with that message rather than with a launch error.
const std::string GETTER = builtProgram("brellin-get");

// Turns a byte string into lowercase hex, two characters per byte with the high nibble first: a
// byte 0xA7 gives "a7", and an empty input gives "". The checksum test uses it to build the SHA1=
// and md5= arguments from the digests it gets as bytes.
std::string hex(const std::string& bytes) {
    static const char* const digitChars = "0123456789abcdef";
    std::string text;
    // Reading each byte as unsigned char keeps bytes of 0x80 and above in 0..255, so the shift
    // gives 8..15 and never indexes outside the 16 digits.
    for (unsigned char byte : bytes) {
        text += digitChars[byte >> 4];
        text += digitChars[byte & 15];
    }
    return text;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Polls every 20 ms until the condition holds. It returns true at once if the condition already
// holds, and false once a failed check finds the deadline passed, so the condition is never called
// after the deadline. Tests use it to wait for stored progress, for a list status, or for a
// process to exit.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Each test counts on starting with no stored downloads, because its ids begin at 1
// (WorkFolder(1), database row 1, "start 1"). Members are destroyed in reverse order, so the
// server stops before the folder holding its password file goes.
class BrellinGetRun : public ::testing::Test {
protected:
    // Every test needs both the built program and nginx. A missing program is a failure, while a
    // missing nginx only skips the test.
    void SetUp() override {
        ASSERT_EQ(access(GETTER.c_str(), X_OK), 0) << GETTER << " is not built";
        if (!NginxServer::Available()) {
            GTEST_SKIP() << "nginx is not installed";
        }
        NginxServer::Options options;
        // The slow locations send at this rate per connection. The timing tests count on that: a
        // 512 KB file on one connection takes about 2 s.
        options.slowRateBytes = 256 * 1024;
        // The password file must exist before Start, because the server configuration names its
        // path.
        writeWholeFile(m_dir / "users", "alice:{PLAIN}secret\n");
        // /private/ asks for basic authentication with the realm "Private", which the failure test
        // expects in its message. /broken always answers 500, giving a server-error case besides
        // 404.
        options.extraServerConfig = "    location /private/ { auth_basic \"Private\"; auth_basic_user_file " +
                                    (m_dir / "users").string() +
                                    "; }\n    location = /broken { return 500; }\n";
        m_server = std::make_unique<NginxServer>(options);
        ASSERT_TRUE(m_server->Start()) << m_server->Error();
    }

    // Runs the program to its end and returns its status and output. The options can feed stdin,
    // set a folder or lower the descriptor limit.
    ProgramOutcome Get(const std::vector<std::string>& arguments, const ProgramOptions& options = {}) {
        return runProgram(GETTER, arguments, m_logs.Path(), options);
    }

    // Each stored download has a work folder named by its id under the data folder. Tests poll the
    // segment bytes stored there to know a run has fetched enough before they stop it.
    std::filesystem::path WorkFolder(int id) const {
        return VornKnownFolders::DataFolder() / std::to_string(id);
    }

    TempHome m_home;
    TempDir m_logs;
    TempDir m_dir;
    std::unique_ptr<NginxServer> m_server;
};

// With -j 3 and -c 1, all three downloads run at once on one connection each. The 404 in the
// middle must neither stop the other two nor lose its row.
TEST_F(BrellinGetRun, SeveralUrlsRunTogetherAndASummaryNamesTheFailure) {
    const auto first = m_server->WriteRandomFile("slow/one.bin", 300 * 1024, 1);
    const auto second = m_server->WriteRandomFile("slow/two.bin", 300 * 1024, 2);
    const std::string missing = m_server->Url("/missing.bin");
    const std::string out = (m_dir / "out").string();
    const ProgramOutcome outcome = Get({"-j", "3", "-c", "1", "-o", out, m_server->Url("/slow/one.bin"),
                                        missing, m_server->Url("/slow/two.bin")});
    // 8 is the status for a failure the server reported. The summary on the next lines tags it
    // "(server)".
    EXPECT_EQ(outcome.status, 8) << outcome.err;
    EXPECT_EQ(fileSha256(m_dir / "out" / "one.bin"), fileSha256(first));
    EXPECT_EQ(fileSha256(m_dir / "out" / "two.bin"), fileSha256(second));
    EXPECT_TRUE(contains(outcome.err, "brellin-get: " + missing + ": HTTP/1.1 404 Not Found")) << outcome.err;
    EXPECT_TRUE(contains(outcome.err, "brellin-get: 1 of 3 downloads failed: " + missing + " (server)"))
        << outcome.err;
    // Ids follow the order of the arguments, even though the downloads run together: one.bin is 1,
    // missing is 2, two.bin is 3.
    EXPECT_TRUE(contains(outcome.out, "done 1 " + out + "/one.bin")) << outcome.out;
    EXPECT_TRUE(contains(outcome.out, "done 3 " + out + "/two.bin")) << outcome.out;
    // Piped: a line per event, never a carriage return.
    EXPECT_EQ(outcome.out.find('\r'), std::string::npos);
    // Each is a row the desktop program lists.
    VornDatabase database;
    ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
    // The failed download is stored too, so all three rows exist.
    EXPECT_EQ(database.ListDownloads("all", "all", "id").size(), 3u);
    // rfind with position 0 is a prefix test: row 2's status only has to begin with "Error".
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(2, "status")).rfind("Error", 0), 0u);
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(3, "status")), "Complete");
}

// Returns the position of the first exactly equal line, or lines.size() when there is none.
// Callers assert the result is below the size to catch a missing line.
size_t lineIndex(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// With -j 2 the second download starts before the first ends; with -j 1 only after it.
TEST_F(BrellinGetRun, JobsSetHowManyRunAtOnce) {
    const auto first = m_server->WriteRandomFile("slow/a.bin", 512 * 1024, 3);
    const auto second = m_server->WriteRandomFile("slow/b.bin", 512 * 1024, 4);
    struct Case {
        const char* jobs;
        bool together;
    };
    int n = 0;
    // The value is attached to the option here ("-j2"), so the joined short form is parsed too.
    for (const Case& c : {Case{"-j2", true}, Case{"-j1", false}}) {
        SCOPED_TRACE(c.jobs);
        // Each case writes to its own folder, because a second run into the same folder would meet
        // an existing a.bin, which is refused (status 3 in the naming test).
        const std::filesystem::path out = m_dir / std::to_string(++n);
        const ProgramOutcome outcome = Get(
            {c.jobs, "-c1", "-o", out.string(), m_server->Url("/slow/a.bin"), m_server->Url("/slow/b.bin")});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(fileSha256(out / "a.bin"), fileSha256(first));
        EXPECT_EQ(fileSha256(out / "b.bin"), fileSha256(second));
        // Rows from the first case stay stored, so the ids keep counting: case 1 gives 1 and 2,
        // case 2 gives 3 and 4, which makes firstId 2n-1 (1, then 3).
        const int firstId = 2 * n - 1;
        const std::vector<std::string> lines = textLines(outcome.out);
        const size_t secondStarted =
            lineIndex(lines, "start " + std::to_string(firstId + 1) + " " + m_server->Url("/slow/b.bin"));
        const size_t firstDone =
            lineIndex(lines, "done " + std::to_string(firstId) + " " + out.string() + "/a.bin");
        ASSERT_LT(secondStarted, lines.size()) << outcome.out;
        ASSERT_LT(firstDone, lines.size()) << outcome.out;
        // Overlap shows when b's start line comes before a's done line. With -j1, b may only start
        // after a is done.
        EXPECT_EQ(secondStarted < firstDone, c.together) << outcome.out;
    }
}

// Descriptors run out: 50 downloads at -j 32 under a limit of 128 used to fail 44 of them at once. A
// download that finds none waits for them, one that has connections goes on with those, and each says so;
// every download that could run ends complete.
TEST_F(BrellinGetRun, ALackOfDescriptorsMakesDownloadsWaitInsteadOfFailing) {
    // No -c is given, so each download uses its default number of connections. With 32 at once,
    // the 128 descriptors cannot serve all the sockets they would open.
    std::vector<std::string> arguments{"-j", "32", "-o", (m_dir / "many").string()};
    std::vector<std::filesystem::path> served;
    for (int i = 0; i < 50; ++i) {
        const std::string name = "many/f" + std::to_string(i) + ".bin";
        // Each file has its own size (1 MB plus i bytes) and seed, so a file written under
        // another's name fails its hash check.
        served.push_back(m_server->WriteRandomFile(name, 1024 * 1024 + static_cast<size_t>(i), 60 + i));
        arguments.push_back(m_server->Url("/" + name));
    }
    ProgramOptions options;
    // Only the child process gets this limit, not the test or nginx.
    options.descriptorLimit = 128;
    const ProgramOutcome outcome = Get(arguments, options);
    // Status 0 means none of the 50 failed. The stderr check below shows the limit was really hit
    // rather than never reached.
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(fileSha256(m_dir / "many" / ("f" + std::to_string(i) + ".bin")), fileSha256(served[i]))
            << i;
    }
    EXPECT_TRUE(contains(outcome.err, "the descriptor limit (128)")) << outcome.err;
}

TEST_F(BrellinGetRun, UrlsComeFromAPipeAfterThoseOnTheCommandLine) {
    std::vector<std::filesystem::path> served;
    for (int i = 0; i < 3; ++i) {
        served.push_back(m_server->WriteRandomFile("list/f" + std::to_string(i) + ".bin", 20000 + i, 10 + i));
    }
    // The list has a comment line, a blank line, a URL padded with spaces and ending in CRLF, a
    // commented-out URL, and a last URL with no newline. Only f1 and f2 should be read from it.
    const std::string list = "# files for the test\n\n   " + m_server->Url("/list/f1.bin") + "  \r\n" + "#" +
                             m_server->Url("/list/never.bin") + "\n" + m_server->Url("/list/f2.bin");
    ProgramOptions options;
    options.input = list;
    const std::string out = (m_dir / "out").string();
    // "-i -" reads URLs from stdin. The command-line URL comes first and gets id 1, then the list
    // in its order.
    const ProgramOutcome outcome = Get({"-o", out, "-i", "-", m_server->Url("/list/f0.bin")}, options);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fileSha256(m_dir / "out" / ("f" + std::to_string(i) + ".bin")), fileSha256(served[i]));
    }
    std::vector<std::string> starts;
    for (const std::string& line : textLines(outcome.out)) {
        if (line.rfind("start ", 0) == 0) {
            starts.push_back(line);
        }
    }
    EXPECT_EQ(starts, (std::vector<std::string>{"start 1 " + m_server->Url("/list/f0.bin"),
                                                "start 2 " + m_server->Url("/list/f1.bin"),
                                                "start 3 " + m_server->Url("/list/f2.bin")}));
    // The server never saw never.bin, so the "#" line was skipped, not tried and failed.
    for (const std::string& request : m_server->Requests()) {
        EXPECT_FALSE(contains(request, "never.bin"));
    }
}

TEST_F(BrellinGetRun, OutputNameIsKeptWhateverTheServerSuggestsAndNeverOverwrites) {
    // nginx calls a .bin file application/octet-stream: the name must not gain an extension from it.
    const auto served = m_server->WriteRandomFile("named/data.bin", 40000, 5);
    // Runs in m_dir, so the bare -O name is expected as m_dir / plain-name.
    const ProgramOptions here{std::nullopt, {}, m_dir.Path()};
    ProgramOutcome outcome = Get({"-O", "plain-name", m_server->Url("/named/data.bin")}, here);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(fileSha256(m_dir / "plain-name"), fileSha256(served));
    // Neither the URL's name nor a server-suggested extension may appear beside the given name.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "data.bin"));
    VornDatabase database;
    ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "filename")), "plain-name");

    // The request count is taken so the next check can prove the refusal comes before any request.
    const size_t requests = m_server->Requests().size();
    outcome = Get({"-O", "plain-name", m_server->Url("/named/data.bin")}, here);
    // 3 is the file-side status, the same one the Video-folder case gets in the failure test.
    EXPECT_EQ(outcome.status, 3);
    EXPECT_TRUE(contains(outcome.err, (m_dir / "plain-name").string() + " exists already")) << outcome.err;
    EXPECT_EQ(m_server->Requests().size(), requests);
    // -o and -O together: the name in that folder.
    outcome = Get({"-O", "other.dat", "-o", (m_dir / "sub").string(), m_server->Url("/named/data.bin")});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(fileSha256(m_dir / "sub" / "other.dat"), fileSha256(served));
}

// The name is given only on the first run. The resume, with a different connection count, must
// still write to "given".
TEST_F(BrellinGetRun, AResumedDownloadKeepsTheNameItWasGiven) {
    const auto served = m_server->WriteRandomFile("slow/named.bin", 2 * 1024 * 1024, 18);
    const std::string out = (m_dir / "out").string();
    ProgramProcess first = launchProgram(
        GETTER, {"-c", "1", "-O", "given", "-o", out, m_server->Url("/slow/named.bin")}, m_logs.Path());
    // 128 KB on one connection at 256 KB/s is about half a second of data, far from the 2 MB end.
    ASSERT_TRUE(waitUntil([&] { return storedSegmentBytes(WorkFolder(1)) >= 128 * 1024; }));
    kill(first.pid, SIGTERM);
    // 130 is the status the program gives when a SIGTERM stops it. That clean stop is what leaves
    // a stored download to resume.
    ASSERT_EQ(waitForProgram(first), 130);
    // Only the URL and folder are repeated, so the name can only come from what the first run
    // stored.
    const ProgramOutcome resumed = Get({"-c", "4", "-o", out, m_server->Url("/slow/named.bin")});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(fileSha256(m_dir / "out" / "given"), fileSha256(served));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "out" / "named.bin"));
}

// The speed --json reports is what arrives now, over the same seconds: after a resume the bytes fetched
// before are not counted again, and a limit above the real rate leaves the figure alone.
TEST_F(BrellinGetRun, TheReportedSpeedIsTheRealRateAfterAResumeAndUnderALimit) {
    const auto served = m_server->WriteRandomFile("slow/rate.bin", 8 * 1024 * 1024, 31);
    const std::string out = (m_dir / "out").string();
    const std::string url = m_server->Url("/slow/rate.bin");
    ProgramProcess first = launchProgram(GETTER, {"-c", "2", "-o", out, url}, m_logs.Path());
    // The run is stopped after 1 MB, so the resume starts with bytes that its speed figure must
    // not count.
    ASSERT_TRUE(waitUntil([&] { return storedSegmentBytes(WorkFolder(1)) >= 1024 * 1024; }));
    kill(first.pid, SIGTERM);
    ASSERT_EQ(waitForProgram(first), 130);

    // 4 connections of 256 KB/s each: about 1 MB/s, under a limit of 3000 KB/s.
    ProgramProcess resumed =
        launchProgram(GETTER, {"--json", "-c", "4", "--limit", "3000", "-o", out, url}, m_logs.Path());
    struct Sample {
        double seconds;
        int64_t downloaded;
        int64_t speed;
    };
    std::vector<Sample> samples;
    size_t read = 0;
    const auto start = std::chrono::steady_clock::now();
    // Finds `"field":` and reads the integer after it. The offset field.size()+3 skips the two
    // quotes and the colon: for `"speed":1234`, position at+8 is on the 1. atoll stops at the
    // comma, and a missing field gives -1.
    auto number = [](const std::string& line, const std::string& field) -> int64_t {
        const size_t at = line.find("\"" + field + "\":");
        return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + field.size() + 3);
    };
    // resumed.out is a file the child writes while it runs. The lambda reads only complete lines
    // from the saved offset up to the last newline, so a half-written line waits for the next
    // call. All lines in one batch get the same read time.
    auto collect = [&] {
        const std::string text = readWholeFile(resumed.out);
        const size_t end = text.rfind('\n');
        // No newline at all, or none past the offset, means nothing new is complete yet.
        if (end == std::string::npos || end + 1 <= read) {
            return;
        }
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (const std::string& line : textLines(text.substr(read, end + 1 - read))) {
            if (contains(line, "\"event\":\"progress\"")) {
                samples.push_back({now, number(line, "downloaded"), number(line, "speed")});
            }
        }
        read = end + 1;
    };
    int status = -1;
    // Each poll takes new lines and then checks whether the child exited, without blocking.
    // waitpid fills status once it reports this pid.
    ASSERT_TRUE(waitUntil(
        [&] {
            collect();
            pid_t ended = waitpid(resumed.pid, &status, WNOHANG);
            return ended == resumed.pid;
        },
        std::chrono::seconds(120)));
    // One last read picks up lines written between the final poll and the exit.
    collect();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readWholeFile(resumed.err);
    EXPECT_EQ(fileSha256(m_dir / "out" / "rate.bin"), fileSha256(served));
    // Each figure against the bytes that arrived over the same seconds: the meter covers about the last
    // two seconds, the reports come once a second.
    ASSERT_GE(samples.size(), 5u) << readWholeFile(resumed.out);
    std::vector<double> ratios;
    // Each window spans two reports, about two seconds, to match the meter. Example: downloaded
    // rising from 3,000,000 to 5,000,000 over 2.0 s gives a real 1,000,000 B/s; a shown 1,050,000
    // gives a ratio of 1.05.
    for (size_t i = 2; i < samples.size(); ++i) {
        const Sample& before = samples[i - 2];
        const Sample& now = samples[i];
        const double real =
            static_cast<double>(now.downloaded - before.downloaded) / (now.seconds - before.seconds);
        // Bytes must arrive in every window; this also keeps the ratio from dividing by zero.
        ASSERT_GT(real, 0.0);
        ratios.push_back(static_cast<double>(now.speed) / real);
        // Counting the megabyte fetched before the resume would push the early figures far above
        // the real rate; 2.0 bounds each figure.
        EXPECT_LT(ratios.back(), 2.0)
            << "at " << now.seconds << " s: " << now.speed << " B/s shown, " << real << " B/s real";
    }
    // The times are read times, not the program's, so single ratios jitter. The middle of the
    // sorted ratios (the upper middle for an even count) must sit within 0.3 of 1.
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    EXPECT_NEAR(median, 1.0, 0.3);
}

// A resume of a file that changed on the server is refused with the server's text (the ranges would join
// two versions); --restart drops the stored download and starts from zero under the same id. The first run
// is stopped cleanly, so its table holds what it fetched.
TEST_F(BrellinGetRun, RestartFetchesAFileTheServerChangedFromZero) {
    // 3 MB at 256 KB/s per connection on two connections lasts about six seconds, so stopping at
    // 256 KB leaves most of it unfetched.
    m_server->WriteRandomFile("slow/changing.iso", 3 * 1024 * 1024, 6);
    const std::string out = (m_dir / "out").string();
    const std::string url = m_server->Url("/slow/changing.iso");
    ProgramProcess first = launchProgram(GETTER, {"-c", "2", "-o", out, url}, m_logs.Path());
    ASSERT_TRUE(waitUntil([&] { return storedSegmentBytes(WorkFolder(1)) >= 256 * 1024; }));
    kill(first.pid, SIGTERM);
    ASSERT_EQ(waitForProgram(first), 130);
    // The same path now holds 700 KB of different bytes.
    const auto changed = m_server->WriteRandomFile("slow/changing.iso", 700 * 1024, 7);

    // A range of the old file from a server that has a new one.
    ProgramOutcome refused = Get({"-c", "2", "-o", out, url});
    EXPECT_EQ(refused.status, 8) << refused.err;
    EXPECT_TRUE(contains(refused.err, "brellin-get: " + url + ": File Has been Changed on Server."))
        << refused.err;

    // The run keeps id 1 and its row, checked below through LargestDownloadId and that row's
    // status and size: 700 * 1024 = 716800.
    ProgramOutcome restarted = Get({"--restart", "-c", "2", "-o", out, url});
    ASSERT_EQ(restarted.status, 0) << restarted.err;
    EXPECT_EQ(fileSha256(m_dir / "out" / "changing.iso"), fileSha256(changed));
    VornDatabase database;
    ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
    EXPECT_EQ(database.LargestDownloadId(), 1);
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "status")), "Complete");
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "filesize")), std::to_string(700 * 1024));
    // Nothing of the first file's work is left beside the result.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir / "out")) {
        EXPECT_EQ(entry.path().filename(), "changing.iso");
    }
}

TEST_F(BrellinGetRun, ChecksumsAreVerifiedAndAMismatchKeepsTheFileAsUnverified) {
    // An odd size (123457) keeps the file from being a whole number of any block or segment size.
    const auto served = m_server->WriteRandomFile("sum/data.bin", 123457, 8);
    const std::string bytes = readWholeFile(served);
    struct Case {
        std::string checksum;
        int status;
    };
    std::string wrong = fileSha256(served);
    // Changes the first hex digit to one that surely differs: '0' becomes '1', anything else
    // becomes '0'. The mismatch is then certain whatever the real digest is.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    // The names appear as sha-256, SHA1 and md5, so the algorithm name is matched with or without
    // a hyphen and in either case. 9 is the status for a mismatch.
    const Case cases[] = {
        {"sha-256=" + fileSha256(served), 0},
        {"SHA1=" + hex(vornSha1(bytes)), 0},
        {"md5=" + hex(vornMd5(bytes)), 0},
        {"sha-256=" + wrong, 9},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.checksum);
        const std::filesystem::path out = m_dir / std::to_string(++n);
        const ProgramOutcome outcome =
            Get({"--checksum", c.checksum, "-o", out.string(), m_server->Url("/sum/data.bin")});
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        // The file is kept in every case, the mismatch included.
        EXPECT_EQ(fileSha256(out / "data.bin"), fileSha256(served));
        if (c.status == 9) {
            EXPECT_TRUE(contains(outcome.err, "checksum mismatch: the sha-256 of " +
                                                  (out / "data.bin").string() + " is " + fileSha256(served) +
                                                  ", not " + wrong +
                                                  "; the file is kept, but it is unverified"))
                << outcome.err;
        }
    }
}

// Every line a --json run prints is read by Python's json module; the events and their fields are the
// documented ones.
TEST_F(BrellinGetRun, JsonLinesAreParsedByPythonsJsonModule) {
    // Without python3 the test skips, since Python does the parsing.
    if (access("/usr/bin/python3", X_OK) != 0) {
        GTEST_SKIP() << "python3 is not installed";
    }
    // The name holds a space and non-ASCII bytes, and the URL is its percent-escaped form. The
    // JSON must carry those bytes so that Python's utf-8 read decodes them into the same name.
    const auto served = m_server->WriteRandomFile("slow/json \xc3\xa9.bin", 700 * 1024, 9);
    const std::string out = (m_dir / "out").string();
    const std::string good = m_server->Url("/slow/json%20%C3%A9.bin");
    const ProgramOutcome outcome =
        Get({"--json", "-j", "2", "-c", "2", "-o", out, good, m_server->Url("/nope")});
    EXPECT_EQ(outcome.status, 8) << outcome.err;
    writeWholeFile(m_dir / "events.jsonl", outcome.out);
    // For each event, the script checks that its keys are exactly the set listed for its kind.
    // Progress must report size 716800 (700 * 1024) and a percent in 0..100. Python prints a JSON
    // null as None.
    const std::string script = R"(
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding='utf-8')]
fields = {'start': {'event', 'id', 'url', 'file', 'folder'},
          'progress': {'event', 'id', 'url', 'file', 'downloaded', 'size', 'percent', 'speed', 'eta'},
          'retry': {'event', 'id', 'url', 'connection', 'attempt', 'limit', 'message'},
          'done': {'event', 'id', 'url', 'file', 'path', 'size'},
          'error': {'event', 'id', 'url', 'file', 'status', 'kind', 'message', 'reason', 'path'}}
for e in events:
    assert set(e) == fields[e['event']], e
    assert isinstance(e['id'], int)
progress = [e for e in events if e['event'] == 'progress']
assert all(isinstance(e['downloaded'], int) and e['size'] == 716800 and 0 <= e['percent'] <= 100 for e in progress), progress
done = [e for e in events if e['event'] == 'done']
error = [e for e in events if e['event'] == 'error']
starts = [e for e in events if e['event'] == 'start']
print(len(starts), len(progress) > 0, done[0]['path'], done[0]['size'], done[0]['file'])
print(error[0]['status'], error[0]['kind'], error[0]['message'], error[0]['reason'], error[0]['path'])
)";
    writeWholeFile(m_dir / "check.py", script);
    const ProgramOutcome checked =
        runProgram("/usr/bin/python3", {(m_dir / "check.py").string(), (m_dir / "events.jsonl").string()},
                   m_logs.Path());
    ASSERT_EQ(checked.status, 0) << checked.err << outcome.out;
    const std::vector<std::string> lines = textLines(checked.out);
    ASSERT_EQ(lines.size(), 2u) << checked.out;
    // Two start events, at least one progress event, and the done event's path, size and file
    // name.
    EXPECT_EQ(lines[0], "2 True " + out + "/json \xc3\xa9.bin 716800 json \xc3\xa9.bin");
    // The 404 error has status 8 and kind server, and its reason and path are null.
    EXPECT_EQ(lines[1], "8 server HTTP/1.1 404 Not Found None None");
    EXPECT_EQ(fileSha256(m_dir / "out" / "json \xc3\xa9.bin"), fileSha256(served));
}

// Before the first reply a download is tried again three times; each retry is an event of its own, with
// the connection, its number and limit, and why.
TEST_F(BrellinGetRun, RetriesAreReportedAsEvents) {
    RefusingPort refusing;
    // The port comes from the listener's address and needs ntohs to become a host-order number.
    const std::string url =
        "http://127.0.0.1:" + std::to_string(ntohs(refusing.Address().sin_port)) + "/r.bin";
    const ProgramOutcome piped = Get({"-o", (m_dir / "a").string(), url});
    // 4 is the network status. Piped output gives the start line and one line per retry, each
    // counting toward the limit of 3.
    EXPECT_EQ(piped.status, 4);
    EXPECT_EQ(textLines(piped.out),
              (std::vector<std::string>{"start 1 " + url, "retry 1 attempt 1 of 3", "retry 1 attempt 2 of 3",
                                        "retry 1 attempt 3 of 3"}));
    EXPECT_TRUE(contains(piped.err, "brellin-get: retry 3 of 3 (connection 1): Error on Socket.\n"))
        << piped.err;
    // Without python3 only the JSON half is skipped, so the piped checks above still count.
    if (access("/usr/bin/python3", X_OK) != 0) {
        return;
    }
    const ProgramOutcome json = Get({"--json", "-o", (m_dir / "b").string(), url});
    EXPECT_EQ(json.status, 4);
    writeWholeFile(m_dir / "retries.jsonl", json.out);
    const ProgramOutcome checked = runProgram(
        "/usr/bin/python3",
        {"-c",
         "import json,sys\n"
         "for line in open(sys.argv[1]):\n"
         "    e = json.loads(line)\n"
         "    print(e['event'], e.get('attempt', ''), e.get('limit', ''), e.get('connection', ''), "
         "e.get('message', ''), e.get('status', ''), e.get('kind', ''), "
         "(e.get('reason') or '').split(' (')[0])\n",
         (m_dir / "retries.jsonl").string()},
        m_logs.Path());
    ASSERT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.out,
              "start       \nretry 1 3 1 Error on Socket.   \nretry 2 3 1 Error on Socket.   \n"
              "retry 3 3 1 Error on Socket.   \nerror    Error on Socket. 4 network Connection refused\n");
}

// The exit status names the kind of failure, and for the system's own refusals a second line gives
// the system's reason.
TEST_F(BrellinGetRun, EachKindOfFailureHasItsExitStatus) {
    // The test certificate is not trusted by the program, so fetching from this TLS server gives
    // the certificate failure (status 5) until -k is given.
    TestCertificates certificates;
    ASSERT_TRUE(certificates.Ok());
    NginxServer::Options tls;
    tls.certificateFile = certificates.ServerCert();
    tls.keyFile = certificates.ServerKey();
    NginxServer secure(tls);
    ASSERT_TRUE(secure.Start()) << secure.Error();
    secure.WriteRandomFile("secret.bin", 30000, 11);
    m_server->WriteRandomFile("private/doc.bin", 30000, 12);
    m_server->WriteRandomFile("film.mp4", 30000, 13);
    RefusingPort refusing;
    const std::string refusedUrl =
        "http://127.0.0.1:" + std::to_string(ntohs(refusing.Address().sin_port)) + "/x";
    // A label longer than 63 bytes cannot be put into a DNS query: the resolver refuses it without asking
    // anyone.
    const std::string unresolvable = "http://" + std::string(70, 'a') + ".test/x";
    // The Downloads folder's Video folder is a file: the data has nowhere to go.
    const std::filesystem::path downloads = m_home.Home() / "Downloads";
    std::filesystem::create_directories(downloads);
    writeWholeFile(downloads / "Video", "in the way");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string message;
        std::string reason;
    };
    const std::string out = (m_dir / "out").string();
    // Each case gives the status, the text expected in the first stderr line, and a reason prefix
    // for the second line. An empty reason means no second line is allowed.
    const Case cases[] = {
        {"refused", {"-o", out, refusedUrl}, 4, refusedUrl, "Connection refused (127.0.0.1:"},
        {"no such host",
         {"-o", out, unresolvable},
         4,
         "No Internet Connection or DNS Failed.",
         std::string(70, 'a') + ".test: "},
        {"untrusted certificate", {"-o", out, secure.Url("/secret.bin")}, 5, "SSL HandShake Error.", ""},
        {"authentication",
         {"-o", out, m_server->Url("/private/doc.bin")},
         6,
         "Server Authenticate Failed for first Connection. (realm: Private)",
         ""},
        {"not found", {"-o", out, m_server->Url("/gone.bin")}, 8, "HTTP/1.1 404 Not Found", ""},
        {"server error", {"-o", out, m_server->Url("/broken")}, 8, "HTTP/1.1 500 Internal Server Error", ""},
        {"file", {m_server->Url("/film.mp4")}, 3, "Failed To Open Segment-File.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramOutcome outcome = Get(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        // The retries before the first reply have lines of their own.
        std::vector<std::string> lines;
        for (const std::string& line : textLines(outcome.err)) {
            if (line.rfind("brellin-get: retry ", 0) != 0) {
                lines.push_back(line);
            }
        }
        ASSERT_GE(lines.size(), 1u);
        EXPECT_TRUE(contains(lines[0], c.message)) << outcome.err;
        if (c.reason.empty()) {
            EXPECT_EQ(lines.size(), 1u) << outcome.err;
        } else {
            ASSERT_EQ(lines.size(), 2u) << outcome.err;
            // The reason line starts with the program name and three spaces, then the system's
            // text.
            EXPECT_EQ(lines[1].rfind("brellin-get:   " + c.reason, 0), 0u) << outcome.err;
        }
    }
    // The same server trusted for this run only, with a warning line.
    const ProgramOutcome insecure = Get({"-k", "-o", out, secure.Url("/secret.bin")});
    EXPECT_EQ(insecure.status, 0) << insecure.err;
    EXPECT_TRUE(contains(insecure.err, "warning: certificate checks are off for this run (--insecure)"));
    // Credentials kept for the site: --resume of a refused download finds them once given.
    const ProgramOutcome withUser = Get({"-u", "alice:secret", "-o", out, m_server->Url("/private/doc.bin")});
    EXPECT_EQ(withUser.status, 0) << withUser.err;
}

TEST_F(BrellinGetRun, ASilentServerTimesOutAsTheUserAsked) {
    // The listener accepts connections but never answers, so only the timeout can end each
    // attempt.
    LoopbackListener silent;
    std::vector<int> accepted;
    std::atomic<bool> done{false};
    // Accept waits at most 200 ms, so the thread sees done soon after the run ends. The vector is
    // read only after join, so the two threads never touch it at once.
    std::thread acceptor([&] {
        while (!done) {
            const int fd = silent.Accept(std::chrono::milliseconds(200));
            if (fd >= 0) {
                accepted.push_back(fd);
            }
        }
    });
    const auto started = std::chrono::steady_clock::now();
    const ProgramOutcome outcome = Get({"--timeout", "1", "-o", (m_dir / "out").string(),
                                        "http://127.0.0.1:" + std::to_string(silent.Port()) + "/x"});
    const auto took = std::chrono::steady_clock::now() - started;
    // The thread is stopped and joined before the sockets are closed, so it can add none after the
    // closing loop.
    done = true;
    acceptor.join();
    for (int fd : accepted) {
        ::close(fd);
    }
    EXPECT_EQ(outcome.status, 4) << outcome.err;
    EXPECT_TRUE(contains(outcome.err, "Connection Timed Out.")) << outcome.err;
    // Four attempts of one second each, not four of the usual 26.
    EXPECT_LT(took, std::chrono::seconds(60));
    // At least four connections means the first attempt and its three retries all happened within
    // the one-second timeout.
    EXPECT_GE(accepted.size(), 4u);
}

// A --list line cut into its columns (two or more blanks apart; a name may hold single blanks).
std::vector<std::string> columns(const std::string& line) {
    std::vector<std::string> cells;
    size_t at = 0;
    while (at < line.size()) {
        size_t gap = line.find("  ", at);
        if (gap == std::string::npos) {
            gap = line.size();
        }
        cells.push_back(line.substr(at, gap - at));
        at = line.find_first_not_of(' ', gap);
        if (at == std::string::npos) {
            break;
        }
    }
    return cells;
}

TEST_F(BrellinGetRun, StoredDownloadsAreListedResumedAndRemoved) {
    const int64_t size = 1536 * 1024;
    const auto served = m_server->WriteRandomFile("slow/kept.iso", size, 14);
    m_server->WriteRandomFile("slow/dropped.iso", size, 15);
    const std::string out = (m_dir / "out").string();
    int id = 0;
    for (const char* name : {"kept.iso", "dropped.iso"}) {
        ++id;
        // One connection at 256 KB/s keeps each 1.5 MB run going long enough to be killed partway.
        ProgramProcess killed = launchProgram(
            GETTER, {"-c", "1", "-o", out, m_server->Url(std::string("/slow/") + name)}, m_logs.Path());
        // The lambda reads id by reference, and the wait ends within the same loop pass, so it
        // always polls the current download's folder.
        ASSERT_TRUE(waitUntil([&] { return storedSegmentBytes(WorkFolder(id)) >= 128 * 1024; }));
        // SIGKILL leaves no chance to stop cleanly; the rows must still list as Unfinished. The
        // exit status is not checked.
        kill(killed.pid, SIGKILL);
        waitForProgram(killed);
    }
    ProgramOutcome listed = Get({"--list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> lines = textLines(listed.out);
    ASSERT_EQ(lines.size(), 3u) << listed.out;
    EXPECT_EQ(columns(lines[0]), (std::vector<std::string>{"ID", "STATUS", "SIZE", "NAME", "FOLDER"}));
    // The newest id is listed first, so row 2 comes before row 1. The folder is shown with a
    // trailing slash.
    EXPECT_EQ(columns(lines[1]), (std::vector<std::string>{"2", "Unfinished", vornSizeTextShort(size),
                                                           "dropped.iso", out + "/"}));
    EXPECT_EQ(columns(lines[2]),
              (std::vector<std::string>{"1", "Unfinished", vornSizeTextShort(size), "kept.iso", out + "/"}));
    const ProgramOutcome json = Get({"--list", "--json"});
    // The JSON form gives the size in bytes, where the table shows short text.
    EXPECT_TRUE(contains(json.out, "{\"id\":1,\"status\":\"Unfinished\",\"size\":" + std::to_string(size) +
                                       ",\"name\":\"kept.iso\",\"folder\":\"" + out + "/\"}"))
        << json.out;

    // While another process runs it, it is listed so and cannot be removed.
    ProgramProcess running = launchProgram(GETTER, {"--resume", "1", "-c", "1"}, m_logs.Path());
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<std::string> now = textLines(Get({"--list"}).out);
        // The cell count is checked before indexing, because the list may be read before its rows
        // are complete.
        return now.size() == 3 && columns(now[2]).size() > 1 && columns(now[2])[1] == "Running";
    }));
    ProgramOutcome busy = Get({"--remove", "1"});
    // 1 is the status for refusing to remove a download another process holds.
    EXPECT_EQ(busy.status, 1);
    EXPECT_TRUE(contains(busy.err, "download 1 is running in another process")) << busy.err;
    EXPECT_EQ(waitForProgram(running), 0);
    EXPECT_EQ(fileSha256(m_dir / "out" / "kept.iso"), fileSha256(served));
    ProgramOutcome again = Get({"--resume", "1"});
    // Resuming a finished download succeeds with status 0 and only a note on stderr.
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(contains(again.err, "download 1 is complete already: " + out + "/kept.iso")) << again.err;

    // Removing the other deletes its work folder and its partial data, and nothing else.
    size_t before = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir / "out")) {
        // The partial data lies beside the output as a hidden file whose name holds the id, here
        // 2.
        before += entry.path().filename() == ".dropped.iso.2.brellin-part" ? 1 : 0;
    }
    EXPECT_EQ(before, 1u);
    ProgramOutcome removed = Get({"--remove", "2"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_TRUE(contains(removed.out, "removed download 2; ")) << removed.out;
    EXPECT_FALSE(std::filesystem::exists(WorkFolder(2)));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir / "out")) {
        left.push_back(entry.path().filename().string());
    }
    // Only the finished file is left in the folder, so the removal took the part file and nothing
    // else.
    EXPECT_EQ(left, std::vector<std::string>{"kept.iso"});
    lines = textLines(Get({"--list"}).out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(columns(lines[1])[1], "Complete") << lines[1];
    // After removal id 2 is unknown, and that gives the same status 2 as an unknown --resume.
    EXPECT_EQ(Get({"--remove", "2"}).status, 2);
    const ProgramOutcome unknown = Get({"--resume", "99"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "brellin-get: there is no stored download with id 99 (see --list)\n");
    // A finished download is forgotten; its file stays.
    EXPECT_EQ(Get({"--remove", "1"}).status, 0);
    EXPECT_EQ(fileSha256(m_dir / "out" / "kept.iso"), fileSha256(served));
    EXPECT_EQ(textLines(Get({"--list"}).out).size(), 1u);
}

// What the request options put on the wire, request by request (every range carries them).
TEST_F(BrellinGetRun, RequestOptionsReachTheServer) {
    // 300000 bytes split over -c 2 means several range requests, and each is checked below.
    const std::string content(300000, 'p');
    ScriptedHttpServer server(
        [&content](const ScriptedRequest& request, size_t) { return ScriptedReply::File(request, content); });
    server.Start();
    writeWholeFile(m_dir / "body.txt", "from=file&x=2");
    struct Case {
        std::vector<std::string> options;
        std::string method;
        std::string body;
    };
    const Case cases[] = {
        {{"-d", "a=1&b=2"}, "POST", "a=1&b=2"},
        {{"--post-file", (m_dir / "body.txt").string()}, "POST", "from=file&x=2"},
        {{}, "GET", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.body);
        const std::filesystem::path out = m_dir / std::to_string(++n);
        std::vector<std::string> arguments = {"-c",
                                              "2",
                                              "-H",
                                              "X-Token: abc",
                                              "--header=Accept: text/plain",
                                              "-A",
                                              "agent/9",
                                              "-e",
                                              "http://page.test/",
                                              "-o",
                                              out.string(),
                                              server.Url("/file.bin")};
        // The case's options go in front, so the URL stays the last argument.
        arguments.insert(arguments.begin(), c.options.begin(), c.options.end());
        // Requests from earlier cases stay in the server's record, so only those after this count
        // are checked.
        const size_t before = server.Requests().size();
        const ProgramOutcome outcome = Get(arguments);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(readWholeFile(out / "file.bin"), content);
        const std::vector<ScriptedRequest> requests = server.Requests();
        ASSERT_GT(requests.size(), before);
        for (size_t i = before; i < requests.size(); ++i) {
            const ScriptedRequest& request = requests[i];
            EXPECT_EQ(request.method, c.method);
            EXPECT_EQ(request.Header("X-Token"), "abc");
            EXPECT_EQ(request.Header("User-Agent"), "agent/9");
            EXPECT_EQ(request.Header("Referer"), "http://page.test/");
            // The user's Accept replaced the one Brellin sends by default.
            EXPECT_EQ(request.Header("Accept"), "text/plain");
            EXPECT_EQ(request.raw.find("Accept: */*"), std::string::npos);
            if (c.method == "POST") {
                EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
                // The length is the body's size: 7 for "a=1&b=2", 13 for the file's
                // "from=file&x=2".
                EXPECT_EQ(request.Header("Content-Length"), std::to_string(c.body.size()));
                // The body follows the blank line that ends the headers, exactly and with nothing
                // after it.
                EXPECT_TRUE(request.raw.ends_with("\r\n\r\n" + c.body)) << request.raw;
            }
        }
    }
}

// --user is kept in the site credentials: resuming by id needs no password again.
TEST_F(BrellinGetRun, ResumeByIdFindsTheCredentialsGivenWithUser) {
    const auto served = m_server->WriteRandomFile("private/slow.iso", 3 * 1024 * 1024, 17);
    // The private location is not a slow one: the run is held back with --limit instead.
    const std::string url = m_server->Url("/private/slow.iso");
    ProgramProcess first = launchProgram(
        GETTER, {"-u", "alice:secret", "--limit", "256", "-c", "1", "-o", (m_dir / "out").string(), url},
        m_logs.Path());
    // The second run gives no -u, so its success shows the credentials were stored with download
    // 1.
    ASSERT_TRUE(waitUntil([&] { return storedSegmentBytes(WorkFolder(1)) >= 128 * 1024; }));
    kill(first.pid, SIGTERM);
    ASSERT_EQ(waitForProgram(first), 130);
    // The resume is by id and passes --limit 0.
    const ProgramOutcome resumed = Get({"--resume", "1", "--limit", "0"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(fileSha256(m_dir / "out" / "slow.iso"), fileSha256(served));
    // Scrambled, never in plain text.
    EXPECT_EQ(readWholeFile(VornKnownFolders::DataFolder() / "VornDB.db").find("secret"), std::string::npos);
}

// A location file that names something other than a work file is not followed.
TEST_F(BrellinGetRun, RemoveNeverDeletesWhatALocationFileWronglyNames) {
    const std::filesystem::path precious = m_dir / "precious.txt";
    writeWholeFile(precious, "keep me");
    m_server->WriteRandomFile("slow/victim.iso", 3 * 1024 * 1024, 16);
    ProgramProcess killed =
        launchProgram(GETTER, {"-c", "1", "-o", (m_dir / "out").string(), m_server->Url("/slow/victim.iso")},
                      m_logs.Path());
    // The process is killed, not stopped, so its work folder and location file stay as they were.
    ASSERT_TRUE(waitUntil([&] { return storedSegmentBytes(WorkFolder(1)) >= 64 * 1024; }));
    kill(killed.pid, SIGKILL);
    waitForProgram(killed);
    // The location file is rewritten to point at a file that is not the download's partial data.
    writeWholeFile(WorkFolder(1) / "workfile.path", precious.string());
    // Removal still reports success and deletes the work folder, but it leaves the named file
    // untouched.
    EXPECT_EQ(Get({"--remove", "1"}).status, 0);
    EXPECT_EQ(readWholeFile(precious), "keep me");
    EXPECT_FALSE(std::filesystem::exists(WorkFolder(1)));
}

} // namespace
