// The engine against a real nginx on loopback: whole downloads over 1 to 32 connections, the merge into
// the destination (and category) folder, the clean-up of the work folder, and the failures a real server
// produces.
#include "base/VornText.h"
#include "engine/VornEngineTypes.h"
#include "engine/VornSegmentTable.h"

#include "tests/engine/support/EngineRun.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

class EngineEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxServer::Available()) {
            GTEST_SKIP() << "nginx is not installed";
        }
        NginxServer::Options options;
        options.slowRateBytes = 128 * 1024;
        // /bursts/ keeps nginx's default pieces of a rate-limited reply: 2 MiB at once, then 2 MiB every
        // half second.
        options.extraServerConfig = "    location /nohead/ { if ($request_method = HEAD) { return 405; } }\n"
                                    "    location /bursts/ { limit_rate 4m; }\n";
        m_server = std::make_unique<NginxServer>(options);
        ASSERT_TRUE(m_server->Start()) << m_server->Error();
    }

    std::filesystem::path Work() const { return m_dir / "work"; }
    std::filesystem::path Destination() const { return m_dir / "out"; }

    TempHome m_home;
    TempDir m_dir;
    std::unique_ptr<NginxServer> m_server;
};

TEST_F(EngineEndToEnd, DownloadsAreByteIdenticalForEverySizeAndConnectionCount) {
    const size_t sizes[] = {1, 270336, 270337, 10 * 1000 * 1000};
    const uint8_t connections[] = {1, 8, 32};
    for (size_t size : sizes) {
        std::string name = "file-" + std::to_string(size) + ".bin";
        std::filesystem::path served = m_server->WriteRandomFile(name, size, static_cast<uint32_t>(size));
        std::string digest = fileSha256(served);
        for (uint8_t count : connections) {
            SCOPED_TRACE(name + " over " + std::to_string(count) + " connections");
            std::filesystem::path folder = m_dir / ("w" + std::to_string(size) + "-" + std::to_string(count));
            std::filesystem::path out = m_dir / ("o" + std::to_string(size) + "-" + std::to_string(count));
            EngineRunOptions options;
            options.connections = count;
            EngineRunResult result = runEngine(m_server->Url("/" + name), folder, out, options);
            ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText);
            EXPECT_EQ(fileSha256(out / name), digest);
            EXPECT_EQ(std::filesystem::file_size(out / name), size);
            // Only the log stays behind: segment files and the table go with a completed download.
            EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"LogFile.txt"});
        }
    }
}

TEST_F(EngineEndToEnd, ACompletedFileLandsInItsCategoryFolder) {
    std::filesystem::path served = m_server->WriteRandomFile("archive.zip", 300000, 7);
    EngineRunOptions options;
    options.categoryFolders = true;
    EngineRunResult result = runEngine(m_server->Url("/archive.zip"), Work(), Destination(), options);
    ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText);
    EXPECT_EQ(fileSha256(Destination() / "Compressed" / "archive.zip"), fileSha256(served));
    ASSERT_FALSE(result.Events(ENGINE_EVENT_TARGET_FOLDER).empty());
    EXPECT_NE(result.Events(ENGINE_EVENT_TARGET_FOLDER).back().find("Compressed"), std::string::npos);
}

TEST_F(EngineEndToEnd, AnExistingTargetGetsAUniqueNameAndTheWindowLearnsIt) {
    m_server->WriteRandomFile("same.bin", 5000, 3);
    std::filesystem::create_directories(Destination());
    writeWholeFile(Destination() / "same.bin", "older file");
    EngineRunResult result = runEngine(m_server->Url("/same.bin"), Work(), Destination());
    ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText);
    EXPECT_EQ(readWholeFile(Destination() / "same.bin"), "older file");
    EXPECT_EQ(vornWideToUtf8(result.fileName), "same(1).bin");
    EXPECT_EQ(std::filesystem::file_size(Destination() / "same(1).bin"), 5000u);
}

TEST_F(EngineEndToEnd, ServerFailuresEndWithTheEngineErrorText) {
    struct Case {
        std::string path;
        std::string errorStart;
    };
    m_server->WriteRandomFile("empty.bin", 0);
    const Case cases[] = {
        {"/missing.bin", "HTTP/1.1 404 Not Found"},
        {"/empty.bin", "File is Empty."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TempDir folder;
        EngineRunResult result = runEngine(m_server->Url(c.path), folder / "work", folder / "out");
        ASSERT_TRUE(result.failed);
        EXPECT_FALSE(result.completed);
        EXPECT_EQ(vornWideToUtf8(result.errorText).rfind(c.errorStart, 0), 0u)
            << vornWideToUtf8(result.errorText);
        EXPECT_FALSE(std::filesystem::exists(folder / "out" / c.path.substr(1)));
    }
}

TEST_F(EngineEndToEnd, AServerThatRefusesHeadStillServesTheDownload) {
    std::filesystem::path served = m_server->WriteRandomFile("nohead/data.bin", 600000, 11);
    EngineRunResult result = runEngine(m_server->Url("/nohead/data.bin"), Work(), Destination());
    ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText);
    EXPECT_EQ(fileSha256(Destination() / "data.bin"), fileSha256(served));
}

