// brellin-get with many downloads and more than one process: a batch of small downloads killed at a
// random moment ends or resumes with every file whole and a sound database, and two processes started
// together on one download never both fetch it. Real processes against nginx on loopback.
#include "base/VornKnownFolders.h"
#include "base/VornText.h"
#include "session/VornQueueSettings.h"
#include "storage/VornDatabase.h"
#include "storage/VornSettings.h"

#include "tests/support/BuildTree.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <thread>

namespace {

const std::string GETTER = builtProgram("brellin-get");

class BrellinGetBatch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(GETTER.c_str(), X_OK), 0) << GETTER << " is not built";
        if (!NginxServer::Available()) {
            GTEST_SKIP() << "nginx is not installed";
        }
        // A batch of 200 small files takes a few seconds: a kill lands in its middle.
        NginxServer::Options options;
        options.slowRateBytes = 128 * 1024;
        m_server = std::make_unique<NginxServer>(options);
        ASSERT_TRUE(m_server->Start()) << m_server->Error();
    }

    // The rows of the database as brellin-get left them: status, the saved file's path.
    std::map<std::string, std::pair<std::string, std::filesystem::path>> StoredByUrl() {
        std::map<std::string, std::pair<std::string, std::filesystem::path>> rows;
        VornDatabase database;
        EXPECT_TRUE(database.Open(VornKnownFolders::DataFolder()));
        for (const VornListRow& row : database.ListDownloads("all", "all", "id")) {
            const std::string url = database.LoadRecord(row.id).url.GivenText();
            EXPECT_EQ(rows.count(url), 0u) << "two stored downloads of " << url;
            rows[url] = {vornWideToUtf8(database.ColumnText(row.id, "status")),
                         std::filesystem::path(vornWideToUtf8(database.FolderPath(row.id))) /
                             vornWideToUtf8(row.fileName)};
        }
        return rows;
    }

    static std::string IntegrityCheck() {
        sqlite3* db = nullptr;
        std::string result = "cannot open";
        if (sqlite3_open((VornKnownFolders::DataFolder() / "VornDB.db").c_str(), &db) == SQLITE_OK) {
            sqlite3_exec(
                db, "pragma integrity_check",
                [](void* out, int, char** values, char**) {
                    *static_cast<std::string*>(out) = values[0] ? values[0] : "";
                    return 0;
                },
                &result, nullptr);
        }
        sqlite3_close(db);
        return result;
    }

    TempHome m_home;
    TempDir m_logs;
    TempDir m_dir;
    std::unique_ptr<NginxServer> m_server;
};

// Killed at a random moment (the seed is printed), five times: the database passes its integrity check, a
// row that says "Complete" has its whole file, and running the rest again completes every file whole,
// with one stored download per URL and no work file left behind.
TEST_F(BrellinGetBatch, AKilledBatchOfSmallDownloadsEndsOrResumesWhole) {
    constexpr int FILES = 200;
    const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::filesystem::path out = m_dir / ("out" + std::to_string(round));
        std::map<std::string, std::filesystem::path> served;
        std::string list;
        for (int i = 0; i < FILES; ++i) {
            const std::string name = "slow/r" + std::to_string(round) + "/f" + std::to_string(i) + ".bin";
            const size_t size = 4096 + random() % (60 * 1024);
            const std::string url = m_server->Url("/" + name);
            served[url] = m_server->WriteRandomFile(name, size, static_cast<uint32_t>(round * FILES + i + 1));
            list += url + "\n";
        }
        writeWholeFile(m_dir / "list.txt", list);
        ProgramProcess batch = launchProgram(
            GETTER, {"-j", "16", "-c", "1", "-q", "-o", out.string(), "-i", (m_dir / "list.txt").string()},
            m_logs.Path());
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 2500));
        kill(batch.pid, SIGKILL);
        waitForProgram(batch);

        EXPECT_EQ(IntegrityCheck(), "ok");
        const auto killed = StoredByUrl();
        std::string rest;
        for (const auto& [url, source] : served) {
            const auto found = killed.find(url);
            if (found == killed.end() || found->second.first != "Complete") {
                rest += url + "\n";
            } else {
                EXPECT_EQ(fileSha256(found->second.second), fileSha256(source))
                    << url << " claims " << found->second.second;
            }
        }
        if (!rest.empty()) {
            writeWholeFile(m_dir / "rest.txt", rest);
            const ProgramOutcome again = runProgram(
                GETTER,
                {"-j", "16", "-c", "1", "-q", "-o", out.string(), "-i", (m_dir / "rest.txt").string()},
                m_logs.Path());
            ASSERT_EQ(again.status, 0) << again.err;
        }

        EXPECT_EQ(IntegrityCheck(), "ok");
        const auto rows = StoredByUrl();
        for (const auto& [url, source] : served) {
            const auto found = rows.find(url);
            ASSERT_NE(found, rows.end()) << url;
            EXPECT_EQ(found->second.first, "Complete") << url;
            EXPECT_EQ(fileSha256(found->second.second), fileSha256(source)) << url;
            EXPECT_EQ(fileSha256(out / source.filename()), fileSha256(source)) << url;
        }
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            EXPECT_NE(entry.path().filename().string().front(), '.') << "left behind: " << entry.path();
        }
    }
}

