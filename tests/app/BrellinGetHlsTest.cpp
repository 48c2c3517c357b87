// brellin-get with HLS playlists as a user runs it: --hls and the .m3u8 rule, the joined file it leaves,
// the record it stores, a refusal's exit status, and a killed download that resumes.
#include "base/VornKnownFolders.h"
#include "base/VornText.h"
#include "storage/VornDatabase.h"

#include "tests/support/BuildTree.h"
#include "tests/support/HlsFixtures.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"
#include "tests/support/WebmFixtures.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

const std::string GETTER = builtProgram("brellin-get");

std::string lastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') {
        trimmed.pop_back();
    }
    const size_t newline = trimmed.rfind('\n');
    return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

// Requests for a target in nginx's access log, with the given status or any.
size_t countRequests(const NginxServer& server, const std::string& target, const std::string& status = "") {
    size_t count = 0;
    for (const auto& [logged, request] : server.StatusesAndRequests()) {
        count += request == "GET " + target + " HTTP/1.1" && (status.empty() || logged == status) ? 1 : 0;
    }
    return count;
}

class BrellinGetHls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(GETTER.c_str(), X_OK), 0) << GETTER << " is not built";
        if (!NginxServer::Available() || !webmfix::haveTool("ffmpeg") || !webmfix::haveTool("ffprobe")) {
            GTEST_SKIP() << "nginx or ffmpeg is not installed";
        }
        NginxServer::Options options;
        // Pieces are far below the 2 MiB nginx sends at once under limit_rate with sendfile: without it
        // they are paced from their first byte.
        options.extraServerConfig =
            "    location /paced/ { limit_rate 262144; sendfile off; output_buffers 1 16k; }\n";
        m_server = std::make_unique<NginxServer>(options);
        ASSERT_TRUE(m_server->Start()) << m_server->Error();
    }

    void MakeStream(const std::string& folder, const hlsfix::StreamOptions& options) {
        std::string error;
        ASSERT_TRUE(hlsfix::makeStream(m_server->Root() / folder, options, m_stream, error)) << error;
    }

    // The saved file is the pieces joined, plays without a message and lasts as long as the stream.
    void ExpectJoined(const std::filesystem::path& saved) {
        EXPECT_EQ(fileSha256(saved), fileSha256(hlsfix::joinPieces(m_stream, m_dir / "expected.ts")));
        EXPECT_EQ(hlsfix::decodeMessages(saved), "");
        EXPECT_NEAR(hlsfix::probeDuration(saved), m_stream.seconds, 0.25);
    }

    ProgramOutcome Run(const std::vector<std::string>& arguments) {
        return runProgram(GETTER, arguments, m_logs.Path());
    }

    TempHome m_home;
    TempDir m_logs;
    TempDir m_dir;
    std::unique_ptr<NginxServer> m_server;
    hlsfix::Stream m_stream;
};

TEST_F(BrellinGetHls, WithTheOptionAPlaylistIsFetchedAsOneJoinedFile) {
    MakeStream("hls", {});
    // A playlist whose name says nothing of what it is.
    std::filesystem::copy_file(m_server->Root() / "hls" / "index.m3u8",
                               m_server->Root() / "hls" / "playlist");
    const std::filesystem::path out = m_dir / "out";
    ProgramOutcome outcome = Run({m_server->Url("/hls/playlist"), "--hls", "-c", "8", "-o", out.string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::filesystem::path saved = std::filesystem::canonical(out) / "playlist.ts";
    EXPECT_EQ(lastLine(outcome.out), "done 1 " + saved.string());
    ExpectJoined(saved);

    VornDatabase database;
    ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
    EXPECT_EQ(database.LoadRecord(1).linkType, "hls");
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "status")), "Complete");
    // The list shows an HLS download's size as its number of pieces.
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "filesize")), "-4");
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "filename")), "playlist.ts");
}

