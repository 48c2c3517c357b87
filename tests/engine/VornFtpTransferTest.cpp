// FTP downloads on a real engine thread against real servers on loopback: vsftpd, and pyftpdlib with
// handlers that misbehave as some servers do.
#include "base/VornText.h"
#include "engine/VornEngineTypes.h"
#include "tests/engine/support/EngineRun.h"
#include "tests/support/Ipv6Loopback.h"
#include "tests/support/MicroSocksServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/PyFtpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/VsftpdServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The size is odd, so it cannot split evenly among 2, 4 or 8 connections and at least one range
// ends off an even boundary.
constexpr size_t FILE_SIZE = 3 * 1000 * 1000 + 17;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Each next search starts one byte past the last match, so overlapping occurrences count too;
    // a part that never occurs gives 0.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// The REST positions the server was asked for.
std::set<std::string> restPositions(const FtpServer& server) {
    std::set<std::string> positions;
    for (const std::string& command : commandsOf(server.Commands(), "REST")) {
        // substr(5) drops "REST " and keeps the position argument; the set keeps each position
        // once, so several REST 0 commands give one entry.
        positions.insert(command.substr(5));
    }
    return positions;
}

class FtpTransfer : public ::testing::Test {
protected:
    // Every call shares the fixture's folders, so a second Run in the same test finds what the
    // first left in work; the resume tests continue a stopped download this way, and Log reads the
    // LogFile.txt kept there.
    EngineRunResult Run(const std::string& url, const EngineRunOptions& options) {
        return runEngine(url, m_dir / "work", m_dir / "done", options);
    }
    // Both test servers accept this anonymous login unless a test replaces user and password.
    static EngineRunOptions Anonymous(uint8_t connections) {
        EngineRunOptions options;
        options.connections = connections;
        options.user = "anonymous";
        options.password = "@XoUkep";
        return options;
    }
    std::string Log() const { return readWholeFile(m_dir / "work" / "LogFile.txt"); }

    TempHome m_home;
    TempDir m_dir;
};

TEST_F(FtpTransfer, BothServersServeByteIdenticalFilesAtOneAndEightConnections) {
    struct Case {
        const char* server;
        uint8_t connections;
    };
    // vsftpd may be absent or need root, so its cases print a note and are skipped; pyftpdlib is
    // required and its absence fails the test.
    const Case cases[] = {{"vsftpd", 1}, {"vsftpd", 8}, {"pyftpdlib", 1}, {"pyftpdlib", 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " at " + std::to_string(c.connections));
        std::unique_ptr<FtpServer> server;
        if (std::string(c.server) == "vsftpd") {
            if (!VsftpdServer::Available()) {
                std::cout << "vsftpd skipped: not installed or not root\n";
                continue;
            }
            // Slow enough that the first connection cannot finish before the others start.
            server = std::make_unique<VsftpdServer>(VsftpdServer::Options{0, 1000 * 1000});
        } else {
            ASSERT_TRUE(PyFtpServer::Available());
            PyFtpServer::Options options;
            options.rate = 1000 * 1000;
            server = std::make_unique<PyFtpServer>(options);
        }
        ASSERT_TRUE(server->Start()) << server->Error();
        // The served name holds a space; the URL below escapes it as %20 and the saved file is
        // expected to carry the space again.
        const auto served = server->WriteRandomFile("pub/data set.bin", FILE_SIZE, c.connections);
        TempDir dir;
        EngineRunResult result = runEngine(server->Url("/pub/data%20set.bin"), dir / "work", dir / "done",
                                           Anonymous(c.connections));
        ASSERT_TRUE(result.completed)
            << vornWideToUtf8(result.errorText) << readWholeFile(dir / "work" / "LogFile.txt");
        EXPECT_EQ(vornWideToUtf8(result.fileName), "data set.bin");
        // Equal SHA-256 digests mean the saved file matches the served one byte for byte.
        EXPECT_EQ(fileSha256(result.SavedFile()), fileSha256(served));
        EXPECT_EQ(commandsOf(server->Commands(), "SIZE").size(), 1u) << "only the first connection asks";
        if (c.connections == 1) {
            // With one connection every REST names position 0; the set collapses repeats, so a
            // second REST 0 still passes but any other position fails.
            EXPECT_EQ(restPositions(*server), std::set<std::string>{"0"});
        } else {
            // More than two distinct positions show that several connections started mid-file, not
            // just at 0 and one other point.
            EXPECT_GT(restPositions(*server).size(), 2u) << "several connections fetched ranges of their own";
        }
    }
}

