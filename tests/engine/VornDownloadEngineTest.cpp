// The engine's own rules: the retry policy before and after the first data, not-resumable downloads,
// stopping, the quit flag, the connection-count changes, and construction failures.
#include "engine/VornDownloadEngine.h"

#include "base/VornException.h"
#include "base/VornText.h"
#include "engine/VornEngineReports.h"
#include "engine/VornEngineTypes.h"

#include "tests/engine/support/EngineRun.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

namespace {

std::string randomBytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string data(size, '\0');
    for (char& c : data) {
        c = static_cast<char>(generator() & 0xFF);
    }
    return data;
}

std::wstring folderText(const std::filesystem::path& path) {
    return vornUtf8ToWide(path.string() + "/");
}

#ifdef _WIN32
// Windows counts no descriptors against a limit that a test could lower.
class DescriptorShortage {
public:
    void End() {}
};
#else
// Takes every descriptor the process may still open, under a limit lowered to just above those in use,
// until End (or the end of the object): a process crowded with open files.
class DescriptorShortage {
public:
    DescriptorShortage() {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
        }
        rlimit lowered = m_saved;
        lowered.rlim_cur = static_cast<rlim_t>(highest) + 32;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
             fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
            m_taken.push_back(fd);
        }
    }
    ~DescriptorShortage() { End(); }
    DescriptorShortage(const DescriptorShortage&) = delete;
    DescriptorShortage& operator=(const DescriptorShortage&) = delete;

    void End() {
        for (int fd : m_taken) {
            ::close(fd);
        }
        m_taken.clear();
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }

private:
    rlimit m_saved{};
    std::vector<int> m_taken;
};
#endif

class EngineRules : public ::testing::Test {
protected:
    // Starts the server and downloads its /file.bin over the given connections into out/.
    EngineRunResult Fetch(ScriptedHttpServer& server, int connections) {
        server.Start();
        EngineRunOptions options;
        options.connections = connections;
        return runEngine(server.Url("/file.bin"), m_dir / "work", m_dir / "out", options);
    }
    std::string Saved() const { return readWholeFile(m_dir / "out" / "file.bin"); }

    TempHome m_home;
    TempDir m_dir;
};

TEST_F(EngineRules, ARefusedConnectionIsRetriedThreeTimesThenFails) {
    // Nothing listens on a port just found free: every connect is refused.
    std::string url = "http://127.0.0.1:" + std::to_string(NginxServer::FreeLoopbackPort()) + "/file.bin";
    EngineRunResult result = runEngine(url, m_dir / "work", m_dir / "out");
    ASSERT_TRUE(result.failed);
    EXPECT_EQ(result.errorCode, 0);
    EXPECT_FALSE(result.errorText.empty());
    std::vector<std::string> states = result.Events(ENGINE_EVENT_STATE);
    for (const char* label : {"Starting ( 2 )", "Starting ( 3 )", "Starting ( 4 )", "Error"}) {
        EXPECT_NE(std::find(states.begin(), states.end(), label), states.end()) << label;
    }
    std::string log = readWholeFile(m_dir / "work" / "LogFile.txt");
    EXPECT_NE(log.find("RemainedRetryCount = 1 and Engine is going to try again."), std::string::npos);
    EXPECT_NE(log.find("Error Occurred. "), std::string::npos);
}

TEST_F(EngineRules, ADroppedConnectionDoesNotFailAResumableDownload) {
    const std::string content = randomBytes(600000, 3);
    ScriptedHttpServer server([&](const ScriptedRequest& request, size_t index) {
        ScriptedReply reply = ScriptedReply::File(request, content, {"Accept-Ranges: bytes"});
        if (index == 1) {
            reply.cutAfter = 100000; // the second connection dies in the middle of its range
        }
        return reply;
    });
    EngineRunResult result = Fetch(server, 4);
    ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText);
    EXPECT_EQ(Saved(), content);
}

