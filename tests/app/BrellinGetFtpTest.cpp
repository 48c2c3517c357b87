// brellin-get fetching ftp:// URLs as a user runs it: real processes against vsftpd and pyftpdlib on
// loopback, directly and through microsocks, killed and resumed.
#include "base/VornKnownFolders.h"
#include "storage/VornDatabase.h"
#include "storage/VornProxyRecord.h"

#include "tests/support/BuildTree.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/MicroSocksServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/PyFtpServer.h"
#include "tests/support/StoredProgress.h"
#include "tests/support/TempDir.h"
#include "tests/support/VsftpdServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// Path of the built brellin-get program, worked out once when the test binary loads and shared by
// every test in this file.
const std::string GETTER = builtProgram("brellin-get");

// Each test gets a fresh set of members: a temporary home, where the data folder, the database and
// each download's LogFile.txt are looked for, a folder for the program's logs, and a folder the
// downloads are written into.
class BrellinGetFtp : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp fails the test rather than skipping it, so a missing pyftpdlib
        // fails every test here, while a missing vsftpd or microsocks only skips its own part.
        ASSERT_EQ(access(GETTER.c_str(), X_OK), 0) << GETTER << " is not built";
        ASSERT_TRUE(PyFtpServer::Available()) << "python3-pyftpdlib is not installed";
    }

    // Runs the program to completion with the given arguments and returns its exit status and its
    // standard output and error, so a failing assertion can print what the program said.
    ProgramOutcome Run(const std::vector<std::string>& arguments) {
        return runProgram(GETTER, arguments, m_logs.Path());
    }
    // Download ids count from 1 in each fresh home, so a test that numbers its runs in order can
    // read the log of the run it just made.
    std::string DownloadLog(int id) const {
        return readWholeFile(VornKnownFolders::DataFolder() / std::to_string(id) / "LogFile.txt");
    }

    TempHome m_home;
    TempDir m_logs;
    TempDir m_dir;
};

// The file is 4,000,003 bytes, which does not divide evenly among eight connections (4,000,003 / 8
// = 500,000.375), so the last part's odd length is part of what gets checked.
TEST_F(BrellinGetFtp, FetchesByteIdenticalFilesFromBothServersAtOneAndEightConnections) {
    struct Case {
        bool vsftpd;
        const char* connections;
    };
    // vsftpd cases come first; when they are skipped, `continue` runs before `++id`, so the
    // counter still matches the ids the program hands out to the pyftpdlib runs.
    const Case cases[] = {{true, "1"}, {true, "8"}, {false, "1"}, {false, "8"}};
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vsftpd ? "vsftpd" : "pyftpdlib") + " at " + c.connections);
        // Both servers are driven through the FtpServer base, so the start, write, fetch and check
        // steps below are the same for each.
        std::unique_ptr<FtpServer> server;
        if (c.vsftpd) {
            // vsftpd needs root as well as the package; without it only its two cases are passed
            // over with a printed note, and the test goes on.
            if (!VsftpdServer::Available()) {
                std::cout << "vsftpd skipped: not installed or not root\n";
                continue;
            }
            // Given the same 2000 * 1000 figure that the pyftpdlib cases set as their rate.
            server = std::make_unique<VsftpdServer>(VsftpdServer::Options{0, 2000 * 1000});
        } else {
            PyFtpServer::Options options;
            options.rate = 2000 * 1000;
            server = std::make_unique<PyFtpServer>(options);
        }
        ASSERT_TRUE(server->Start()) << server->Error();
        const auto served = server->WriteRandomFile("pub/archive.zip", 4 * 1000 * 1000 + 3, 30);
        // Each case writes into its own folder, out1 to out4, so one run's file cannot satisfy the
        // next case's check.
        const std::filesystem::path out = m_dir / ("out" + std::to_string(++id));
        ProgramOutcome outcome =
            Run({server->Url("/pub/archive.zip"), "-c", c.connections, "-o", out.string()});
        // On failure the program's standard error and its own download log are printed together,
        // which shows where the transfer stopped.
        ASSERT_EQ(outcome.status, 0) << outcome.err << DownloadLog(id);
        EXPECT_EQ(fileSha256(out / "archive.zip"), fileSha256(served));
        // No user name anywhere: the anonymous login.
        EXPECT_EQ(commandsOf(server->Commands(), "USER").front(), "USER anonymous");
    }
}