TEST_F(FtpTransfer, AStoppedDownloadResumesFetchingOnlyWhatWasMissing) {
    PyFtpServer::Options options;
    // The rate limit keeps the transfer slow enough that the stop at 600,000 bytes comes well
    // before the end.
    options.rate = 500 * 1000;
    PyFtpServer server(options);
    ASSERT_TRUE(server.Start()) << server.Error();
    const auto served = server.WriteRandomFile("f.iso", FILE_SIZE, 9);
    EngineRunOptions first = Anonymous(2);
    first.stopAfterBytes = 600 * 1000;
    EngineRunResult stopped = Run(server.Url("/f.iso"), first);
    ASSERT_TRUE(stopped.canceled) << vornWideToUtf8(stopped.errorText);
    // The server keeps commands from both runs, so this count marks where the resumed run's REST
    // commands begin.
    const size_t restsBefore = commandsOf(server.Commands(), "REST").size();

    EngineRunOptions second = Anonymous(2);
    second.resume = true;
    EngineRunResult resumed = Run(server.Url("/f.iso"), second);
    ASSERT_TRUE(resumed.completed) << vornWideToUtf8(resumed.errorText) << Log();
    EXPECT_EQ(fileSha256(resumed.SavedFile()), fileSha256(served));
    // The resumed run asks only for ranges from where the stored ones stopped, never from the start.
    const std::vector<std::string> rests = commandsOf(server.Commands(), "REST");
    // The resumed run must send at least one REST of its own; the loop checks only the commands
    // after the mark.
    ASSERT_GT(rests.size(), restsBefore);
    for (size_t i = restsBefore; i < rests.size(); ++i) {
        EXPECT_NE(rests[i], "REST 0");
    }
    // Two SIZE commands over two runs of two connections each: one per run.
    EXPECT_EQ(commandsOf(server.Commands(), "SIZE").size(), 2u) << "each run checks the size once";
    // An immediately called lambda gathers each progress message's text so the vector can be
    // const.
    const std::vector<std::string> progress = [&] {
        std::vector<std::string> texts;
        for (const VornMessage& message : resumed.messages) {
            if (message.id == WM_ENGINE_PROGRESS) {
                texts.push_back(message.text);
            }
        }
        return texts;
    }();
    ASSERT_FALSE(progress.empty());
    // atoll reads the leading number of the first progress text; a resumed run counting from zero
    // would fall below the bytes stored before the stop.
    EXPECT_GE(std::atoll(progress.front().c_str()), 600 * 1000)
        << "the resumed run starts from what was stored";
}

TEST_F(FtpTransfer, AResumedDownloadWhoseFileChangedEndsWithAMessage) {
    PyFtpServer::Options options;
    options.rate = 500 * 1000;
    PyFtpServer server(options);
    ASSERT_TRUE(server.Start()) << server.Error();
    server.WriteRandomFile("f.iso", FILE_SIZE, 9);
    EngineRunOptions first = Anonymous(1);
    // One connection, stopped after 300,000 bytes, leaves a partial download in the fixture's work
    // folder.
    first.stopAfterBytes = 300 * 1000;
    ASSERT_TRUE(Run(server.Url("/f.iso"), first).canceled);
    // The served file is replaced by one a byte longer, so the size stored with the partial
    // download no longer matches the server's.
    server.WriteRandomFile("f.iso", FILE_SIZE + 1, 10);
    EngineRunOptions second = Anonymous(1);
    second.resume = true;
    EngineRunResult resumed = Run(server.Url("/f.iso"), second);
    ASSERT_TRUE(resumed.failed);
    // The resume must fail with this text instead of joining the new file's bytes to the old ones.
    EXPECT_EQ(resumed.errorText, L"File Size Changed. Redownload file.");
}

