// brellin-get as a user runs it: a real process against nginx on loopback, its exit status, its
// output, the database row it leaves, and resuming after it was killed.
#include "base/VornKnownFolders.h"
#include "base/VornText.h"
#include "storage/VornDatabase.h"

#include "tests/engine/support/EngineRun.h"
#include "tests/support/AuthServer.h"
#include "tests/support/BuildTree.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/StoredProgress.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

const std::string GETTER = builtProgram("brellin-get");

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

// The exit status of a process that has to end within the limit (or 128 + its signal); -1, after it was
// killed, when it did not end.
int waitAtMost(const Process& process, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(process.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(process.pid, SIGKILL);
            waitpid(process.pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string lastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') {
        trimmed.pop_back();
    }
    size_t newline = trimmed.rfind('\n');
    return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

class BrellinGet : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(GETTER.c_str(), X_OK), 0) << GETTER << " is not built";
        if (!NginxServer::Available()) {
            GTEST_SKIP() << "nginx is not installed";
        }
        NginxServer::Options options;
        options.slowRateBytes = 256 * 1024;
        m_server = std::make_unique<NginxServer>(options);
        ASSERT_TRUE(m_server->Start()) << m_server->Error();
    }

    std::filesystem::path WorkFolder(int id) const {
        return VornKnownFolders::DataFolder() / std::to_string(id);
    }

    TempHome m_home;
    TempDir m_logs;
    TempDir m_dir;
    std::unique_ptr<NginxServer> m_server;
};

TEST_F(BrellinGet, SavesIntoTheGivenFolderAndStoresTheDownload) {
    // Resumability is proven by the first ranged reply of a second connection. Served at the slow rate,
    // the first connection cannot fetch the whole file before that reply arrives, however loaded the
    // machine, so the stored resumable flag does not depend on timing.
    std::filesystem::path served = m_server->WriteRandomFile("slow/data.bin", 3 * 1000 * 1000, 21);
    std::filesystem::path out = m_dir / "out";
    Outcome outcome = run({m_server->Url("/slow/data.bin"), "-c", "8", "-o", out.string()}, m_logs.Path());
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(lastLine(outcome.out), "done 1 " + (std::filesystem::canonical(out) / "data.bin").string());
    EXPECT_EQ(fileSha256(out / "data.bin"), fileSha256(served));

    VornDatabase database;
    ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
    VornDownloadRecord record = database.LoadRecord(1);
    EXPECT_EQ(record.url.GivenText(), m_server->Url("/slow/data.bin"));
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "status")), "Complete");
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "filesize")), "3000000");
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "resumable")), "1");
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "filename")), "data.bin");
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "connections")), "8");
    EXPECT_EQ(vornWideToUtf8(database.FolderPath(1)), std::filesystem::canonical(out).string() + "/");
    EXPECT_EQ(folderEntries(WorkFolder(1)), std::vector<std::string>{"LogFile.txt"});
}

TEST_F(BrellinGet, WithoutAHomeFolderItRefusesAndWritesNothing) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to become a user without a password-database entry";
    }
    TempDir current;
    std::filesystem::permissions(current.Path(), std::filesystem::perms::all);
    const std::filesystem::path err = m_logs / "nohome-err.txt";
    pid_t child = fork();
    if (child == 0) {
        const uid_t stranger = 54321; // no entry in the password database
        int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(fd, STDERR_FILENO);
        if (chdir(current.Path().c_str()) != 0 || setgroups(0, nullptr) != 0 || setgid(stranger) != 0 ||
            setuid(stranger) != 0) {
            _exit(126);
        }
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            unsetenv(name);
        }
        const std::string url = m_server->Url("/nohome.bin");
        execl(GETTER.c_str(), GETTER.c_str(), url.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 127 || WEXITSTATUS(status) == 126) {
        GTEST_SKIP() << "the test user cannot run " << GETTER;
    }
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(readWholeFile(err).find("no home folder is known"), std::string::npos) << readWholeFile(err);
    EXPECT_TRUE(std::filesystem::is_empty(current.Path()));
}

