// An audio and video pair sent by the browser extension: two streams made by ffmpeg, served the way video
// sites serve them (the range in the query, which nginx cannot answer; the captured URLs carry the range
// their player asked for), downloaded by the pair window's two engines and muxed into one Matroska file
// in the Video folder.
#include "tests/ui/support/CaptureClient.h"
#include "tests/ui/support/UiTest.h"

#include "base/VornKnownFolders.h"
#include "base/VornText.h"
#include "browserlink/VornWebSocketServer.h"
#include "storage/VornSettings.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/WebmFixtures.h"
#include "ui/download/VornDownloadWindowMKV.h"
#include "ui/main/VornMainWindow.h"

#include <QPushButton>

#include <QTest>
#include <atomic>

using namespace std::chrono_literals;

namespace {

constexpr auto LONG_WAIT = 180s;

std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (std::filesystem::directory_iterator entry(folder, ignored), end; !ignored && entry != end;
         entry.increment(ignored)) {
        names.push_back(entry->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A media server with one ffmpeg-made video and audio stream, the main window and the extension's link.
class VornPairDownload : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe", "mkvmerge"}) {
            if (!webmfix::haveTool(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        ASSERT_TRUE(webmfix::makeVideo(m_media / "video.webm", "libvpx", 6.0, 10, 1000));
        ASSERT_TRUE(webmfix::makeAudio(m_media / "audio.webm", "libopus", 6.0));
        m_video = readWholeFile(m_media / "video.webm");
        m_audio = readWholeFile(m_media / "audio.webm");
        m_server = std::make_unique<ScriptedHttpServer>([this](const ScriptedRequest& request, size_t) {
            ScriptedReply reply = ScriptedReply::QueryRange(
                request, request.target.rfind("/video", 0) == 0 ? m_video : m_audio);
            reply.trickle = 1024;
            reply.pause = std::chrono::milliseconds(m_pauseMs.load());
            return reply;
        });
        m_server->Start();
        VornSettings::SetMaxConnections(2);
        VornSettings::SetCompletionDialog(false);
        VornSettings::SetCategoryFolders(true);
        m_main = std::make_unique<VornMainWindow>(VornMainWindow::Options{0, false});
        m_main->Create(true);
        uint16_t port = m_main->BrowserLink()->WaitForListener(10s);
        ASSERT_NE(port, 0);
        m_client = std::make_unique<CaptureClient>(port);
        ASSERT_TRUE(m_client->Ready()) << m_client->Output();
    }

    void TearDown() override {
        m_client.reset();
        m_main.reset();
        FlushDeletes();
    }

    // title: the page title ("4:"), none when empty.
    VornDownloadWindowMKV* Capture(const std::string& title) {
        m_client->Send("2:" + m_server->Url("/videoplayback?itag=247&range=0-1023") +
                       "|3:" + m_server->Url("/audioplayback?itag=251&range=0-1023") + "|6:media|" +
                       (title.empty() ? std::string() : "4:" + title + "|") + "9:The clip|");
        EXPECT_TRUE(WaitUntil([&] { return m_main->DownloadWindowCount() == 1; }, 30s)) << m_client->Output();
        return m_main->DownloadWindowCount() == 1
                   ? dynamic_cast<VornDownloadWindowMKV*>(m_main->DownloadWindows()[0])
                   : nullptr;
    }

    // The stored download is complete: one Matroska file of that name with both tracks, its streams'
    // files gone.
    void ExpectMuxed(int32_t id, const std::string& name);

    TempDir m_media;
    std::string m_video;
    std::string m_audio;
    // Between the pieces of 1 KiB a reply is sent in.
    std::atomic<int> m_pauseMs{10};
    std::unique_ptr<ScriptedHttpServer> m_server;
    std::unique_ptr<VornMainWindow> m_main;
    std::unique_ptr<CaptureClient> m_client;
};

TEST_F(VornPairDownload, TwoStreamsBecomeOneMatroskaFileAndTheWorkFolderIsEmptied) {
    VornDownloadWindowMKV* window = Capture("Pair test");
    ASSERT_NE(window, nullptr);
    const int32_t id = window->Id();
    const std::filesystem::path work = VornKnownFolders::DataFolder() / std::to_string(id);
    // Both streams under way in their own folders, shown as one download.
    ASSERT_TRUE(WaitUntil([&] { return window->Percentage() > 0 || window->Muxing(); }, LONG_WAIT));
    EXPECT_TRUE(std::filesystem::is_directory(work / "V"));
    EXPECT_TRUE(std::filesystem::is_directory(work / "A"));
    SaveScreenshot(window, "pair-download-window");
    ExpectMuxed(id, "Pair test.mkv");
}

TEST_F(VornPairDownload, APausedPairResumesAndIsMuxed) {
    m_pauseMs = 40;
    // Without a page title the file is named after the video stream, whichever engine muxes.
    VornDownloadWindowMKV* window = Capture("");
    ASSERT_NE(window, nullptr);
    const int32_t id = window->Id();
    ASSERT_TRUE(
        WaitUntil([&] { return window->PauseButton()->isEnabled() && window->Percentage() > 5; }, LONG_WAIT));
    QTest::mouseClick(window->PauseButton(), Qt::LeftButton);
    // Both engines stop before the window counts as paused.
    ASSERT_TRUE(
        WaitUntil([&] { return !window->IsRunning() && window->PauseButton()->isEnabled(); }, LONG_WAIT));
    EXPECT_FALSE(window->StreamDone(false) && window->StreamDone(true));
    EXPECT_EQ(vornWideToUtf8(m_main->Database().ColumnText(id, "status")).rfind("Paused (", 0), 0u);
    EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("Paused - ")));
    m_pauseMs = 5;
    QTest::mouseClick(window->PauseButton(), Qt::LeftButton);
    EXPECT_TRUE(window->IsRunning());
    ExpectMuxed(id, "videoplayback.mkv");
}

void VornPairDownload::ExpectMuxed(int32_t id, const std::string& expectedName) {
    VornMainWindow& main = *m_main;
    const std::filesystem::path work = VornKnownFolders::DataFolder() / std::to_string(id);
    ASSERT_TRUE(WaitUntil([&] { return main.DownloadWindow(id) == nullptr; }, LONG_WAIT));
    EXPECT_EQ(vornWideToUtf8(main.Database().ColumnText(id, "status")), "Complete");
    EXPECT_EQ(vornWideToUtf8(main.Database().ColumnText(id, "mimetype")), "video/matroska");
    std::filesystem::path folder = vornWideToUtf8(main.Database().FolderPath(id));
    std::string name = vornWideToUtf8(main.Database().ColumnText(id, "filename"));
    EXPECT_EQ(name, expectedName);
    const std::filesystem::path output = folder / name;
    EXPECT_EQ((folder / "").lexically_normal(),
              (VornKnownFolders::DownloadsFolder() / "Video" / "").lexically_normal());
    ASSERT_TRUE(std::filesystem::is_regular_file(output)) << output;

    webmfix::CommandResult identified = webmfix::run("mkvmerge -J '" + output.string() + "'");
    ASSERT_EQ(identified.status, 0) << identified.output;
    EXPECT_NE(identified.output.find("\"type\": \"video\""), std::string::npos) << identified.output;
    EXPECT_NE(identified.output.find("\"type\": \"audio\""), std::string::npos) << identified.output;
    webmfix::CommandResult probed = webmfix::run(
        "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + output.string() + "'");
    ASSERT_EQ(probed.status, 0) << probed.output;
    EXPECT_NE(probed.output.find("video"), std::string::npos) << probed.output;
    EXPECT_NE(probed.output.find("audio"), std::string::npos) << probed.output;

    // The streams, their folders' files and the merged inputs are gone; the video engine's log stays.
    EXPECT_TRUE(entriesOf(work / "V").empty());
    EXPECT_TRUE(entriesOf(work / "A").empty());
    EXPECT_FALSE(std::filesystem::exists(work / "Video.webm"));
    EXPECT_FALSE(std::filesystem::exists(work / "Audio.webm"));
    EXPECT_TRUE(std::filesystem::is_regular_file(work / "LogFile.txt"));
}

} // namespace