// Servers that answer a request for a part in ways of their own: each download of several connections
// still ends with the whole file.
TEST_F(EngineRules, OddRangedRepliesStillGiveTheWholeFile) {
    const std::string content = randomBytes(3000000, 11);
    const int64_t size = static_cast<int64_t>(content.size());
    // What the reply to "bytes=first-last" says of the range (the body is always the range's bytes).
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(int64_t first, int64_t last)> rangeLines;
    };
    const std::vector<Case> cases = {
        {"no Content-Range", [](int64_t, int64_t) { return std::vector<std::string>{}; }},
        {"an unknown total",
         [](int64_t first, int64_t last) {
             return std::vector<std::string>{"Content-Range: bytes " + std::to_string(first) + "-" +
                                             std::to_string(last) + "/*"};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server([&](const ScriptedRequest& request, size_t) {
            int64_t first = 0;
            int64_t last = -1;
            if (!request.Range(first, last)) {
                return ScriptedReply::Status(200, "OK", content, {"Accept-Ranges: bytes"});
            }
            if (last < 0 || last >= size) {
                last = size - 1;
            }
            std::vector<std::string> lines = c.rangeLines(first, last);
            lines.push_back("Accept-Ranges: bytes");
            return ScriptedReply::Status(
                206, "Partial Content",
                content.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)), lines);
        });
        server.Start();
        const std::filesystem::path work = m_dir / c.name / "work";
        const std::filesystem::path out = m_dir / c.name / "out";
        EngineRunOptions options;
        options.connections = 4;
        EngineRunResult result = runEngine(server.Url("/file.bin"), work, out, options);
        ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText);
        EXPECT_EQ(readWholeFile(out / "file.bin"), content);
    }
}

// The range a request asks for: [first, last], last -1 when it runs to the end (a request without Range
// asks for all of it).
std::pair<int64_t, int64_t> askedRange(const ScriptedRequest& request) {
    int64_t first = 0;
    int64_t last = -1;
    request.Range(first, last);
    return {first, last};
}

// The requests' ranges as "first-last" texts, for a failure's message.
std::string rangesText(const std::vector<ScriptedRequest>& requests) {
    std::string text;
    for (const ScriptedRequest& request : requests) {
        const auto [first, last] = askedRange(request);
        text += std::to_string(first) + "-" + std::to_string(last) + " ";
    }
    return text;
}

// Whether the requests' ranges cover each byte of the file once: a byte asked for twice was sent twice.
bool eachByteAskedOnce(const std::vector<ScriptedRequest>& requests, int64_t size) {
    std::vector<std::pair<int64_t, int64_t>> asked;
    for (const ScriptedRequest& request : requests) {
        const auto [first, last] = askedRange(request);
        asked.emplace_back(first, last < 0 ? size - 1 : last);
    }
    std::sort(asked.begin(), asked.end());
    int64_t next = 0;
    for (const auto& [first, last] : asked) {
        if (first != next) {
            return false;
        }
        next = last + 1;
    }
    return next == size;
}

// When ranges prove to work, every connection starts on its share at once, even though the first connection
// is between its first piece and the rest of its range then (they used to wait until the first two
// connections happened to receive at the same moment, and the second fetched the shares one by one).
TEST_F(EngineRules, AllConnectionsStartWhenRangesAreProven) {
    constexpr int64_t MIB = 1024 * 1024;
    const std::string content = randomBytes(static_cast<size_t>(8 * MIB), 23);
    std::atomic<bool> askedAgain{false};
    std::atomic<bool> proofSeen{false};
    std::atomic<int> waiting{0};
    std::atomic<bool> together{false};
    std::atomic<bool> othersCame{false};
    auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    };
    ScriptedHttpServer server([&](const ScriptedRequest& request, size_t) {
        const int64_t first = askedRange(request).first;
        if (first == MIB) {
            // The first connection asks for the rest of its range: its reply waits until two requests for
            // shares are in at once.
            askedAgain = true;
            othersCame = waitFor([&] { return together.load(); });
        } else if (first > MIB && !proofSeen.exchange(true)) {
            // The second connection's first piece, whose reply proves ranges, comes while the first
            // connection waits for its reply.
            waitFor([&] { return askedAgain.load(); });
        } else if (first > MIB && !together) {
            ++waiting;
            if (waitFor([&] { return waiting >= 2 || together; })) {
                together = true;
            }
            --waiting;
        }
        return ScriptedReply::File(request, content, {"Accept-Ranges: bytes"});
    });
    EngineRunResult result = Fetch(server, 4);
    ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText);
    EXPECT_EQ(Saved(), content);
    EXPECT_TRUE(othersCame) << "no two shares were asked for at once while the first connection waited";
}

