// A stop that lands exactly as the end step completes: the download stays completed, its file whole, and
// nothing of its work is left behind. The engine's state-change seam places the stop deterministically.
#include "base/VornText.h"
#include "engine/VornDownloadEngine.h"
#include "engine/VornEngineTypes.h"

#include "tests/engine/support/EngineRun.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

bool waitFor(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::wstring folderText(const std::filesystem::path& folder) {
    return vornUtf8ToWide(folder.string() + "/");
}

TEST(EngineEndStep, AStopLandingAsTheEndStepCompletesLeavesACompletedDownloadAndNoWorkFiles) {
    std::string content(300000, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>((i * 131) >> 3);
    }
    ScriptedHttpServer server(
        [&](const ScriptedRequest& request, size_t) { return ScriptedReply::File(request, content); });
    server.Start();

    struct Case {
        const char* name;
        // The stop is stored before the engine commits its completion; otherwise the stop has seen the
        // end step still running, and stores its state only after the completion was committed.
        bool stopStoredFirst;
    };
    const Case cases[] = {{"stop stored just before the completion", true},
                          {"stop decided before, stored after the completion", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        TempDir dir;
        VornMessageQueue queue;
        VornDownloadRecord record(1, server.Url("/end/step.bin"), "", 2, 0, "normal");
        std::unique_ptr<VornDownloadEngine> engine;
        std::thread stopper;
        std::atomic<bool> stopDecided{false};
        VornEngineOptions options;
        options.categoryFoldersReader = [] { return 2; };
        options.stateChangeSeam = [&](VornEngineState from, VornEngineState to) {
            if (from == ENGINE_STATE_MERGING && to == ENGINE_STATE_COMPLETED) {
                // The engine thread, with the target file in place and the completion not yet stored.
                if (c.stopStoredFirst) {
                    engine->Stop();
                    return;
                }
                stopper = std::thread([&] { engine->Stop(); });
                EXPECT_TRUE(waitFor([&] { return stopDecided.load(); }));
            } else if (to == ENGINE_STATE_STOPPED && !c.stopStoredFirst && from == ENGINE_STATE_MERGING) {
                // The stopping thread found the end step running; its store comes after the completion.
                stopDecided = true;
                EXPECT_TRUE(waitFor([&] { return engine->State() == ENGINE_STATE_COMPLETED; }));
            }
        };
        engine = std::make_unique<VornDownloadEngine>(&queue, record, folderText(dir / "work"),
                                                      folderText(dir / "out"), false, options);
        ASSERT_TRUE(engine->Start());
        ASSERT_TRUE(engine->WaitFinished(120000));
        if (stopper.joinable()) {
            stopper.join();
        }
        EXPECT_EQ(engine->State(), ENGINE_STATE_COMPLETED);
        engine.reset();

        bool completed = false;
        bool canceled = false;
        while (std::optional<VornMessage> message = queue.TryTake()) {
            completed = completed || message->text == std::to_string(ENGINE_EVENT_COMPLETED) + "@";
            canceled = canceled || message->text == std::to_string(ENGINE_EVENT_CANCELED) + "@";
        }
        EXPECT_TRUE(completed);
        EXPECT_FALSE(canceled);
        EXPECT_EQ(folderEntries(dir / "work"), std::vector<std::string>{"LogFile.txt"});
        EXPECT_EQ(folderEntries(dir / "out"), std::vector<std::string>{"step.bin"});
        EXPECT_TRUE(readWholeFile(dir / "out" / "step.bin") == content);
    }
}

} // namespace