TEST_F(FtpTransfer, ServersThatMisbehaveStillDeliverTheFileOrEndWithTheirFault) {
    struct Case {
        const char* mode;
        bool completes;
        std::wstring error;
        std::string logged;
        // Most cases run at four connections; sizesmaller sets its own count to be checked at one
        // and at eight.
        uint8_t connections = 4;
    };
    // An empty logged text passes the log check in any case, since finding an empty string always
    // succeeds; restwrong and sizesmaller are checked by their error text alone.
    const Case cases[] = {
        {"rest502", true, L"", "Resumability Changed : RESUMABILITY_UNKOWN -> RESUMABILITY_NOT_OK"},
        {"multiline", true, L"",
         "Server Response For Socket (1 ) = 230  mFtpStatus= FTP_STATE_COMMAND_SENT_PASS"},
        {"elsewhere", true, L"", "The server's passive reply names 127.0.0.2"},
        {"cut426", true, L"", "ErrorText = Network Error on Data-CONNECTION, Data Connection Closed."},
        {"restwrong", false, L"FTP Server Sent Bad Reply. Start Position of Segment is Incorrect.", ""},
        // Refused for good once the download runs: it ends after the bounded retries, never loops.
        {"retr550later", false, L"550 Permission denied.", "received the same wrong reply"},
        // Bytes past the announced size show that the size was wrong: never a file cut at it.
        {"sizesmaller", false, L"File Size Changed. Redownload file.", "", 1},
        {"sizesmaller", false, L"File Size Changed. Redownload file.", "", 8},
        // Past the file's real end every retry gains nothing: it ends after the bounded retries.
        {"sizelarger", false, L"Network Error on Data-CONNECTION, Data Connection Closed.",
         "failed 2 times with no byte gained"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " at " + std::to_string(c.connections) + " connections");
        PyFtpServer::Options options;
        options.mode = c.mode;
        // Every case runs with the same rate and cutAfter; only the mode differs, and the mode
        // chooses how the server misbehaves.
        options.rate = 2000 * 1000;
        options.cutAfter = 200 * 1000;
        PyFtpServer server(options);
        ASSERT_TRUE(server.Start()) << server.Error();
        const auto served = server.WriteRandomFile("f.bin", FILE_SIZE, 11);
        TempDir dir;
        EngineRunOptions run = Anonymous(c.connections);
        // One protocol retry keeps the failing cases short; with it, the sizelarger case expects
        // the log to report 2 failed attempts with no byte gained.
        run.protocolRetries = 1;
        EngineRunResult result = runEngine(server.Url("/f.bin"), dir / "work", dir / "done", run);
        const std::string log = readWholeFile(dir / "work" / "LogFile.txt");
        EXPECT_EQ(result.completed, c.completes) << vornWideToUtf8(result.errorText) << log;
        if (c.completes) {
            EXPECT_EQ(fileSha256(result.SavedFile()), fileSha256(served));
        } else {
            EXPECT_EQ(result.errorText, c.error);
        }
        EXPECT_TRUE(contains(log, c.logged)) << log;
    }
}