TEST_F(EngineEndToEnd, EightConnectionsBeatOneUnderAPerConnectionRateLimit) {
    // 2 MiB at 128 KiB/s per connection: about 16 s alone, about 2 s over eight connections.
    std::filesystem::path served = m_server->WriteRandomFile("slow/big.bin", 2 * 1024 * 1024, 5);
    auto timed = [&](uint8_t connections, const std::string& tag) {
        EngineRunOptions options;
        options.connections = connections;
        auto start = std::chrono::steady_clock::now();
        EngineRunResult result =
            runEngine(m_server->Url("/slow/big.bin"), m_dir / ("w" + tag), m_dir / ("o" + tag), options);
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(result.completed) << vornWideToUtf8(result.errorText);
        EXPECT_EQ(fileSha256(m_dir / ("o" + tag) / "big.bin"), fileSha256(served));
        return std::chrono::duration<double>(elapsed).count();
    };
    double many = timed(8, "8");
    double one = timed(1, "1");
    EXPECT_GT(one, 4 * many) << "one connection " << one << " s, eight " << many << " s";
}

// Every connection asks for its own range's end, the ranges are cut evenly as soon as ranges are proven
// to work (the proving requests ask for a first piece only), a connection whose range was cut short of
// its request asks again for the range alone once it has read what came, and a split leaves a connection
// what is on its way to it. So the server sends each byte once: what nginx counts ($bytes_sent, headers
// included) stays within 3 % of the file at 8 and 16 connections, from a server that paces evenly and from
// one that sends a rate-limited reply in 2 MiB bursts.
TEST_F(EngineEndToEnd, TheServerSendsEveryByteOnlyOnce) {
    constexpr int64_t MIB = 1024 * 1024;
    struct Case {
        NginxServer* server;
        std::string path;
        int64_t size;
        uint8_t connections;
    };
    const Case cases[] = {
        {m_server.get(), "slow/once.bin", 4 * MIB, 8},
        {m_server.get(), "slow/once.bin", 4 * MIB, 16},
        {m_server.get(), "bursts/once.bin", 64 * MIB, 8},
        {m_server.get(), "bursts/once.bin", 64 * MIB, 16},
    };
    int run = 0;
    for (const Case& c : cases) {
        const std::string url = c.server->Url("/" + c.path);
        SCOPED_TRACE(url + " over " + std::to_string(c.connections) + " connections");
        std::filesystem::path served = c.server->Root() / c.path;
        if (!std::filesystem::exists(served)) {
            served = c.server->WriteRandomFile(c.path, static_cast<size_t>(c.size), 17);
        }
        int64_t before = c.server->SettledBytesSent();
        std::string tag = std::to_string(++run);
        EngineRunOptions options;
        options.connections = c.connections;
        EngineRunResult result = runEngine(url, m_dir / ("w" + tag), m_dir / ("o" + tag), options);
        ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText);
        EXPECT_EQ(fileSha256(m_dir / ("o" + tag) / "once.bin"), fileSha256(served));
        int64_t sent = c.server->SettledBytesSent() - before;
        EXPECT_GE(sent, c.size);
        EXPECT_LE(static_cast<double>(sent), 1.03 * static_cast<double>(c.size)) << sent << " bytes sent";
        std::filesystem::remove_all(m_dir / ("o" + tag));
    }
}

TEST_F(EngineEndToEnd, TheBandwidthLimitHoldsTheDownloadBack) {
    // The limit is in bytes per millisecond (KB/s). nginx's /slow/ gives each connection about 256 KiB/s,
    // so the limit, not the server, sets the pace at one connection and at eight. The bucket starts full
    // (100 ms at the limit), so the file cannot arrive sooner than (size - that) / limit; a busy machine
    // can only make the download slower, so only that bound is checked.
    struct Case {
        uint8_t connections;
        int64_t limit;
        int64_t size;
    };
    for (const Case& c : {Case{1, 125, 500000}, Case{8, 250, 1000000}}) {
        SCOPED_TRACE(::testing::Message() << c.connections << " connections at " << c.limit << " KB/s");
        const std::string name = "limited" + std::to_string(c.connections) + ".bin";
        std::filesystem::path served = m_server->WriteRandomFile("slow/" + name, c.size, 9);
        EngineRunOptions options;
        options.connections = c.connections;
        options.limit = c.limit;
        auto start = std::chrono::steady_clock::now();
        EngineRunResult result = runEngine(m_server->Url("/slow/" + name), Work(), Destination(), options);
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText);
        EXPECT_EQ(fileSha256(Destination() / name), fileSha256(served));
        const double earliest =
            static_cast<double>(c.size - 100 * c.limit) / static_cast<double>(c.limit) / 1000.0;
        EXPECT_GT(elapsed, 0.97 * earliest) << "the limit let the file through faster than it allows";
    }
}