// The rate is kept low so that the program can be killed partway through a 4 MiB file; the second
// run must then send REST offsets past what is already on disk.
TEST_F(BrellinGetFtp, AKilledDownloadResumesFetchingOnlyWhatWasMissing) {
    PyFtpServer::Options options;
    options.rate = 512 * 1024;
    PyFtpServer server(options);
    ASSERT_TRUE(server.Start()) << server.Error();
    const int64_t size = 4 * 1024 * 1024;
    const auto served = server.WriteRandomFile("movie.mp4", static_cast<size_t>(size), 31);
    const std::string out = (m_dir / "out").string();
    // The first download in a fresh home gets id 1, so its working folder is the data folder's
    // "1".
    const std::filesystem::path work = VornKnownFolders::DataFolder() / "1";

    const ProgramProcess first =
        launchProgram(GETTER, {server.Url("/movie.mp4"), "-c", "2", "-o", out}, m_logs.Path());
    // Polls every 50 ms, for at most 60 seconds, until at least 512 KiB of segments are on disk,
    // so the kill lands after real progress.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (storedSegmentBytes(work) < 512 * 1024 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // SIGKILL cannot be caught, so the program gets no chance to save anything on its way out; the
    // resume has to work from what was already stored.
    kill(first.pid, SIGKILL);
    // Reaps the killed process, so the byte count below cannot grow any further.
    waitForProgram(first);
    // The stored amount must be strictly partial: at least 524,288 bytes and under 4,194,304, or
    // the second run would prove nothing about resuming.
    const int64_t written = storedSegmentBytes(work);
    ASSERT_GE(written, 512 * 1024);
    ASSERT_LT(written, size);
    // REST commands seen so far belong to the killed run; only those from index restsBefore on are
    // the second run's.
    const size_t restsBefore = commandsOf(server.Commands(), "REST").size();

    // The same URL and folder as the killed run, so the program picks up the stored download
    // instead of starting a new one.
    ProgramOutcome second = Run({server.Url("/movie.mp4"), "-c", "2", "-o", out});
    ASSERT_EQ(second.status, 0) << second.err << DownloadLog(1);
    EXPECT_EQ(fileSha256(m_dir / "out" / "movie.mp4"), fileSha256(served));
    const std::vector<std::string> rests = commandsOf(server.Commands(), "REST");
    // The second run must seek at least once, and none of its seeks may ask for offset 0.
    ASSERT_GT(rests.size(), restsBefore);
    for (size_t i = restsBefore; i < rests.size(); ++i) {
        EXPECT_NE(rests[i], "REST 0") << "the second run asked again for the start of the file";
    }
    VornDatabase database;
    ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
    // Largest id still 1: the resume reused the stored record instead of adding download 2.
    EXPECT_EQ(database.LargestDownloadId(), 1);
}

TEST_F(BrellinGetFtp, CredentialsInTheUrlLogIn) {
    PyFtpServer::Options options;
    options.user = "alice";
    options.password = "s3cret";
    PyFtpServer server(options);
    ASSERT_TRUE(server.Start()) << server.Error();
    const auto served = server.WriteRandomFile("report.pdf", 200 * 1000, 32);
    // The second argument to Url puts "alice:s3cret@" in front of the host as the URL's user part.
    ProgramOutcome passed = Run({server.Url("/report.pdf", "alice:s3cret@"), "-o", (m_dir / "b").string()});
    ASSERT_EQ(passed.status, 0) << passed.err;
    EXPECT_EQ(fileSha256(m_dir / "b" / "report.pdf"), fileSha256(served));
}