TEST_F(BrellinGetHls, APathEndingInM3u8IsAnHlsDownloadAndOtherPathsArePlainFiles) {
    MakeStream("hls", {});
    std::filesystem::copy_file(m_server->Root() / "hls" / "index.m3u8",
                               m_server->Root() / "hls" / "list.txt");
    struct Case {
        std::string path;
        std::string linkType;
        std::string savedName;
    };
    const Case cases[] = {
        {"/hls/index.m3u8", "hls", "index.ts"},
        {"/hls/index.m3u8?session=abc#top", "hls", "index.ts"},
        // Without the option and without the name, the playlist is an ordinary file.
        {"/hls/list.txt", "normal", "list.txt"},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ++id;
        const std::filesystem::path out = m_dir / ("out" + std::to_string(id));
        ProgramOutcome outcome = Run({m_server->Url(c.path), "-c", "1", "-o", out.string()});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const std::filesystem::path saved = std::filesystem::canonical(out) / c.savedName;
        EXPECT_EQ(lastLine(outcome.out), "done " + std::to_string(id) + " " + saved.string());
        if (c.linkType == "hls") {
            ExpectJoined(saved);
        } else {
            EXPECT_EQ(readWholeFile(saved), readWholeFile(m_server->Root() / "hls" / "list.txt"));
        }
        VornDatabase database;
        ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
        EXPECT_EQ(database.LoadRecord(id).linkType, c.linkType);
    }
}

TEST_F(BrellinGetHls, AnEncryptedPlaylistExitsNonZeroWithItsText) {
    std::string error;
    ASSERT_TRUE(hlsfix::makeEncryptedStream(m_server->Root() / "locked", m_stream, error)) << error;
    ProgramOutcome outcome = Run({m_server->Url("/locked/index.m3u8"), "-o", (m_dir / "out").string()});
    // A playlist that cannot become a file is the server's failure.
    EXPECT_EQ(outcome.status, 8);
    EXPECT_EQ(lastLine(outcome.err),
              "brellin-get: " + m_server->Url("/locked/index.m3u8") + ": Encrypted Media.");
    VornDatabase database;
    ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "errortext")), "Encrypted Media.");
    EXPECT_EQ(countRequests(*m_server, "/locked/seg000.ts"), 0u);
}

TEST_F(BrellinGetHls, AKilledHlsDownloadResumesWithoutFetchingItsCompletePiecesAgain) {
    hlsfix::StreamOptions big;
    big.seconds = 6;
    big.kilobitsPerSecond = 1500;
    MakeStream("paced/big", big);
    const std::string url = m_server->Url("/paced/big/index.m3u8");
    const std::string out = (m_dir / "out").string();
    const std::filesystem::path work = VornKnownFolders::DataFolder() / "1";
    const ProgramProcess first = launchProgram(GETTER, {url, "-c", "1", "-o", out}, m_logs.Path());
    // One connection takes the pieces in order: once the second has bytes, the first is complete.
    auto begun = [&] {
        std::error_code missing;
        const uintmax_t size = std::filesystem::file_size(work / "seg.x1", missing);
        return !missing && size > 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!begun() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(first.pid, SIGKILL);
    waitForProgram(first);
    ASSERT_TRUE(std::filesystem::exists(work / "seg.x0"));

    ProgramOutcome second = Run({url, "-c", "1", "-o", out});
    ASSERT_EQ(second.status, 0) << second.err;
    ExpectJoined(std::filesystem::canonical(out) / "index.ts");
    EXPECT_EQ(countRequests(*m_server, "/paced/big/seg000.ts"), 1u);
    // The broken-off piece goes on from where the killed run left it.
    EXPECT_EQ(countRequests(*m_server, "/paced/big/seg001.ts", "206"), 1u);
    VornDatabase database;
    ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
    EXPECT_EQ(database.LargestDownloadId(), 1);
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "status")), "Complete");
}

} // namespace