// Started together on one URL into one folder, seven times: one process stores and fetches the download,
// the other finds it and refuses, and there is never a second stored download or a second copy.
TEST_F(BrellinGetBatch, TwoProcessesStartedTogetherNeverBothFetch) {
    for (int round = 0; round < 7; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = "shared" + std::to_string(round) + ".zip";
        m_server->WriteRandomFile("slow/" + name, 2 * 1024 * 1024, static_cast<uint32_t>(round + 1));
        const std::string url = m_server->Url("/slow/" + name);
        const std::vector<std::string> arguments = {url, "-c", "2", "-o", (m_dir / "out").string()};
        ProgramProcess one = launchProgram(GETTER, arguments, m_logs.Path());
        ProgramProcess two = launchProgram(GETTER, arguments, m_logs.Path());
        // The one that refuses ends at once; the other is stopped once it fetches.
        pid_t refused = -1;
        int refusedStatus = -1;
        for (int waited = 0; waited < 600 && refused < 0; ++waited) {
            for (const ProgramProcess* process : {&one, &two}) {
                int status = 0;
                if (refused < 0 && waitpid(process->pid, &status, WNOHANG) == process->pid) {
                    refused = process->pid;
                    refusedStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(refused, -1) << "neither process ended";
        const ProgramProcess& loser = refused == one.pid ? one : two;
        const ProgramProcess& winner = refused == one.pid ? two : one;
        EXPECT_EQ(refusedStatus, 1) << readWholeFile(loser.err);
        EXPECT_NE(readWholeFile(loser.err).find("is running in another process"), std::string::npos)
            << readWholeFile(loser.err);
        kill(winner.pid, SIGTERM);
        EXPECT_EQ(waitForProgram(winner), 130) << readWholeFile(winner.err);

        VornDatabase database;
        ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
        EXPECT_EQ(database.FindUnfinished(url, "", "normal").size(), 1u);
        EXPECT_EQ(database.LargestDownloadId(), round + 1);
        EXPECT_FALSE(std::filesystem::exists(m_dir / "out" / ("shared" + std::to_string(round) + "(1).zip")));
    }
}

// Six downloads with --max-running 2: never more than two run at once (read from the "start" and the end
// lines, in the order brellin-get printed them), all six end whole, and the next starts as one ends. With
// --global-limit the two running together take no less time than the limit allows for all the bytes.
TEST_F(BrellinGetBatch, TheQueueRunsAtMostTheMaximumUnderTheSharedLimit) {
    std::vector<std::string> arguments = {
        "--max-running", "2", "--global-limit", "256", "-c", "2", "-o", (m_dir / "out").string()};
    const size_t size = 300 * 1024;
    std::vector<std::filesystem::path> served;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "queued" + std::to_string(i) + ".bin";
        served.push_back(m_server->WriteRandomFile(name, size, static_cast<uint32_t>(i + 20)));
        arguments.push_back(m_server->Url("/" + name));
    }
    const auto start = std::chrono::steady_clock::now();
    const ProgramOutcome outcome = runProgram(GETTER, arguments, m_logs.Path());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    int running = 0;
    int most = 0;
    int starts = 0;
    for (const std::string& line : textLines(outcome.out)) {
        if (line.rfind("start ", 0) == 0) {
            ++starts;
            most = std::max(most, ++running);
        } else if (line.rfind("done ", 0) == 0 || line.rfind("failed ", 0) == 0) {
            --running;
        }
    }
    EXPECT_EQ(starts, 6) << outcome.out;
    EXPECT_EQ(most, 2) << outcome.out;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(fileSha256(m_dir / "out" / ("queued" + std::to_string(i) + ".bin")), fileSha256(served[i]));
    }
    // 1800 KiB at 256 KB/s: 7 s, less the first fill of the shared bucket.
    EXPECT_GT(seconds, (6.0 * size - 100 * 256) / 256.0 / 1000.0 * 0.95) << outcome.out;
}

// Without --global-limit the GlobalSpeedLimit setting is the shared limit; a stored value below 16 is
// refused with a note and the run goes on without a limit.
TEST_F(BrellinGetBatch, AStoredGlobalLimitThatIsRefusedIsToldAndLeftOut) {
    VornSettings::WriteInteger(VornQueueSettings::GLOBAL_SPEED_LIMIT, 5);
    const std::filesystem::path served = m_server->WriteRandomFile("note.bin", 200 * 1024, 31);
    const ProgramOutcome outcome =
        runProgram(GETTER, {m_server->Url("/note.bin"), "-o", (m_dir / "out").string()}, m_logs.Path());
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.err.find("brellin-get: the setting GlobalSpeedLimit = \"5\" is refused"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(fileSha256(m_dir / "out" / "note.bin"), fileSha256(served));
}

} // namespace