// The wrong password must end as ENGINE_ERROR_SERVER_AUTH, then the right one must complete
// against the same server.
TEST_F(FtpTransfer, ARefusedLoginIsAnAuthenticationFailure) {
    PyFtpServer::Options options;
    options.user = "alice";
    options.password = "s3cret";
    PyFtpServer server(options);
    ASSERT_TRUE(server.Start()) << server.Error();
    const auto served = server.WriteRandomFile("f.bin", 300 * 1000, 12);

    EngineRunOptions wrong = Anonymous(1);
    wrong.user = "alice";
    wrong.password = "guess";
    EngineRunResult refused = Run(server.Url("/f.bin"), wrong);
    ASSERT_TRUE(refused.failed);
    EXPECT_EQ(refused.errorCode, ENGINE_ERROR_SERVER_AUTH);

    // A fresh folder keeps whatever the refused run left in the fixture's work folder out of the
    // second run.
    TempDir dir;
    EngineRunOptions right = Anonymous(1);
    right.user = "alice";
    right.password = "s3cret";
    EngineRunResult passed = runEngine(server.Url("/f.bin"), dir / "work", dir / "done", right);
    ASSERT_TRUE(passed.completed) << vornWideToUtf8(passed.errorText);
    EXPECT_EQ(fileSha256(passed.SavedFile()), fileSha256(served));
}

// The engine asks for eight connections while the pyftpdlib server accepts two per address; the
// download must still finish on the accepted ones and log the refusal.
TEST_F(FtpTransfer, ServersThatRefuseExtraConnectionsDoNotFailARunningDownload) {
    std::vector<std::unique_ptr<FtpServer>> servers;
    if (VsftpdServer::Available()) {
        // vsftpd is added only where it can run; the pyftpdlib server always runs.
        servers.push_back(std::make_unique<VsftpdServer>(VsftpdServer::Options{2, 1000 * 1000}));
    }
    PyFtpServer::Options options;
    options.maxPerIp = 2;
    options.rate = 1000 * 1000;
    servers.push_back(std::make_unique<PyFtpServer>(options));
    for (auto& server : servers) {
        ASSERT_TRUE(server->Start()) << server->Error();
        const auto served = server->WriteRandomFile("f.bin", FILE_SIZE, 13);
        TempDir dir;
        EngineRunResult result = runEngine(server->Url("/f.bin"), dir / "work", dir / "done", Anonymous(8));
        const std::string log = readWholeFile(dir / "work" / "LogFile.txt");
        ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText) << log;
        EXPECT_EQ(fileSha256(result.SavedFile()), fileSha256(served));
        EXPECT_TRUE(contains(log, "The server refused an additional connection")) << log;
    }
}

// Without the microsocks binary there is no proxy, so the test is skipped instead of failed.
TEST_F(FtpTransfer, ThroughASocksProxyBothControlAndDataConnectionsTravel) {
    if (!MicroSocksServer::Available()) {
        GTEST_SKIP() << "microsocks is not installed";
    }
    MicroSocksServer proxy;
    ASSERT_TRUE(proxy.Start()) << proxy.Error();
    PyFtpServer::Options options;
    options.rate = 2000 * 1000;
    PyFtpServer server(options);
    ASSERT_TRUE(server.Start()) << server.Error();
    const auto served = server.WriteRandomFile("f.bin", FILE_SIZE, 14);
    EngineRunOptions viaProxy = Anonymous(4);
    // Setting socksPort sends the engine's connections through the local proxy.
    viaProxy.socksPort = proxy.Port();
    EngineRunResult result = Run(server.Url("/f.bin"), viaProxy);
    const std::string log = Log();
    ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText) << log;
    EXPECT_EQ(fileSha256(result.SavedFile()), fileSha256(served));
    // Each transfer has two handshakes: its control connection's and its data connection's.
    const size_t transfers = commandsOf(server.Commands(), "RETR").size();
    // The RETR count stands for the transfers made; each needs one handshake for its control
    // connection and one for its data connection, so the log must show at least twice as many.
    EXPECT_GE(count(log, "Socks HandShake OK for Socket"), 2 * transfers);
    // The log still names the server's own address for the data connection, not the proxy's.
    EXPECT_TRUE(contains(log, "Opening Data-Connection to 127.0.0.1:"));
}

