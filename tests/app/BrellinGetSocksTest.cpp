// brellin-get through the SOCKS proxy records of the settings store: real processes against nginx behind
// microsocks and dante on loopback.
#include "base/VornKnownFolders.h"
#include "storage/VornProxyRecord.h"
#include "storage/VornSettings.h"

#include "tests/support/BuildTree.h"
#include "tests/support/DanteServer.h"
#include "tests/support/MicroSocksServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/StoredProgress.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

const std::string GETTER = builtProgram("brellin-get");
const std::string SOCKS_PROBLEM = "Problem on SOCKS-Proxy. Check User, Password and Socks Setting.";

using Process = ProgramProcess;
using Outcome = ProgramOutcome;

Process launch(const std::vector<std::string>& arguments, const std::filesystem::path& logs) {
    return launchProgram(GETTER, arguments, logs);
}

int waitFor(const Process& process) {
    return waitForProgram(process);
}

Outcome run(const std::vector<std::string>& arguments, const std::filesystem::path& logs) {
    return runProgram(GETTER, arguments, logs);
}

// The SOCKS proxy for both HTTP and HTTPS, as the settings window stores it.
void useSocksProxy(uint16_t port, const std::string& user = "", const std::string& password = "") {
    VornProxyRecord record;
    record.proxyType = VornProxyRecord::TYPE_SOCKS;
    record.enabled = 1;
    record.address = "127.0.0.1";
    record.port = port;
    record.userName = user;
    record.password = password;
    ASSERT_TRUE(VornProxyRecord::Write(1, record));
    ASSERT_TRUE(VornProxyRecord::Write(2, record));
}

std::string downloadLog(int id) {
    return readWholeFile(VornKnownFolders::DataFolder() / std::to_string(id) / "LogFile.txt");
}

class BrellinGetSocks : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(GETTER.c_str(), X_OK), 0) << GETTER << " is not built";
        if (!NginxServer::Available() || !MicroSocksServer::Available() || !DanteServer::Available()) {
            GTEST_SKIP() << "nginx, microsocks or danted is not installed";
        }
        ASSERT_TRUE(m_certificates.Ok());
        m_env.Set("SSL_CERT_FILE", m_certificates.CaFile().string());
        NginxServer::Options plain;
        plain.slowRateBytes = 512 * 1024;
        NginxServer::Options tls = plain;
        tls.certificateFile = m_certificates.ServerCert();
        tls.keyFile = m_certificates.ServerKey();
        m_plain = std::make_unique<NginxServer>(plain);
        m_secure = std::make_unique<NginxServer>(tls);
        ASSERT_TRUE(m_plain->Start()) << m_plain->Error();
        ASSERT_TRUE(m_secure->Start()) << m_secure->Error();
    }

    TempHome m_home;
    TempDir m_logs;
    TempDir m_dir;
    TestCertificates m_certificates;
    ScopedEnv m_env;
    std::unique_ptr<NginxServer> m_plain;
    std::unique_ptr<NginxServer> m_secure;
};

TEST_F(BrellinGetSocks, FetchesByteIdenticalFilesThroughMicrosocksAndDante) {
    MicroSocksServer microsocks;
    ASSERT_TRUE(microsocks.Start()) << microsocks.Error();
    DanteServer dante;
    ASSERT_TRUE(dante.Start()) << dante.Error();
    const std::filesystem::path plain = m_plain->WriteRandomFile("data.bin", 1500 * 1000, 41);
    const std::filesystem::path secure = m_secure->WriteRandomFile("data.bin", 1500 * 1000, 42);
    struct Proxy {
        const char* name;
        uint16_t port;
    };
    int id = 0;
    for (const Proxy& proxy : {Proxy{"microsocks", microsocks.Port()}, Proxy{"dante", dante.Port()}}) {
        useSocksProxy(proxy.port);
        for (bool tls : {false, true}) {
            for (const char* connections : {"1", "8"}) {
                SCOPED_TRACE(std::string(proxy.name) + (tls ? " https -c " : " http -c ") + connections);
                ++id;
                const std::filesystem::path out = m_dir / ("out" + std::to_string(id));
                NginxServer& server = tls ? *m_secure : *m_plain;
                Outcome outcome = run({server.Url("/data.bin"), "-c", connections, "-q", "-o", out.string()},
                                      m_logs.Path());
                ASSERT_EQ(outcome.status, 0) << outcome.err;
                EXPECT_EQ(fileSha256(out / "data.bin"), fileSha256(tls ? secure : plain));
                const std::string log = downloadLog(id);
                EXPECT_NE(log.find("Via  SOCKS-Proxy at 127.0.0.1:" + std::to_string(proxy.port)),
                          std::string::npos)
                    << log;
                EXPECT_NE(log.find("Socks HandShake OK for Socket ( 1 ) using SOCKS5"), std::string::npos);
            }
        }
    }
}