TEST_F(BrellinGet, AFolderThatCannotBeWrittenIsRefusedBeforeTheFirstRequest) {
    m_server->WriteRandomFile("big.iso", 200000, 3);
    // Not even root can make a file in /proc.
    Outcome outcome = run({m_server->Url("/big.iso"), "-o", "/proc"}, m_logs.Path());
    EXPECT_EQ(outcome.status, 3);
    EXPECT_NE(outcome.err.find("cannot write into the folder /proc"), std::string::npos) << outcome.err;
    EXPECT_TRUE(m_server->Requests().empty());
}

TEST_F(BrellinGet, AFolderNameWithPercentSignsIsKeptAsGiven) {
    std::filesystem::path served = m_server->WriteRandomFile("sheet.bin", 50000, 9);
    const std::filesystem::path out = m_dir / "out%41b";
    Outcome outcome = run({m_server->Url("/sheet.bin"), "-c", "2", "-o", out.string()}, m_logs.Path());
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(lastLine(outcome.out), "done 1 " + (std::filesystem::canonical(out) / "sheet.bin").string());
    EXPECT_EQ(fileSha256(out / "sheet.bin"), fileSha256(served));
}

TEST_F(BrellinGet, WithoutAFolderTheFileGoesToItsCategoryInDownloads) {
    std::filesystem::path served = m_server->WriteRandomFile("music.mp3", 100000, 2);
    Outcome outcome = run({m_server->Url("/music.mp3"), "-q"}, m_logs.Path());
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, ""); // -q prints nothing but errors
    std::filesystem::path saved = m_home.Home() / "Downloads" / "Audio" / "music.mp3";
    EXPECT_EQ(fileSha256(saved), fileSha256(served));
}

TEST_F(BrellinGet, AFailedDownloadExitsNonZeroWithTheEngineText) {
    Outcome outcome =
        run({m_server->Url("/nothing-here.bin"), "-o", (m_dir / "out").string()}, m_logs.Path());
    EXPECT_EQ(outcome.status, 8);
    EXPECT_NE(outcome.err.find("HTTP/1.1 404 Not Found"), std::string::npos) << outcome.err;
    VornDatabase database;
    ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "errortext")), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "status")).rfind("Error", 0), 0u);
}

