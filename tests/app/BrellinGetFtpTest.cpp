// brellin-get fetching ftp:// URLs as a user runs it: real processes against vsftpd and pyftpdlib on
// loopback, directly and through microsocks, killed and resumed.
#include "base/VornKnownFolders.h"
#include "storage/VornDatabase.h"
#include "storage/VornProxyRecord.h"

#include "tests/support/MicroSocksServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/PyFtpServer.h"
#include "tests/support/StoredProgress.h"
#include "tests/support/TempDir.h"
#include "tests/support/VsftpdServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

const std::string kGetter = std::string(BRELLIN_BINARY_DIR) + "/bin/brellin-get";

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

pid_t launch(const std::vector<std::string>& arguments, const std::filesystem::path& out,
             const std::filesystem::path& err) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(kGetter.c_str())};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execv(kGetter.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class BrellinGetFtp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(kGetter.c_str(), X_OK), 0) << kGetter << " is not built";
        ASSERT_TRUE(PyFtpServer::Available()) << "python3-pyftpdlib is not installed";
    }

    Outcome Run(const std::vector<std::string>& arguments) {
        const int n = m_runs++;
        const std::filesystem::path out = m_logs / ("out" + std::to_string(n));
        const std::filesystem::path err = m_logs / ("err" + std::to_string(n));
        Outcome outcome;
        outcome.status = waitFor(launch(arguments, out, err));
        outcome.out = readWholeFile(out);
        outcome.err = readWholeFile(err);
        return outcome;
    }
    std::string DownloadLog(int id) const {
        return readWholeFile(VornKnownFolders::DataFolder() / std::to_string(id) / "LogFile.txt");
    }

    TempHome m_home;
    TempDir m_logs;
    TempDir m_dir;
    int m_runs = 0;
};

TEST_F(BrellinGetFtp, FetchesByteIdenticalFilesFromBothServersAtOneAndEightConnections) {
    struct Case {
        bool vsftpd;
        const char* connections;
    };
    const Case cases[] = {{true, "1"}, {true, "8"}, {false, "1"}, {false, "8"}};
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vsftpd ? "vsftpd" : "pyftpdlib") + " at " + c.connections);
        std::unique_ptr<FtpServer> server;
        if (c.vsftpd) {
            if (!VsftpdServer::Available()) {
                std::cout << "vsftpd skipped: not installed or not root\n";
                continue;
            }
            server = std::make_unique<VsftpdServer>(VsftpdServer::Options{0, 2000 * 1000});
        } else {
            PyFtpServer::Options options;
            options.rate = 2000 * 1000;
            server = std::make_unique<PyFtpServer>(options);
        }
        ASSERT_TRUE(server->Start()) << server->Error();
        const auto served = server->WriteRandomFile("pub/archive.zip", 4 * 1000 * 1000 + 3, 30);
        const std::filesystem::path out = m_dir / ("out" + std::to_string(++id));
        Outcome outcome = Run({server->Url("/pub/archive.zip"), "-c", c.connections, "-o", out.string()});
        ASSERT_EQ(outcome.status, 0) << outcome.err << DownloadLog(id);
        EXPECT_EQ(fileSha256(out / "archive.zip"), fileSha256(served));
        // No user name anywhere: the anonymous login.
        EXPECT_EQ(commandsOf(server->Commands(), "USER").front(), "USER anonymous");
    }
}

TEST_F(BrellinGetFtp, AKilledDownloadResumesFetchingOnlyWhatWasMissing) {
    PyFtpServer::Options options;
    options.rate = 512 * 1024;
    PyFtpServer server(options);
    ASSERT_TRUE(server.Start()) << server.Error();
    const int64_t size = 4 * 1024 * 1024;
    const auto served = server.WriteRandomFile("movie.mp4", static_cast<size_t>(size), 31);
    const std::string out = (m_dir / "out").string();
    const std::filesystem::path work = VornKnownFolders::DataFolder() / "1";

    const pid_t first =
        launch({server.Url("/movie.mp4"), "-c", "2", "-o", out}, m_logs / "o1", m_logs / "e1");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (storedSegmentBytes(work) < 512 * 1024 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(first, SIGKILL);
    waitFor(first);
    const int64_t written = storedSegmentBytes(work);
    ASSERT_GE(written, 512 * 1024);
    ASSERT_LT(written, size);
    const size_t restsBefore = commandsOf(server.Commands(), "REST").size();

    Outcome second = Run({server.Url("/movie.mp4"), "-c", "2", "-o", out});
    ASSERT_EQ(second.status, 0) << second.err << DownloadLog(1);
    EXPECT_EQ(fileSha256(m_dir / "out" / "movie.mp4"), fileSha256(served));
    const std::vector<std::string> rests = commandsOf(server.Commands(), "REST");
    ASSERT_GT(rests.size(), restsBefore);
    for (size_t i = restsBefore; i < rests.size(); ++i) {
        EXPECT_NE(rests[i], "REST 0") << "the second run asked again for the start of the file";
    }
    VornDatabase database;
    ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
    EXPECT_EQ(database.LargestDownloadId(), 1);
}

TEST_F(BrellinGetFtp, CredentialsInTheUrlLogIn) {
    PyFtpServer::Options options;
    options.user = "alice";
    options.password = "s3cret";
    PyFtpServer server(options);
    ASSERT_TRUE(server.Start()) << server.Error();
    const auto served = server.WriteRandomFile("report.pdf", 200 * 1000, 32);
    Outcome refused = Run({server.Url("/report.pdf", "alice:wrong@"), "-o", (m_dir / "a").string()});
    EXPECT_NE(refused.status, 0);
    Outcome passed = Run({server.Url("/report.pdf", "alice:s3cret@"), "-o", (m_dir / "b").string()});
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
    record.proxyType = VornProxyRecord::kTypeSocks;
    record.enabled = 1;
    record.address = "127.0.0.1";
    record.port = proxy.Port();
    ASSERT_TRUE(VornProxyRecord::Write(3, record));
    PyFtpServer::Options options;
    options.rate = 2000 * 1000;
    PyFtpServer server(options);
    ASSERT_TRUE(server.Start()) << server.Error();
    const auto served = server.WriteRandomFile("disk.iso", 3 * 1000 * 1000, 33);
    Outcome outcome = Run({server.Url("/disk.iso"), "-c", "4", "-o", (m_dir / "out").string()});
    const std::string log = DownloadLog(1);
    ASSERT_EQ(outcome.status, 0) << outcome.err << log;
    EXPECT_EQ(fileSha256(m_dir / "out" / "disk.iso"), fileSha256(served));
    EXPECT_NE(log.find("Via  SOCKS-Proxy at 127.0.0.1:" + std::to_string(proxy.Port())), std::string::npos);
    // A transfer's control and data connections each go through the proxy.
    size_t handshakes = 0;
    for (size_t at = log.find("Socks HandShake OK"); at != std::string::npos;
         at = log.find("Socks HandShake OK", at + 1)) {
        ++handshakes;
    }
    EXPECT_GE(handshakes, 2 * commandsOf(server.Commands(), "RETR").size());
}

} // namespace