TEST_F(BrellinGetSocks, AKilledDownloadResumesThroughTheProxy) {
    MicroSocksServer microsocks;
    ASSERT_TRUE(microsocks.Start()) << microsocks.Error();
    useSocksProxy(microsocks.Port());
    // Long enough to outlast the first table flushes: every fresh request starts with a burst.
    const int64_t size = 8 * 1024 * 1024;
    const std::filesystem::path served = m_plain->WriteRandomFile("slow/movie.mp4", size, 8);
    const std::string out = (m_dir / "out").string();
    const std::filesystem::path work = VornKnownFolders::DataFolder() / "1";
    Process first = launch({m_plain->Url("/slow/movie.mp4"), "-c", "2", "-o", out}, m_logs.Path());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (storedSegmentBytes(work) < 512 * 1024 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(first.pid, SIGKILL);
    waitFor(first);
    const int64_t written = storedSegmentBytes(work);
    ASSERT_GE(written, 512 * 1024);
    ASSERT_LT(written, size);

    Outcome second = run({m_plain->Url("/slow/movie.mp4"), "-c", "2", "-o", out}, m_logs.Path());
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(fileSha256(m_dir / "out" / "movie.mp4"), fileSha256(served));
    const std::string log = downloadLog(1);
    const size_t resumed = log.find("Trying to Resume Download");
    ASSERT_NE(resumed, std::string::npos) << log;
    EXPECT_NE(log.find("Socks HandShake OK", resumed), std::string::npos)
        << "the resumed run bypassed the proxy";
    // A resume, not a restart: the second run's first request starts where the first run's data ends.
    // (The bytes the server sent say little here: the proxy reads ahead of what the client keeps.)
    const size_t range = log.find("Range = ", resumed);
    ASSERT_NE(range, std::string::npos) << log;
    EXPECT_GT(std::atoll(log.c_str() + range + 8), 0) << log;
}

TEST_F(BrellinGetSocks, TheSocksVersionSettingPicksTheFirstVersionTried) {
    DanteServer dante;
    ASSERT_TRUE(dante.Start()) << dante.Error();
    useSocksProxy(dante.Port());
    ASSERT_TRUE(VornSettings::SetSocksVersion(4));
    const std::filesystem::path served = m_plain->WriteRandomFile("four.bin", 700 * 1000, 43);
    Outcome outcome = run({m_plain->Url("/four.bin"), "-q", "-o", (m_dir / "out").string()}, m_logs.Path());
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(fileSha256(m_dir / "out" / "four.bin"), fileSha256(served));
    const std::string log = downloadLog(1);
    // Dante refuses 4a, the first version tried; SOCKS 5 is never tried.
    EXPECT_NE(log.find("using SOCKS4a : Failed to Establish Connection to Socks-Server."), std::string::npos)
        << log;
    EXPECT_NE(log.find("Socks HandShake OK for Socket ( 1 ) using SOCKS4\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("SOCKS5"), std::string::npos) << log;
}

TEST_F(BrellinGetSocks, RefusalsEndWithAClearTextAndANonZeroStatus) {
    MicroSocksServer microsocks;
    microsocks.RequireCredentials("alice", "s3cret");
    ASSERT_TRUE(microsocks.Start()) << microsocks.Error();
    m_plain->WriteRandomFile("never.bin", 1000, 44);
    // A refused password stays the reason however the older versions fail after it.
    struct Case {
        const char* name;
        std::string password;
        int socksVersion;
        int status;
    };
    const Case cases[] = {
        {"wrong password", "wrong", 5, 6},
        {"no password", "", 5, 6},
        {"a SOCKS 5 proxy asked for SOCKS 4a and 4", "s3cret", 4, 4},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useSocksProxy(microsocks.Port(), "alice", c.password);
        ASSERT_TRUE(VornSettings::SetSocksVersion(c.socksVersion));
        Outcome outcome = run(
            {m_plain->Url("/never.bin"), "-q", "-o", (m_dir / std::to_string(++n)).string()}, m_logs.Path());
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_NE(outcome.err.find(SOCKS_PROBLEM), std::string::npos) << outcome.err;
    }
    EXPECT_TRUE(m_plain->Requests().empty());
}

} // namespace