// Over IPv6 the passive step is EPSV (PASV can name only an IPv4 address), and the data connection goes
// to the control connection's server at the port the reply names.
TEST_F(FtpTransfer, OverIpv6BothServersAreAskedWithEpsv) {
    // IPv6 loopback may be missing on the host; the reason is passed on with the skip.
    std::string reason;
    if (!ipv6LoopbackAvailable(reason)) {
        GTEST_SKIP() << "IPv6 tests skipped: " << reason;
    }
    struct Case {
        const char* server;
        uint8_t connections;
    };
    // vsftpd runs only at four connections here, pyftpdlib at one and four.
    const Case cases[] = {{"vsftpd", 4}, {"pyftpdlib", 1}, {"pyftpdlib", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " at " + std::to_string(c.connections));
        std::unique_ptr<FtpServer> server;
        if (std::string(c.server) == "vsftpd") {
            if (!VsftpdServer::Available()) {
                std::cout << "vsftpd skipped: not installed or not root\n";
                continue;
            }
            server = std::make_unique<VsftpdServer>(VsftpdServer::Options{0, 1000 * 1000});
        } else {
            ASSERT_TRUE(PyFtpServer::Available());
            PyFtpServer::Options options;
            options.rate = 1000 * 1000;
            server = std::make_unique<PyFtpServer>(options);
        }
        // The listening address must be chosen before Start.
        server->ListenOnIpv6();
        ASSERT_TRUE(server->Start()) << server->Error();
        const auto served = server->WriteRandomFile("pub/six.bin", FILE_SIZE, 6);
        TempDir dir;
        EngineRunResult result =
            runEngine(server->Url("/pub/six.bin"), dir / "work", dir / "done", Anonymous(c.connections));
        const std::string log = readWholeFile(dir / "work" / "LogFile.txt");
        ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText) << log;
        EXPECT_EQ(fileSha256(result.SavedFile()), fileSha256(served));
        const std::vector<std::string> commands = server->Commands();
        // One EPSV per RETR and no PASV at all means every data connection was opened through
        // EPSV.
        EXPECT_EQ(commandsOf(commands, "EPSV").size(), commandsOf(commands, "RETR").size());
        EXPECT_TRUE(commandsOf(commands, "PASV").empty());
        // [::1] in the log shows the data connection went to the control connection's IPv6
        // address.
        EXPECT_TRUE(contains(log, "Opening Data-Connection to [::1]:")) << log;
    }
}

// Needs both IPv6 loopback and microsocks; either one missing skips the test before any server
// starts.
TEST_F(FtpTransfer, OverIpv6ThroughASocksProxyBothConnectionsAskForTheAddress) {
    std::string reason;
    if (!ipv6LoopbackAvailable(reason)) {
        GTEST_SKIP() << "IPv6 tests skipped: " << reason;
    }
    if (!MicroSocksServer::Available()) {
        GTEST_SKIP() << "microsocks is not installed";
    }
    MicroSocksServer proxy;
    ASSERT_TRUE(proxy.Start()) << proxy.Error();
    PyFtpServer::Options options;
    options.rate = 2000 * 1000;
    PyFtpServer server(options);
    server.ListenOnIpv6();
    ASSERT_TRUE(server.Start()) << server.Error();
    const auto served = server.WriteRandomFile("f.bin", FILE_SIZE, 16);
    EngineRunOptions viaProxy = Anonymous(2);
    viaProxy.socksPort = proxy.Port();
    EngineRunResult result = Run(server.Url("/f.bin"), viaProxy);
    const std::string log = Log();
    ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText) << log;
    EXPECT_EQ(fileSha256(result.SavedFile()), fileSha256(served));
    // The proxy's address says nothing of the server's: the URL's IPv6 literal chooses EPSV.
    const std::vector<std::string> commands = server.Commands();
    EXPECT_EQ(commandsOf(commands, "EPSV").size(), commandsOf(commands, "RETR").size());
    EXPECT_TRUE(contains(log, "Opening Data-Connection to [::1]:")) << log;
    // As over IPv4, each transfer's control and data connections both pass through the proxy
    // handshake.
    EXPECT_GE(count(log, "Socks HandShake OK for Socket"), 2 * commandsOf(commands, "RETR").size());
}

} // namespace