// A connection whose request went out but whose reply has not begun will be sent its whole range whatever
// the range becomes: an idle connection does not split it (the reply would run past the new end), as long
// as the range is within what the download's connections receive in half a second.
TEST_F(EngineRules, ARangeWhoseReplyIsAwaitedIsNotSplit) {
    constexpr int64_t MIB = 1024 * 1024;
    const std::string content = randomBytes(static_cast<size_t>(4 * MIB), 29);
    std::atomic<int> secondHalf{0};
    ScriptedHttpServer server([&](const ScriptedRequest& request, size_t) {
        const int64_t first = askedRange(request).first;
        // The second connection's first piece (the proof) comes at once; the reply to its request for the
        // rest of its share waits while the first connection finishes its own share.
        if (first >= 2 * MIB && ++secondHalf == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        return ScriptedReply::File(request, content, {"Accept-Ranges: bytes"});
    });
    EngineRunResult result = Fetch(server, 2);
    ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText);
    EXPECT_EQ(Saved(), content);
    EXPECT_TRUE(eachByteAskedOnce(server.Requests(), 4 * MIB)) << rangesText(server.Requests());
    EXPECT_GE(secondHalf, 2) << rangesText(server.Requests());
}

// A connection that found no work parks, and comes back when there is work again: here the first
// connection finishes while the second's reply is awaited (nothing to split then), and the reply then
// trickles in, slowly enough that its range is worth splitting.
TEST_F(EngineRules, AParkedConnectionComesBackWhenThereIsWorkAgain) {
    constexpr int64_t MIB = 1024 * 1024;
    const std::string content = randomBytes(static_cast<size_t>(8 * MIB), 31);
    std::atomic<int> secondHalf{0};
    std::atomic<int64_t> heldFirst{-1};
    ScriptedHttpServer server([&](const ScriptedRequest& request, size_t) {
        const int64_t first = askedRange(request).first;
        ScriptedReply reply = ScriptedReply::File(request, content, {"Accept-Ranges: bytes"});
        if (first >= 3 * MIB && ++secondHalf == 2) {
            heldFirst = first;
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            reply.trickle = 65536;
            reply.pause = std::chrono::milliseconds(50);
        }
        return reply;
    });
    EngineRunResult result = Fetch(server, 2);
    ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText);
    EXPECT_EQ(Saved(), content);
    ASSERT_GE(heldFirst, 0);
    // A request for a part of the held range: the parked connection took it over.
    const std::vector<ScriptedRequest> requests = server.Requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const ScriptedRequest& request) {
        return askedRange(request).first > heldFirst;
    })) << rangesText(requests);
}

TEST_F(EngineRules, ANotResumableDownloadFailsAtItsFirstConnectionError) {
    const std::string content = randomBytes(400000, 4);
    // A server that ignores Range and drops the connection half way.
    ScriptedReply reply = ScriptedReply::Status(200, "OK", content);
    reply.cutAfter = 150000;
    ScriptedHttpServer server(std::vector<ScriptedReply>{reply});
    EngineRunResult result = Fetch(server, 8);
    ASSERT_TRUE(result.failed);
    EXPECT_FALSE(result.completed);
    std::vector<std::string> resumability = result.Events(ENGINE_EVENT_RESUMABILITY);
    ASSERT_FALSE(resumability.empty());
    EXPECT_EQ(resumability.back(), "2");
    EXPECT_FALSE(std::filesystem::exists(m_dir / "out" / "file.bin"));
    // Only one connection ever asked: the maximum was forced to 1.
    EXPECT_EQ(server.Requests().size(), 1u);
}