TEST_F(EngineEndToEnd, AStoppedDownloadResumesFromItsSegmentTable) {
    std::filesystem::path served = m_server->WriteRandomFile("slow/resume.bin", 2 * 1024 * 1024, 13);
    EngineRunOptions first;
    first.connections = 4;
    first.stopAfterBytes = 256 * 1024; // of a download of about 4 s
    EngineRunResult stopped = runEngine(m_server->Url("/slow/resume.bin"), Work(), Destination(), first);
    ASSERT_TRUE(stopped.canceled) << stopped.completed << stopped.failed << vornWideToUtf8(stopped.errorText);
    ASSERT_FALSE(stopped.completed);
    std::vector<std::string> left = folderEntries(Work());
    EXPECT_NE(std::find(left.begin(), left.end(), "segments.bin"), left.end());
    int64_t before = m_server->SettledBytesSent();

    EngineRunOptions second;
    second.connections = 4;
    second.resume = true;
    EngineRunResult resumed = runEngine(m_server->Url("/slow/resume.bin"), Work(), Destination(), second);
    ASSERT_TRUE(resumed.completed) << vornWideToUtf8(resumed.errorText);
    EXPECT_EQ(fileSha256(Destination() / "resume.bin"), fileSha256(served));
    // The second run fetched only what was missing.
    EXPECT_LT(m_server->BytesSent() - before, 2 * 1024 * 1024);
}

// A table that claims nothing (its counts lost) cannot be resumed: the fresh start that follows takes
// the size the server has now, not the one of the table it gave up.
TEST_F(EngineEndToEnd, AFreshStartAfterAFailedResumeTakesTheServersNewSize) {
    m_server->WriteRandomFile("slow/changed.bin", 2 * 1024 * 1024, 14);
    EngineRunOptions first;
    first.connections = 4;
    first.stopAfterBytes = 256 * 1024;
    EngineRunResult stopped = runEngine(m_server->Url("/slow/changed.bin"), Work(), Destination(), first);
    ASSERT_TRUE(stopped.canceled) << vornWideToUtf8(stopped.errorText);
    std::string table = readWholeFile(Work() / "segments.bin");
    ASSERT_GE(table.size(), 32u);
    for (size_t at = 0; at + 32 <= table.size(); at += 32) {
        std::fill(table.begin() + static_cast<long>(at + 24), table.begin() + static_cast<long>(at + 32),
                  '\0');
    }
    writeWholeFile(Work() / "segments.bin", table);
    std::filesystem::path changed = m_server->WriteRandomFile("slow/changed.bin", 700 * 1024, 15);

    EngineRunOptions second;
    second.connections = 4;
    second.resume = true;
    EngineRunResult resumed = runEngine(m_server->Url("/slow/changed.bin"), Work(), Destination(), second);
    ASSERT_TRUE(resumed.completed) << vornWideToUtf8(resumed.errorText);
    EXPECT_EQ(fileSha256(Destination() / "changed.bin"), fileSha256(changed));
}

TEST_F(EngineEndToEnd, ATableThatHoldsNothingStartsAfreshAndStillSplits) {
    // A download killed before its first flush leaves a table of ranges with nothing received. The
    // resume refuses it and starts afresh; that start must split the file again as any new one does.
    const int64_t size = 2 * 1024 * 1024;
    std::filesystem::path served = m_server->WriteRandomFile("files/fresh.bin", size, 21);
    std::filesystem::create_directories(Work());
    VornSegmentTable table(vornUtf8ToWide((Work() / "segments.bin").string()),
                           vornUtf8ToWide((Work() / "segments.bak").string()));
    ASSERT_TRUE(table.WriteAll({VornSegmentRecord{0, 0, 1, 0, size / 2 - 1, 0},
                                VornSegmentRecord{1, 1, -1, size / 2, size - 1, 0}}));
    EngineRunOptions options;
    options.connections = 4;
    options.resume = true;
    EngineRunResult result = runEngine(m_server->Url("/files/fresh.bin"), Work(), Destination(), options);
    ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText);
    EXPECT_EQ(fileSha256(Destination() / "fresh.bin"), fileSha256(served));
}

} // namespace