TEST_F(BrellinGetFtp, ThroughTheSocksProxyOfTheSettingsBothConnectionsTravel) {
    if (!MicroSocksServer::Available()) {
        GTEST_SKIP() << "microsocks is not installed";
    }
    MicroSocksServer proxy;
    ASSERT_TRUE(proxy.Start()) << proxy.Error();
    VornProxyRecord record;
    record.proxyType = VornProxyRecord::TYPE_SOCKS;
    record.enabled = 1;
    record.address = "127.0.0.1";
    record.port = proxy.Port();
    // The SOCKS record is written into the settings before the run, with no -x on the command
    // line, so any proxy use comes from the stored record.
    ASSERT_TRUE(VornProxyRecord::Write(3, record));
    PyFtpServer::Options options;
    options.rate = 2000 * 1000;
    PyFtpServer server(options);
    ASSERT_TRUE(server.Start()) << server.Error();
    const auto served = server.WriteRandomFile("disk.iso", 3 * 1000 * 1000, 33);
    ProgramOutcome outcome = Run({server.Url("/disk.iso"), "-c", "4", "-o", (m_dir / "out").string()});
    const std::string log = DownloadLog(1);
    ASSERT_EQ(outcome.status, 0) << outcome.err << log;
    EXPECT_EQ(fileSha256(m_dir / "out" / "disk.iso"), fileSha256(served));
    // The literal must match the log exactly, including the two spaces after "Via".
    EXPECT_NE(log.find("Via  SOCKS-Proxy at 127.0.0.1:" + std::to_string(proxy.Port())), std::string::npos);
    // A transfer's control and data connections each go through the proxy.
    size_t handshakes = 0;
    // Each search starts one character past the last hit, so each occurrence is counted once, and
    // the loop ends when find returns npos.
    for (size_t at = log.find("Socks HandShake OK"); at != std::string::npos;
         at = log.find("Socks HandShake OK", at + 1)) {
        ++handshakes;
    }
    // For example, four RETR commands need at least eight handshakes: one for the control
    // connection and one for the data connection of each transfer.
    EXPECT_GE(handshakes, 2 * commandsOf(server.Commands(), "RETR").size());
}

// FTP failures end with the exit status of their kind, like HTTP's: a refused login (530), a file the
// server does not have (550), a server that is not there.
TEST_F(BrellinGetFtp, EachKindOfFailureHasItsExitStatus) {
    PyFtpServer::Options options;
    options.user = "alice";
    options.password = "s3cret";
    PyFtpServer server(options);
    ASSERT_TRUE(server.Start()) << server.Error();
    server.WriteRandomFile("report.pdf", 200 * 1000, 34);
    // The "nowhere" URL points at this object's port; ntohs turns the port from network byte order
    // into the number written in the URL.
    RefusingPort refusing;
    const std::string nowhere =
        "ftp://127.0.0.1:" + std::to_string(ntohs(refusing.Address().sin_port)) + "/report.pdf";
    struct Case {
        std::string name;
        std::string url;
        int status;
        std::string message;
    };
    // Expected statuses are 6 for the refused login, 8 for the missing file and 4 for the refused
    // connection, and each message is a piece of standard error's first line; "550 " keeps its
    // trailing space so that only the reply code followed by its text matches.
    const Case cases[] = {
        {"wrong password", server.Url("/report.pdf", "alice:wrong@"), 6,
         "Server Authenticate Failed for first Connection."},
        {"no such file", server.Url("/missing.pdf", "alice:s3cret@"), 8, "550 "},
        {"refused", nowhere, 4, "Error on Socket."},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramOutcome outcome =
            Run({"-q", "-o", (m_dir / ("out" + std::to_string(++id))).string(), c.url});
        EXPECT_EQ(outcome.status, c.status) << outcome.err << DownloadLog(id);
        const std::vector<std::string> lines = textLines(outcome.err);
        // A failure must say something on standard error even under -q; the assertion stops the
        // case before lines[0] is read on empty output.
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << outcome.err;
    }
}

} // namespace
