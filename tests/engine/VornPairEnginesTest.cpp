// The two engines of an audio and video pair, with no window in between, against a media server that
// takes a stream's range in the query (as video sites do, whose captured URLs carry a range parameter)
// and against a plain server of files (Range lines): whatever the order in which they finish and whenever
// the window's LeavePairMode arrives, the streams are muxed exactly once, from "Video.webm" and
// "Audio.webm" in the work folder.
#include "engine/VornDownloadEngine.h"

#include "base/VornKnownFolders.h"
#include "base/VornText.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WebmFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

std::wstring folderText(const std::filesystem::path& folder) {
    return vornUtf8ToWide(folder.string()) + L"/";
}

struct PairCase {
    const char* name;
    // LeavePairMode on the video engine before it starts: its partner is treated as finished already.
    bool videoLeavesAtOnce;
    // The server takes ranges in the query (the captured URLs carry one) rather than in Range lines.
    bool rangeInQuery;
};

void PrintTo(const PairCase& c, std::ostream* os) {
    *os << c.name;
}

class PairEngines : public ::testing::TestWithParam<PairCase> {};

TEST_P(PairEngines, MuxOnceFromTheMergedStreams) {
    for (const char* tool : {"ffmpeg", "mkvmerge"}) {
        if (!webmfix::haveTool(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    TempHome home;
    TempDir media;
    ASSERT_TRUE(webmfix::makeVideo(media / "video.webm", "libvpx", 2.0, 10, 1000));
    ASSERT_TRUE(webmfix::makeAudio(media / "audio.webm", "libopus", 2.0));
    const std::string videoBytes = readWholeFile(media / "video.webm");
    const std::string audioBytes = readWholeFile(media / "audio.webm");
    const bool inQuery = GetParam().rangeInQuery;
    ScriptedHttpServer server([&](const ScriptedRequest& request, size_t) {
        const std::string& bytes = request.target.rfind("/video", 0) == 0 ? videoBytes : audioBytes;
        return inQuery ? ScriptedReply::QueryRange(request, bytes) : ScriptedReply::File(request, bytes);
    });
    server.Start();
    TempDir work;

    // What a player asked for first, as the extension captured it.
    const std::string video =
        server.Url(inQuery ? "/videoplayback?itag=247&range=0-4095&rn=1" : "/video/clip.webm");
    const std::string audio =
        server.Url(inQuery ? "/audioplayback?itag=251&range=0-4095&rn=2" : "/audio/clip.webm");
    VornDownloadRecord videoRecord(1, video, audio, 2, 0, "media");
    videoRecord.pageTitle = "Pair";
    VornDownloadRecord audioRecord = videoRecord;
    audioRecord.url = VornUrl(audio);
    VornMessageQueue queue;
    VornEngineOptions options;
    options.pairLink = std::make_shared<VornPairLink>();
    std::unique_ptr<VornDownloadEngine> engines[2];
    engines[0] = std::make_unique<VornDownloadEngine>(&queue, videoRecord, folderText(work / "V"),
                                                      folderText(work.Path()), false, options);
    engines[1] = std::make_unique<VornDownloadEngine>(&queue, audioRecord, folderText(work / "A"),
                                                      folderText(work.Path()), false, options);
    if (GetParam().videoLeavesAtOnce) {
        engines[0]->LeavePairMode();
    }
    ASSERT_TRUE(engines[0]->Start());
    ASSERT_TRUE(engines[1]->Start());

    int completed = 0;
    int muxed = 0;
    std::vector<std::string> errors;
    auto count = [&](const VornMessage& message) {
        if (message.id == WM_ENGINE_EVENT || message.id == WM_ENGINE_EVENT_AUDIO) {
            completed += message.text.rfind("9@", 0) == 0 ? 1 : 0;
            muxed += message.text.rfind("17@", 0) == 0 ? 1 : 0;
            if (message.text.rfind("10@", 0) == 0) {
                errors.push_back(message.text);
            }
        }
    };
    // Both threads end by themselves: the first after its stream, the other after the mux.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!(engines[0]->WaitFinished(0) && engines[1]->WaitFinished(0)) &&
           std::chrono::steady_clock::now() < deadline) {
        if (std::optional<VornMessage> message = queue.Wait(std::chrono::milliseconds(100))) {
            count(*message);
        }
    }
    for (auto& engine : engines) {
        engine->Stop();
        EXPECT_TRUE(engine->WaitFinished(60000));
        engine.reset();
    }
    while (std::optional<VornMessage> late = queue.TryTake()) {
        count(*late);
    }
    std::string requests;
    for (const ScriptedRequest& request : server.Requests()) {
        requests += request.method + " " + request.target + "\n";
    }
    // Each request asks for its range one way only, the way the stream's URL calls for.
    for (const ScriptedRequest& request : server.Requests()) {
        int64_t first = 0;
        int64_t last = 0;
        EXPECT_NE(request.Range(first, last), inQuery) << request.target;
        EXPECT_EQ(request.target.find("range=0-4095"), std::string::npos) << request.target;
    }
    EXPECT_EQ(completed, 2);
    EXPECT_TRUE(errors.empty()) << errors.front() << "\n" << requests;
    EXPECT_EQ(muxed, 1);
    EXPECT_TRUE(readWholeFile(work / "Video.webm") == videoBytes);
    EXPECT_TRUE(readWholeFile(work / "Audio.webm") == audioBytes);
    const std::filesystem::path output = VornKnownFolders::DownloadsFolder() / "Video" / "Pair.mkv";
    webmfix::CommandResult identified = webmfix::run("mkvmerge -J '" + serverPath(output) + "'");
    ASSERT_EQ(identified.status, 0) << identified.output;
    EXPECT_NE(identified.output.find("\"type\": \"video\""), std::string::npos);
    EXPECT_NE(identified.output.find("\"type\": \"audio\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Orders, PairEngines,
                         ::testing::Values(PairCase{"BothInPairMode", false, true},
                                           PairCase{"VideoAloneFromTheStart", true, true},
                                           PairCase{"PlainFilesWithRangeLines", false, false}),
                         [](const ::testing::TestParamInfo<PairCase>& info) { return info.param.name; });

} // namespace