// Not a descriptor is free when the download begins: its connection cannot even be made, which ended the
// download with an internal error. It waits instead, told as a retry without a limit, without trying again
// and again, and goes on once descriptors are free again; so does the playlist of an HLS download.
TEST_F(EngineRules, ADownloadWaitsForAFreeDescriptorInsteadOfFailing) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no descriptor limit to run out of";
#endif
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime opens descriptors of its own (to check that memory can be read): starved of
    // them it reports every virtual call as one on a broken object.
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
    const std::string content = randomBytes(300000, 8);
    struct Case {
        const char* linkType;
        const char* path;
        const char* saved;
    };
    for (const Case& c : {Case{"normal", "/file.bin", "file.bin"}, Case{"hls", "/list.m3u8", "list.ts"}}) {
        SCOPED_TRACE(c.linkType);
        // A server of each case's own, so that no descriptor of the one before comes free meanwhile.
        ScriptedHttpServer server([&](const ScriptedRequest& request, size_t) {
            if (request.target == "/list.m3u8") {
                return ScriptedReply::Status(200, "OK", "#EXTM3U\n#EXTINF:2,\nfile.ts\n");
            }
            return ScriptedReply::File(request, content);
        });
        server.Start();
        TempDir dir;
        VornMessageQueue queue;
        VornDownloadRecord record(1, server.Url(c.path), "", 4, 0, c.linkType);
        VornEngineOptions options;
        options.categoryFoldersReader = [] { return 2; };
        auto engine = std::make_unique<VornDownloadEngine>(
            &queue, record, folderText(dir / "work"), folderText(dir / "out"), false, std::move(options));
        DescriptorShortage shortage;
        ASSERT_TRUE(engine->Start());
        std::vector<std::string> retries;
        bool completed = false;
        bool failed = false;
        std::chrono::steady_clock::time_point told;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!completed && !failed && std::chrono::steady_clock::now() < deadline) {
            // Descriptors come free three seconds after the download said it waits.
            if (!retries.empty() && std::chrono::steady_clock::now() - told > std::chrono::seconds(3)) {
                shortage.End();
            }
            const std::optional<VornMessage> message = queue.Wait(std::chrono::milliseconds(200));
            if (!message || message->id != WM_ENGINE_EVENT) {
                continue;
            }
            if (message->text.rfind("19@", 0) == 0) {
                told = retries.empty() ? std::chrono::steady_clock::now() : told;
                retries.push_back(message->text.substr(3));
            }
            completed = message->text == "9@";
            failed = message->text.rfind("10@", 0) == 0;
        }
        shortage.End();
        engine->Stop();
        ASSERT_TRUE(engine->WaitFinished(60000));
        EXPECT_TRUE(completed) << vornWideToUtf8(engine->ErrorText());
        EXPECT_TRUE(readWholeFile(dir / "out" / c.saved) == content);
        EXPECT_EQ(retries, std::vector<std::string>{"1@0@0@" + VornEngineReports::EncodeText(
                                                                   L"Too Many Open Files: the Download waits "
                                                                   L"for a free File Descriptor.")});
    }
}

TEST_F(EngineRules, StoppingADownloadReportsACancellation) {
    const std::string content = randomBytes(300000, 5);
    ScriptedHttpServer server([&](const ScriptedRequest& request, size_t) {
        ScriptedReply reply = ScriptedReply::File(request, content, {"Accept-Ranges: bytes"});
        reply.trickle = 4096;
        reply.pause = std::chrono::milliseconds(50);
        return reply;
    });
    server.Start();
    EngineRunOptions options;
    options.stopAfterProgress = 3;
    EngineRunResult result = runEngine(server.Url("/slow.bin"), m_dir / "work", m_dir / "out", options);
    EXPECT_TRUE(result.canceled);
    EXPECT_FALSE(result.failed);
    EXPECT_NE(readWholeFile(m_dir / "work" / "LogFile.txt").find("Download Canceled By User."),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(m_dir / "work" / "segments.bin"));
}

TEST_F(EngineRules, AStopBeforeTheThreadRunsIsNotUndoneByTheStart) {
    if (!NginxServer::Available()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    NginxServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    server.WriteRandomFile("never.bin", 100000, 1);
    VornMessageQueue queue;
    VornDownloadRecord record(1, server.Url("/never.bin"), "", 8, 0, "normal");
    auto engine = std::make_unique<VornDownloadEngine>(&queue, record, folderText(m_dir / "work"),
                                                       folderText(m_dir / "out"), false);
    engine->Stop();
    ASSERT_TRUE(engine->Start());
    ASSERT_TRUE(engine->WaitFinished(60000));
    EXPECT_EQ(engine->State(), ENGINE_STATE_STOPPED);
    engine.reset();
    bool canceled = false;
    while (std::optional<VornMessage> message = queue.TryTake()) {
        canceled = canceled || message->text == "8@";
        EXPECT_NE(message->text, "9@");
    }
    EXPECT_TRUE(canceled);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "out" / "never.bin"));
}