// Kills brellin-get once the segment table claims part of the file, runs it again, and checks that the
// second run completes the same download byte for byte, fetching only what was missing.
void killAndResume(NginxServer& server, const std::filesystem::path& logs, const std::filesystem::path& dir,
                   const std::filesystem::path& work) {
    const int64_t size = 4 * 1024 * 1024;
    std::filesystem::path served = server.WriteRandomFile("slow/movie.mp4", size, 8);
    std::string out = (dir / "out").string();
    Process first = launch({server.Url("/slow/movie.mp4"), "-c", "2", "-o", out}, logs);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (storedSegmentBytes(work) < 512 * 1024 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(first.pid, SIGKILL);
    const int firstStatus = waitFor(first);
    int64_t written = storedSegmentBytes(work);
    ASSERT_GE(written, 512 * 1024) << "first run ended with " << firstStatus << ": "
                                   << readWholeFile(first.out) << readWholeFile(first.err)
                                   << readWholeFile(work / "LogFile.txt");
    ASSERT_LT(written, size);
    const int64_t sentBefore = server.SettledBytesSent();

    Outcome second = run({server.Url("/slow/movie.mp4"), "-c", "2", "-o", out}, logs);
    ASSERT_EQ(second.status, 0) << second.err << readWholeFile(work / "LogFile.txt");
    EXPECT_EQ(fileSha256(dir / "out" / "movie.mp4"), fileSha256(served));
    // One download, resumed: the same record; the second run asked only for what the table did not claim,
    // and fetched no more than that (what the first run received after its last flush is fetched again,
    // and is not counted as held), give or take one burst of the server: nginx sends a fresh request a
    // second's worth of its rate at once (256 KiB here), and a split near the end may take from a
    // connection a short tail that such a burst already brought it (too short to ask again for).
    VornDatabase database;
    ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
    EXPECT_EQ(database.LargestDownloadId(), 1);
    const std::string log = readWholeFile(work / "LogFile.txt");
    const size_t resumed = log.find("Trying to Resume Download");
    ASSERT_NE(resumed, std::string::npos) << log;
    EXPECT_EQ(log.find("Resume failed", resumed), std::string::npos) << log;
    EXPECT_EQ(log.find("Range = 0-", resumed), std::string::npos) << log;
    EXPECT_NE(log.find("Range = ", resumed), std::string::npos) << log;
    const int64_t burst = 256 * 1024;
    EXPECT_LE(server.SettledBytesSent() - sentBefore, size - written + size / 32 + burst + 16 * 1024)
        << log.substr(resumed);
}

TEST_F(BrellinGet, AKilledDownloadResumesAndFetchesOnlyWhatWasMissing) {
    killAndResume(*m_server, m_logs.Path(), m_dir.Path(), WorkFolder(1));
}

TEST(BrellinGetHttps, AKilledHttpsDownloadResumesAndFetchesOnlyWhatWasMissing) {
    ASSERT_EQ(access(GETTER.c_str(), X_OK), 0) << GETTER << " is not built";
    if (!NginxServer::Available()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    TempHome home;
    TempDir logs;
    TempDir dir;
    TestCertificates certificates;
    ScopedEnv env;
    env.Set("SSL_CERT_FILE", certificates.CaFile().string());
    NginxServer::Options options;
    options.slowRateBytes = 256 * 1024;
    options.certificateFile = certificates.ServerCert();
    options.keyFile = certificates.ServerKey();
    NginxServer server(options);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_EQ(server.Url("/x").rfind("https://", 0), 0u);
    killAndResume(server, logs.Path(), dir.Path(), VornKnownFolders::DataFolder() / "1");
}

TEST_F(BrellinGet, SigtermStopsCleanlyAndKeepsTheSegmentTable) {
    std::filesystem::path served = m_server->WriteRandomFile("slow/paper.pdf", 3 * 1024 * 1024, 4);
    std::string out = (m_dir / "out").string();
    Process first = launch({m_server->Url("/slow/paper.pdf"), "-c", "1", "-o", out}, m_logs.Path());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (storedSegmentBytes(WorkFolder(1)) < 256 * 1024 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(first.pid, SIGTERM);
    EXPECT_EQ(waitFor(first), 130);
    EXPECT_TRUE(std::filesystem::exists(WorkFolder(1) / "segments.bin"));
    VornDatabase database;
    ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "status")).rfind("Paused (", 0), 0u);

    Outcome second = run({m_server->Url("/slow/paper.pdf"), "-c", "8", "-o", out}, m_logs.Path());
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(fileSha256(m_dir / "out" / "paper.pdf"), fileSha256(served));
}

// The engine stores the category folder as the download's folder once the name is known; a stopped
// download must still be found by the folder the user asked for.
TEST_F(BrellinGet, AStoppedDownloadIsFoundAgainBelowItsCategoryFolder) {
    std::filesystem::path served = m_server->WriteRandomFile("slow/clip.mp4", 2 * 1024 * 1024, 5);
    Process first = launch({m_server->Url("/slow/clip.mp4"), "-c", "2", "-q"}, m_logs.Path());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(WorkFolder(1) / "segments.bin") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(first.pid, SIGTERM);
    waitFor(first);
    const std::filesystem::path video = m_home.Home() / "Downloads" / "Video";
    {
        VornDatabase database;
        ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
        database.SetColumn(1, "folderpath", vornUtf8ToWide("'" + video.string() + "/'"));
    }
    Outcome second = run({m_server->Url("/slow/clip.mp4"), "-c", "8", "-q"}, m_logs.Path());
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(fileSha256(video / "clip.mp4"), fileSha256(served));
    VornDatabase database;
    ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
    EXPECT_EQ(database.LargestDownloadId(), 1);
    EXPECT_FALSE(std::filesystem::exists(WorkFolder(2)));
}

