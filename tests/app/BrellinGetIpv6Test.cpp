// brellin-get with IPv6 addresses as a user gives them: a bracketed literal URL, and a SOCKS proxy record
// that names ::1, against nginx on [::1].
#include "base/VornKnownFolders.h"
#include "base/VornText.h"
#include "storage/VornDatabase.h"
#include "storage/VornProxyRecord.h"

#include "tests/support/BuildTree.h"
#include "tests/support/Ipv6Loopback.h"
#include "tests/support/MicroSocksServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Path of the built brellin-get program, worked out once when the test binary loads.
const std::string GETTER = builtProgram("brellin-get");

// Reads the log that a download keeps under its numeric id in the temporary home's data folder.
std::string downloadLog(int id) {
    return readWholeFile(VornKnownFolders::DataFolder() / std::to_string(id) / "LogFile.txt");
}

class BrellinGetIpv6 : public ::testing::Test {
protected:
    // Only a missing program fails; hosts without IPv6 loopback or nginx skip, with the reason
    // shown.
    void SetUp() override {
        ASSERT_EQ(access(GETTER.c_str(), X_OK), 0) << GETTER << " is not built";
        std::string reason;
        if (!ipv6LoopbackAvailable(reason)) {
            GTEST_SKIP() << "IPv6 tests skipped: " << reason;
        }
        if (!NginxServer::Available()) {
            GTEST_SKIP() << "nginx is not installed";
        }
        NginxServer::Options options;
        // With nginx listening on [::1] alone, a fetch that reaches the file must have gone over
        // IPv6.
        options.listenIpv4 = false;
        options.listenIpv6 = true;
        m_server = std::make_unique<NginxServer>(options);
        ASSERT_TRUE(m_server->Start()) << m_server->Error();
        // Both tests fetch this 1,200,000-byte file and compare the saved copy with it by SHA-256.
        m_served = m_server->WriteRandomFile("data.bin", 1200 * 1000, 66);
    }

    TempHome m_home;
    TempDir m_logs;
    TempDir m_dir;
    std::unique_ptr<NginxServer> m_server;
    std::filesystem::path m_served;
};

TEST_F(BrellinGetIpv6, ABracketedLiteralUrlIsFetchedAndStoredAsGiven) {
    // Url6 writes the host as the bracketed literal [::1].
    const std::string url = m_server->Url6("/data.bin");
    const std::filesystem::path out = m_dir / "out";
    ProgramOutcome outcome = runProgram(GETTER, {url, "-c", "4", "-o", out.string()}, m_logs.Path());
    ASSERT_EQ(outcome.status, 0) << outcome.err << downloadLog(1);
    EXPECT_EQ(fileSha256(out / "data.bin"), fileSha256(m_served));
    // The log must show the address with its brackets and the port, after the two spaces the
    // program writes.
    EXPECT_NE(downloadLog(1).find("Connecting to  [::1]:" + std::to_string(m_server->Port())),
              std::string::npos)
        << downloadLog(1);

    VornDatabase database;
    ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
    // The stored URL is kept exactly as typed, brackets included, not rewritten to another form.
    EXPECT_EQ(database.LoadRecord(1).url.GivenText(), url);
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "status")), "Complete");
}

TEST_F(BrellinGetIpv6, ASocksProxyRecordNamingIpv6LoopbackCarriesTheDownload) {
    if (!MicroSocksServer::Available()) {
        GTEST_SKIP() << "microsocks is not installed";
    }
    MicroSocksServer proxy;
    // Set before Start, so the proxy listens on the IPv6 loopback that the record below names.
    proxy.ListenOnIpv6();
    ASSERT_TRUE(proxy.Start()) << proxy.Error();
    VornProxyRecord record;
    record.proxyType = VornProxyRecord::TYPE_SOCKS;
    record.enabled = 1;
    // The record holds the bare address ::1, without brackets; the log line below must still show
    // it in brackets.
    record.address = "::1";
    record.port = proxy.Port();
    ASSERT_TRUE(VornProxyRecord::Write(1, record));
    const std::filesystem::path out = m_dir / "out";
    ProgramOutcome outcome =
        runProgram(GETTER, {m_server->Url6("/data.bin"), "-c", "2", "-o", out.string()}, m_logs.Path());
    ASSERT_EQ(outcome.status, 0) << outcome.err << downloadLog(1);
    EXPECT_EQ(fileSha256(out / "data.bin"), fileSha256(m_served));
    EXPECT_NE(downloadLog(1).find("Via  SOCKS-Proxy at [::1]:" + std::to_string(proxy.Port())),
              std::string::npos)
        << downloadLog(1);

    // The same proxy given on the command line, its address in brackets as URLs write it.
    const std::filesystem::path given = m_dir / "given";
    // The same proxy through -x; this run is the second download, so its log is read with id 2.
    const std::string proxyUrl = "socks5h://[::1]:" + std::to_string(proxy.Port());
    outcome = runProgram(GETTER, {m_server->Url6("/data.bin"), "-x", proxyUrl, "-o", given.string()},
                         m_logs.Path());
    ASSERT_EQ(outcome.status, 0) << outcome.err << downloadLog(2);
    EXPECT_EQ(fileSha256(given / "data.bin"), fileSha256(m_served));
    EXPECT_NE(downloadLog(2).find("Via  SOCKS-Proxy at [::1]:" + std::to_string(proxy.Port())),
              std::string::npos)
        << downloadLog(2);
}

} // namespace