TEST_F(EngineRules, WithTheQuitFlagSetTheEnginePostsNothing) {
    VornMessageQueue queue;
    VornDownloadRecord record(1, "http://127.0.0.1:1/never.bin", "", 8, 0, "normal");
    auto engine = std::make_unique<VornDownloadEngine>(&queue, record, folderText(m_dir / "work"),
                                                       folderText(m_dir / "out"), false);
    while (queue.TryTake()) {
    }
    engine->SetQuit();
    ASSERT_TRUE(engine->Start());
    ASSERT_TRUE(engine->WaitFinished(60000));
    engine.reset();
    EXPECT_EQ(queue.Size(), 0u);
}

TEST_F(EngineRules, OnlyTheExactLinkTypeHlsSelectsThePlaylistMode) {
    struct Case {
        std::string linkType;
        VornEngineMode mode;
    };
    const Case cases[] = {
        {"hls", ENGINE_MODE_HLS_PLAYLIST}, {"HLS", ENGINE_MODE_NORMAL}, {"normal", ENGINE_MODE_NORMAL}};
    for (const Case& c : cases) {
        VornMessageQueue queue;
        VornDownloadRecord record(1, "http://127.0.0.1:1/a.m3u8", "", 8, 0, c.linkType);
        VornDownloadEngine engine(&queue, record, folderText(m_dir / c.linkType), folderText(m_dir / "out"),
                                  false);
        EXPECT_EQ(engine.Mode(), c.mode) << c.linkType;
    }
}

TEST_F(EngineRules, AnEngineThatNeverRanIsDestroyedAtOnce) {
    VornMessageQueue queue;
    VornDownloadRecord record(1, "http://127.0.0.1:1/x.bin", "", 8, 0, "normal");
    auto start = std::chrono::steady_clock::now();
    {
        VornDownloadEngine engine(&queue, record, folderText(m_dir / "work"), folderText(m_dir / "out"),
                                  false);
        EXPECT_EQ(engine.State(), ENGINE_STATE_STARTING);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_NE(readWholeFile(m_dir / "work" / "LogFile.txt").find("Closing LogFile."), std::string::npos);
}

TEST_F(EngineRules, ATemporaryFolderThatCannotBeCreatedThrows) {
    writeWholeFile(m_dir / "plain-file", "x");
    VornMessageQueue queue;
    VornDownloadRecord record(1, "http://127.0.0.1:1/x.bin", "", 8, 0, "normal");
    try {
        VornDownloadEngine engine(&queue, record, folderText(m_dir / "plain-file" / "work"),
                                  folderText(m_dir.Path()), false);
        FAIL() << "no exception";
    } catch (const VornException& failure) {
        EXPECT_EQ(failure.Code(), 4);
        EXPECT_EQ(failure.Context(), "TempFilesPath");
    }
}

TEST_F(EngineRules, LoweringTheMaximumWhileDownloadingIsAppliedAndTheFileStaysWhole) {
    if (!NginxServer::Available()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    NginxServer::Options serverOptions;
    serverOptions.slowRateBytes = 512 * 1024;
    NginxServer server(serverOptions);
    ASSERT_TRUE(server.Start()) << server.Error();
    // About 2 s over eight connections; the change comes long before the end.
    std::filesystem::path served = server.WriteRandomFile("slow/fewer.bin", 8 * 1024 * 1024, 6);
    EngineRunOptions options;
    options.connections = 8;
    options.changeMaximumAfterBytes = 512 * 1024;
    options.newMaximum = 4;
    EngineRunResult result = runEngine(server.Url("/slow/fewer.bin"), m_dir / "work", m_dir / "out", options);
    ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText);
    EXPECT_EQ(fileSha256(m_dir / "out" / "fewer.bin"), fileSha256(served));
    EXPECT_FALSE(result.Events(ENGINE_EVENT_CONNECTIONS_APPLIED).empty());
    std::string log = readWholeFile(m_dir / "work" / "LogFile.txt");
    EXPECT_NE(log.find("New Connections-Count ( 4 ) Applied on Engine"), std::string::npos);
}

} // namespace