TEST_F(BrellinGet, ASecondProcessOnTheSameDownloadRefusesAndTouchesNothing) {
    // The work folder is made and locked when the download is claimed and stays until it ends: the whole
    // download (4 s at the slow rate) is the window for the second process, not only the time between the
    // segment table's first write and the end, which a loaded machine can miss.
    std::filesystem::path served = m_server->WriteRandomFile("slow/shared.zip", 2 * 1024 * 1024, 6);
    const std::string out = (m_dir / "out").string();
    Process first = launch({m_server->Url("/slow/shared.zip"), "-c", "2", "-o", out}, m_logs.Path());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(WorkFolder(1)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Outcome second = run({m_server->Url("/slow/shared.zip"), "-c", "8", "-o", out}, m_logs.Path());
    EXPECT_NE(second.status, 0);
    EXPECT_NE(second.err.find("is running in another process"), std::string::npos) << second.err;
    EXPECT_EQ(waitFor(first), 0);
    EXPECT_EQ(fileSha256(m_dir / "out" / "shared.zip"), fileSha256(served));
    VornDatabase database;
    ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
    EXPECT_EQ(database.LargestDownloadId(), 1);
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "connections")), "2"); // the second run changed nothing
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "status")), "Complete");
}

TEST_F(BrellinGet, ADownloadThatCannotBeStoredIsRefusedBeforeAnythingIsFetched) {
    m_server->WriteRandomFile("kept.bin", 1000, 1);
    Outcome first = run({m_server->Url("/kept.bin"), "-q", "-o", (m_dir / "out").string()}, m_logs.Path());
    ASSERT_EQ(first.status, 0) << first.err;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((VornKnownFolders::DataFolder() / "VornDB.db").c_str(), &db), SQLITE_OK);
        const int result = sqlite3_exec(db,
                                        "create trigger refuse before insert on downloads "
                                        "begin select raise(abort, 'refused'); end",
                                        nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ASSERT_EQ(result, SQLITE_OK);
    }
    // The settings store no longer hands out fresh ids either: it is a folder now.
    std::filesystem::path settings = VornKnownFolders::SettingsFolder() / "settings.conf";
    std::filesystem::remove(settings);
    std::filesystem::create_directories(settings);
    const size_t before = m_server->Requests().size();
    Outcome second = run({m_server->Url("/other.bin"), "-o", (m_dir / "out").string()}, m_logs.Path());
    EXPECT_NE(second.status, 0);
    EXPECT_NE(second.err.find("cannot store the download"), std::string::npos) << second.err;
    EXPECT_EQ(m_server->Requests().size(), before);
    VornDatabase database;
    ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "status")), "Complete");
    EXPECT_EQ(database.LoadRecord(1).url.GivenText(), m_server->Url("/kept.bin"));
}

