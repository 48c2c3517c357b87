// brellin-get --audio: the video and audio WebM streams of one item, fetched by two engines from a server
// that takes the byte range as a URL parameter (as media hosts do, whose URLs carry one) or from plain
// files (Range lines), muxed into one Matroska file that mkvmerge and ffprobe read back.
#include "base/VornKnownFolders.h"
#include "base/VornText.h"
#include "storage/VornDatabase.h"

#include "tests/support/BuildTree.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"
#include "tests/support/WebmFixtures.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const std::string GETTER = builtProgram("brellin-get");

class BrellinGetPair : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(GETTER.c_str(), X_OK), 0) << GETTER << " is not built";
        if (!NginxServer::Available() || !webmfix::haveTool("ffmpeg") || !webmfix::haveTool("ffprobe") ||
            !webmfix::haveTool("mkvmerge")) {
            GTEST_SKIP() << "nginx, ffmpeg or mkvtoolnix is not installed";
        }
        // /media/NAME?...&range=A-B is /raw/NAME with "Range: bytes=A-B", served by nginx itself.
        NginxServer::Options options;
        options.extraServerConfig = "    location ~ ^/media/(.*)$ {\n"
                                    "        proxy_set_header Range \"bytes=$arg_range\";\n"
                                    "        proxy_pass http://127.0.0.1:$server_port/raw/$1;\n"
                                    "    }\n";
        m_server = std::make_unique<NginxServer>(options);
        ASSERT_TRUE(m_server->Start()) << m_server->Error();
        std::filesystem::create_directories(m_server->Root() / "raw");
        ASSERT_TRUE(webmfix::makeVideo(m_server->Root() / "raw" / "clip.webm", "libvpx", 12, 10, 1000));
        ASSERT_TRUE(webmfix::makeAudio(m_server->Root() / "raw" / "sound.webm", "libopus", 12));
    }

    // As a player first asked for them: the extension hands over the URL with the player's range.
    std::string VideoUrl() const { return m_server->Url("/media/clip.webm?item=7&range=0-1023"); }
    std::string AudioUrl() const { return m_server->Url("/media/sound.webm?item=7&range=0-1023"); }

    // The tracks of a Matroska file as mkvmerge and ffprobe see them.
    static void ExpectVideoAndAudio(const std::filesystem::path& file) {
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        const webmfix::CommandResult identified = webmfix::run("mkvmerge --identify '" + file.string() + "'");
        EXPECT_EQ(identified.status, 0) << identified.output;
        EXPECT_NE(identified.output.find("Track ID 0: video (VP8)"), std::string::npos) << identified.output;
        EXPECT_NE(identified.output.find("Track ID 1: audio (Opus)"), std::string::npos) << identified.output;
        const webmfix::CommandResult probed = webmfix::run(
            "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + file.string() + "'");
        EXPECT_EQ(probed.status, 0) << probed.output;
        EXPECT_EQ(probed.output, "video\naudio\n");
        const webmfix::CommandResult duration = webmfix::run(
            "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'");
        EXPECT_NEAR(std::atof(duration.output.c_str()), 12.0, 0.5) << duration.output;
    }

    TempHome m_home;
    TempDir m_logs;
    TempDir m_dir;
    std::unique_ptr<NginxServer> m_server;
};

TEST_F(BrellinGetPair, TheTwoStreamsAreMuxedIntoTheVideoFolder) {
    const ProgramOutcome outcome = runProgram(GETTER, {VideoUrl(), "--audio", AudioUrl()}, m_logs.Path());
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::filesystem::path muxed = m_home.Home() / "Downloads" / "Video" / "clip.mkv";
    EXPECT_NE(outcome.out.find("done 1 " + muxed.string()), std::string::npos) << outcome.out;
    ExpectVideoAndAudio(muxed);
    // Both streams went with the range in the URL, never as a header.
    bool audioAsked = false;
    for (const std::string& request : m_server->Requests()) {
        if (request.find("/raw/") != std::string::npos) {
            continue; // nginx asking itself
        }
        EXPECT_NE(request.find("&range="), std::string::npos) << request;
        audioAsked = audioAsked || request.find("/media/sound.webm?item=7&range=") != std::string::npos;
    }
    EXPECT_TRUE(audioAsked);
    // One row, the pair's, as the desktop program lists it; only the logs stay in its work folder.
    VornDatabase database;
    ASSERT_TRUE(database.Open(VornKnownFolders::DataFolder()));
    EXPECT_EQ(database.LargestDownloadId(), 1);
    EXPECT_EQ(database.LoadRecord(1).secondUrl.GivenText(), AudioUrl());
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "status")), "Complete");
    EXPECT_EQ(vornWideToUtf8(database.ColumnText(1, "filename")), "clip.mkv");
    const std::filesystem::path work = VornKnownFolders::DataFolder() / "1";
    EXPECT_FALSE(std::filesystem::exists(work / "Video.webm"));
    EXPECT_FALSE(std::filesystem::exists(work / "Audio.webm"));
    EXPECT_TRUE(std::filesystem::exists(work / "V" / "LogFile.txt"));
}

TEST_F(BrellinGetPair, PlainFilesAreAskedWithRangeLines) {
    const std::string video = m_server->Url("/raw/clip.webm");
    const ProgramOutcome outcome =
        runProgram(GETTER, {"-c", "4", video, "--audio", m_server->Url("/raw/sound.webm")}, m_logs.Path());
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    ExpectVideoAndAudio(m_home.Home() / "Downloads" / "Video" / "clip.mkv");
    // Every request named its range in a Range line: nginx answered each with a part.
    size_t asked = 0;
    for (const auto& [status, request] : m_server->StatusesAndRequests()) {
        EXPECT_EQ(status, "206") << request;
        EXPECT_EQ(request.find("range="), std::string::npos) << request;
        ++asked;
    }
    EXPECT_GE(asked, 2u);
}

TEST_F(BrellinGetPair, AFolderAndANameOfTheUsersOwnAreKept) {
    const std::filesystem::path out = m_dir / "films";
    const ProgramOutcome outcome = runProgram(
        GETTER, {"--json", "-o", out.string(), "-O", "holiday.mkv", VideoUrl(), "--audio", AudioUrl()},
        m_logs.Path());
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    ExpectVideoAndAudio(out / "holiday.mkv");
    EXPECT_NE(outcome.out.find("\"event\":\"done\""), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("\"path\":\"" + (out / "holiday.mkv").string() + "\""), std::string::npos)
        << outcome.out;
}

TEST_F(BrellinGetPair, AMissingStreamFailsThePairAndStopsTheOther) {
    const ProgramOutcome outcome = runProgram(
        GETTER,
        {"-o", (m_dir / "out").string(), VideoUrl(), "--audio", m_server->Url("/media/none.webm?item=7")},
        m_logs.Path());
    EXPECT_EQ(outcome.status, 8) << outcome.err;
    EXPECT_NE(outcome.err.find("404 Not Found"), std::string::npos) << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(m_dir / "out" / "clip.mkv"));
}

} // namespace
