// An audio and video pair sent by the browser extension: two streams made by ffmpeg, served the way video
// sites serve them (the range in the query, which nginx cannot answer), downloaded by the pair window's
// two engines and muxed into one Matroska file in the Video folder.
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

#include <QTest>

using namespace std::chrono_literals;

namespace {

constexpr auto kLong = 180s;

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

TEST(VornPairDownload, TwoStreamsBecomeOneMatroskaFileAndTheWorkFolderIsEmptied) {
    for (const char* tool : {"ffmpeg", "ffprobe", "mkvmerge"}) {
        if (!webmfix::haveTool(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    TempDir media;
    ASSERT_TRUE(webmfix::makeVideo(media / "video.webm", "libvpx", 6.0, 10, 1000));
    ASSERT_TRUE(webmfix::makeAudio(media / "audio.webm", "libopus", 6.0));
    const std::string videoBytes = readWholeFile(media / "video.webm");
    const std::string audioBytes = readWholeFile(media / "audio.webm");
    ScriptedHttpServer server([&](const ScriptedRequest& request, size_t) {
        ScriptedReply reply = ScriptedReply::QueryRange(
            request, request.target.rfind("/video", 0) == 0 ? videoBytes : audioBytes);
        // Slow enough to see both streams run side by side.
        reply.trickle = 2048;
        reply.pause = std::chrono::milliseconds(20);
        return reply;
    });
    server.Start();
    VornSettings::SetMaxConnections(2);
    VornSettings::SetCompletionDialog(false);
    VornSettings::SetCategoryFolders(true);

    VornMainWindow main(VornMainWindow::Options{0, false});
    main.Create(true);
    uint16_t port = main.BrowserLink()->WaitForListener(10s);
    ASSERT_NE(port, 0);
    CaptureClient client(port);
    ASSERT_TRUE(client.Ready()) << client.Output();
    client.Send("2:" + server.Url("/videoplayback?itag=247") + "|3:" + server.Url("/audioplayback?itag=251") +
                "|6:media|4:Pair test|9:The clip|");
    ASSERT_TRUE(WaitUntil([&] { return main.DownloadWindowCount() == 1; }, 30s)) << client.Output();
    auto* window = dynamic_cast<VornDownloadWindowMKV*>(main.DownloadWindows()[0]);
    ASSERT_NE(window, nullptr);
    const int32_t id = window->Id();
    const std::filesystem::path work = VornKnownFolders::DataFolder() / std::to_string(id);
    // Both streams under way in their own folders, shown as one download.
    ASSERT_TRUE(WaitUntil([&] { return window->Percentage() > 0 || window->Muxing(); }, kLong));
    EXPECT_TRUE(std::filesystem::is_directory(work / "V"));
    EXPECT_TRUE(std::filesystem::is_directory(work / "A"));
    SaveScreenshot(window, "pair-download-window");

    ASSERT_TRUE(WaitUntil([&] { return main.DownloadWindow(id) == nullptr; }, kLong));
    EXPECT_EQ(vornWideToUtf8(main.Database().ColumnText(id, "status")), "Complete");
    EXPECT_EQ(vornWideToUtf8(main.Database().ColumnText(id, "mimetype")), "video/matroska");
    std::filesystem::path folder = vornWideToUtf8(main.Database().FolderPath(id));
    std::string name = vornWideToUtf8(main.Database().ColumnText(id, "filename"));
    EXPECT_EQ(name, "Pair test.mkv");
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