TEST(BrellinGetAuth, CredentialsComeFromTheUrlOrTheStoredSiteCredentials) {
    if (!NginxServer::Available()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    TempHome home;
    TempDir logs;
    TempDir dir;
    writeWholeFile(dir / "users", "alice:{PLAIN}secret\n");
    NginxServer::Options options;
    options.extraServerConfig = "    location /private/ { auth_basic \"Private\"; auth_basic_user_file " +
                                (dir / "users").string() + "; }\n";
    NginxServer server(options);
    ASSERT_TRUE(server.Start()) << server.Error();
    std::filesystem::path served = server.WriteRandomFile("private/doc.bin", 50000, 17);
    std::string url = server.Url("/private/doc.bin");
    std::string withUser = "http://alice:secret@" + url.substr(std::string("http://").size());

    Outcome refused = run({url, "-o", (dir / "a").string()}, logs.Path());
    EXPECT_EQ(refused.status, 6);
    EXPECT_NE(refused.err.find("Server Authenticate Failed for first Connection. (realm: Private)"),
              std::string::npos)
        << refused.err;

    Outcome fromUrl = run({withUser, "-o", (dir / "b").string()}, logs.Path());
    ASSERT_EQ(fromUrl.status, 0) << fromUrl.err;
    EXPECT_EQ(fileSha256(dir / "b" / "doc.bin"), fileSha256(served));
    // The password is kept scrambled in the site credentials; the stored URL keeps only the user.
    const std::string databaseBytes = readWholeFile(VornKnownFolders::DataFolder() / "VornDB.db");
    EXPECT_EQ(databaseBytes.find("secret"), std::string::npos);
    {
        VornDatabase database;
        ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
        EXPECT_EQ(database.LoadRecord(2).url.GivenText(),
                  "http://alice@" + url.substr(std::string("http://").size()));
        std::string user;
        std::string password;
        ASSERT_TRUE(database.FindCredentials(database.LoadRecord(2), user, password));
        EXPECT_EQ(user, "alice");
        EXPECT_EQ(password, "secret");
    }

    {
        VornDatabase database;
        ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
        VornDownloadRecord site(99, url, "", 1, 0, "normal");
        database.SaveCredentials(site, "alice", "secret");
    }
    Outcome stored = run({url, "-o", (dir / "c").string()}, logs.Path());
    ASSERT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(fileSha256(dir / "c" / "doc.bin"), fileSha256(served));
}

TEST_F(BrellinGet, OnATerminalOneProgressLineRedrawsInPlace) {
    if (access("/usr/bin/script", X_OK) != 0) {
        GTEST_SKIP() << "script(1) is not installed";
    }
    m_server->WriteRandomFile("slow/shown.bin", 600 * 1024, 12);
    std::string out = (m_dir / "out").string();
    // script(1) gives brellin-get a terminal of its own.
    std::string command = GETTER + " " + m_server->Url("/slow/shown.bin") + " -c 2 -o " + out;
    std::filesystem::path captured = m_logs / "terminal.txt";
    // The terminal it assumes: under TERM=dumb the program prints its lines instead.
    std::string shell =
        "TERM=xterm script -qec '" + command + "' /dev/null < /dev/null > " + captured.string();
    ASSERT_EQ(std::system(shell.c_str()), 0);
    std::string screen = readWholeFile(captured);
    EXPECT_NE(screen.find('\r'), std::string::npos);
    EXPECT_NE(screen.find("shown.bin  100.0%"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\x1b[K"), std::string::npos);
    EXPECT_NE(screen.find("saved " + out + "/shown.bin"), std::string::npos) << screen;
}

} // namespace

// As a new user would try it: a wrong password in the URL used to be sent again for ever.
TEST(BrellinGetAuth, ARefusedPasswordEndsAfterTwoRequestsAndNtlmWorksFromTheUrl) {
    if (!NginxServer::Available() || !AuthServer::Available()) {
        GTEST_SKIP() << "nginx or python3-ntlm-auth is not installed";
    }
    TempHome home;
    TempDir logs;
    TempDir dir;
    writeWholeFile(dir / "users", "alice:{PLAIN}secret\n");
    NginxServer::Options options;
    options.extraServerConfig = "    location /private/ { auth_basic \"Private\"; auth_basic_user_file " +
                                (dir / "users").string() + "; }\n";
    NginxServer server(options);
    ASSERT_TRUE(server.Start()) << server.Error();
    server.WriteRandomFile("private/doc.bin", 50000, 17);
    const std::string hostPath = server.Url("/private/doc.bin").substr(std::string("http://").size());

    Outcome refused = run({"http://alice:wrong@" + hostPath, "-o", (dir / "a").string()}, logs.Path());
    EXPECT_EQ(refused.status, 6);
    EXPECT_NE(refused.err.find("Server Authenticate Failed for first Connection. (realm: Private)"),
              std::string::npos)
        << refused.err;
    server.SettledBytesSent();
    EXPECT_EQ(server.Requests().size(), 2u);

    AuthServer::Options ntlm;
    ntlm.scheme = "ntlm";
    ntlm.user = "alice";
    ntlm.password = "p\xc3\xa4ss word";
    AuthServer scripted(ntlm);
    const std::string content(700000, 'n');
    ASSERT_TRUE(scripted.Start(content)) << scripted.Error();
    const std::string url = "http://alice:p%C3%A4ss%20word@" + scripted.Url("/n/file.bin").substr(7);
    Outcome fetched = run({url, "-c", "4", "-o", (dir / "b").string()}, logs.Path());
    ASSERT_EQ(fetched.status, 0) << fetched.err;
    EXPECT_TRUE(readWholeFile(dir / "b" / "file.bin") == content) << folderEntries(dir / "b").size();
}

// A server that answers every request with a malformed status line: each retry is printed (unless -q),
// --retries bounds them, and the download ends with the reply's text.
TEST(BrellinGetRetries, EachRetryOfAWrongReplyIsPrintedAndTheirNumberIsBounded) {
    ASSERT_EQ(access(GETTER.c_str(), X_OK), 0) << GETTER << " is not built";
    ScriptedReply malformed;
    malformed.bytes = "HTTP/1.1 two hundred OK\r\nContent-Length: 0\r\n\r\n";
    ScriptedHttpServer server(std::vector<ScriptedReply>{malformed});
    server.Start();
    struct Case {
        std::vector<std::string> options;
        size_t requests;
        std::vector<std::string> printed;
    };
    const Case cases[] = {
        {{"--retries", "2"}, 3, {"retry 1 of 2 (connection 1): ", "retry 2 of 2 (connection 1): "}},
        {{"--retries", "0"}, 1, {}},
        // Before the first byte the engine's own three retries end it sooner than the default limit.
        {{},
         4,
         {"retry 1 of 5 (connection 1): ", "retry 2 of 5 (connection 1): ", "retry 3 of 5 (connection 1): "}},
        {{"--retries", "2", "-q"}, 3, {}},
    };
    for (const Case& c : cases) {
        std::string given = "options:";
        for (const std::string& option : c.options) {
            given += " " + option;
        }
        SCOPED_TRACE(given);
        TempHome home;
        TempDir logs;
        TempDir out;
        const size_t before = server.Requests().size();
        std::vector<std::string> arguments{server.Url("/wrong.bin"), "-o", out.Path().string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        Outcome outcome = run(arguments, logs.Path());
        EXPECT_EQ(outcome.status, 8) << outcome.err;
        EXPECT_EQ(server.Requests().size() - before, c.requests);
        EXPECT_EQ(lastLine(outcome.err),
                  "brellin-get: " + server.Url("/wrong.bin") + ": Server Sent a MallFormed Status Line.");
        size_t lines = 0;
        for (size_t at = outcome.err.find("brellin-get: retry "); at != std::string::npos;
             at = outcome.err.find("brellin-get: retry ", at + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, c.printed.size()) << outcome.err;
        for (const std::string& text : c.printed) {
            EXPECT_NE(outcome.err.find(text + "Server Sent a MallFormed Status Line."), std::string::npos)
                << outcome.err;
        }
    }
}

// A folder on a file system with less room than the file: brellin-get fails with the shortage before
// the first byte is written, where it used to fill the disk and then retry for ever. The small file
// system is a tmpfs in a mount namespace of its own.
TEST_F(BrellinGet, AFileLargerThanTheFreeSpaceFailsBeforeItsFirstByteIsWritten) {
    if (geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0) {
        GTEST_SKIP() << "needs root and mount namespaces for a small file system";
    }
    m_server->WriteRandomFile("slow/large.iso", 3 * 1024 * 1024, 17);
    const std::filesystem::path folder = m_dir / "small";
    std::filesystem::create_directories(folder);
    const std::string mountThenRun = "mount --make-rprivate / && mount -t tmpfs -o size=1048576 "
                                     "brellin-small \"$1\" && shift && exec \"$@\"";
    Process process = launchProgram("/usr/bin/unshare",
                                    {"-m", "/bin/sh", "-c", mountThenRun, "sh", folder.string(), GETTER,
                                     m_server->Url("/slow/large.iso"), "-o", folder.string()},
                                    m_logs.Path());
    // Before the shortage was found, the download wrote until the disk was full and never ended.
    const int status = waitAtMost(process, std::chrono::seconds(90));
    const std::string err = readWholeFile(process.err);
    ASSERT_NE(status, -1) << "brellin-get did not end: " << err;
    EXPECT_EQ(status, 3) << err;
    EXPECT_NE(err.find("brellin-get: " + m_server->Url("/slow/large.iso") +
                       ": Not Enough Free Space on Disk: the File needs 3.1"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(" are free in " + std::filesystem::canonical(folder).string()), std::string::npos)
        << err;
    // The tmpfs went with the namespace; the folder below it never saw a byte.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// A disk that fills up midway (the file-size limit stands in for it) used to stall the download without a
// word and for ever: each retry is told on standard error with the disk's text, and once the retries
// gained nothing the download ends with the status of a file failure.
TEST_F(BrellinGet, AFullDiskMidwayIsToldAtEachRetryAndEndsAfterThem) {
    m_server->WriteRandomFile("slow/full.bin", 1024 * 1024, 19);
    const std::string url = m_server->Url("/slow/full.bin");
    ProgramOptions options;
    options.fileSizeLimit = 300000;
    Process process = launchProgram(
        GETTER, {url, "-c", "1", "--retries", "1", "-o", (m_dir / "out").string()}, m_logs.Path(), options);
    const int status = waitAtMost(process, std::chrono::seconds(120));
    const std::string err = readWholeFile(process.err);
    ASSERT_NE(status, -1) << "brellin-get did not end: " << err;
    EXPECT_EQ(status, 3) << err;
    EXPECT_NE(
        err.find("brellin-get: retry 1 of 1 (connection 1): Failed To Write Data On Disk. Seems Disk is "
                 "full.\n"),
        std::string::npos)
        << err;
    EXPECT_EQ(lastLine(err), "brellin-get: " + url + ": Failed To Write Data On Disk. Seems Disk is full.");
}

// Credentials given in the URL are for its host: a redirect to another host gets that host's stored site
// credentials instead, read by brellin-get from its database.
TEST(BrellinGetAuth, ARedirectToAnotherHostTakesThatHostsStoredCredentials) {
    ASSERT_EQ(access(GETTER.c_str(), X_OK), 0) << GETTER << " is not built";
    TempHome home;
    TempDir logs;
    TempDir dir;
    const std::string content(70000, 'k');
    const std::string alice = "Basic " + vornBase64Encode("alice:secret");
    const std::string bob = "Basic " + vornBase64Encode("bob:builder");
    auto asking = [&](const std::string& wanted, const std::string& location) {
        return [&, wanted, location](const ScriptedRequest& r, size_t) {
            if (r.Header("Authorization").value_or("") != wanted) {
                return ScriptedReply::Status(401, "Unauthorized", "",
                                             {"WWW-Authenticate: Basic realm=\"r\""});
            }
            if (!location.empty()) {
                return ScriptedReply::Status(302, "Found", "", {"Location: " + location});
            }
            return ScriptedReply::File(r, content);
        };
    };
    ScriptedHttpServer second(asking(bob, ""));
    second.Start();
    ScriptedHttpServer first(
        asking(alice, "http://localhost:" + std::to_string(second.Port()) + "/file.bin"));
    first.Start();
    {
        VornDatabase database;
        ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
        VornDownloadRecord site(99, "http://localhost/", "", 1, 0, "normal");
        ASSERT_TRUE(database.SaveCredentials(site, "bob", "builder"));
    }
    const std::string url = "http://alice:secret@127.0.0.1:" + std::to_string(first.Port()) + "/start";
    Outcome outcome = run({url, "-o", (dir / "out").string()}, logs.Path());
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(readWholeFile(dir / "out" / "file.bin") == content);
    EXPECT_FALSE(second.Requests().empty());
    for (const ScriptedRequest& r : second.Requests()) {
        EXPECT_NE(r.Header("Authorization").value_or(""), alice) << r.raw;
    }
}
