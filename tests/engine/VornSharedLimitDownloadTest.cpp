// One, four and sixteen real downloads from nginx on loopback, each with its own engine, share one speed
// limit: measured from the bytes they report received, together they hold it.
#include "engine/VornSharedLimit.h"

#include "tests/engine/support/EngineRun.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct SharingCase {
    const char* name;
    size_t downloads;
};

class SharedLimitDownload : public ::testing::TestWithParam<SharingCase> {};

// Downloads from nginx on loopback, each with its own engine and two connections, share 1 MB/s: what they
// report received together grows at the limit, whether one runs or sixteen. The machine may be loaded, so
// the bytes may come slower than the limit allows but never faster.
TEST_P(SharedLimitDownload, RealDownloadsHoldTheLimitTogether) {
    if (!NginxServer::Available()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    const size_t count = GetParam().downloads;
    TempHome home;
    TempDir dir;
    NginxServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const int64_t limit = 1024; // KB/s
    // 12 MiB in all, so that every case runs about 12 s at the limit.
    const size_t size = 12 * 1024 * 1024 / count;
    auto shared = std::make_shared<VornSharedLimit>(limit);
    std::mutex lock;
    std::vector<int64_t> received(count, 0);
    // (milliseconds since the start, bytes received by all of them)
    std::vector<std::pair<double, int64_t>> samples;
    const auto start = std::chrono::steady_clock::now();
    std::vector<EngineRunResult> results(count);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) {
        server.WriteRandomFile("shared" + std::to_string(i) + ".bin", size, static_cast<uint32_t>(i + 1));
    }
    for (size_t i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            EngineRunOptions options;
            options.connections = 2;
            options.sharedLimit = shared;
            options.onProgress = [&, i](int64_t bytes) {
                std::lock_guard<std::mutex> guard(lock);
                received[i] = bytes;
                int64_t total = 0;
                for (int64_t each : received) {
                    total += each;
                }
                samples.emplace_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                        .count(),
                    total);
            };
            const std::string name = "shared" + std::to_string(i) + ".bin";
            results[i] = runEngine(server.Url("/" + name), dir / ("w" + std::to_string(i)),
                                   dir / ("o" + std::to_string(i)), options);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double total = static_cast<double>(count * size);
    for (size_t i = 0; i < count; ++i) {
        ASSERT_TRUE(results[i].completed) << i;
        EXPECT_EQ(std::filesystem::file_size(dir / ("o" + std::to_string(i)) /
                                             ("shared" + std::to_string(i) + ".bin")),
                  size);
    }
    std::cout << count << " downloads sharing " << limit << " KB/s: " << total / elapsed << " KB/s over "
              << elapsed / 1000 << " s\n";
    // The whole: 12 MiB at 1 MB/s cannot take less than 12 s, less the buckets' first fill (the shared
    // one's and each engine's own, 100 ms at the limit each).
    EXPECT_GT(elapsed,
              (total - static_cast<double>(count + 1) * 100.0 * limit) / static_cast<double>(limit) * 0.95);
    // Every stretch of at least 5 s between two reports: at most the limit and 5 %, plus a full shared
    // bucket (100 ms at the limit) and 150 ms for a report that reached the test late; and at least half
    // of it while most is still to come (a loaded machine may slow the downloads, never speed them up).
    ASSERT_GT(samples.size(), 10u);
    for (size_t a = 0; a < samples.size(); ++a) {
        for (size_t b = a + 1; b < samples.size(); ++b) {
            const double span = samples[b].first - samples[a].first;
            if (span < 5000) {
                continue;
            }
            const double rate = static_cast<double>(samples[b].second - samples[a].second) / span;
            EXPECT_LE(rate, limit * 1.05 + 250.0 * limit / span)
                << "from " << samples[a].first << " ms for " << span << " ms";
            if (samples[b].second < static_cast<int64_t>(total) * 3 / 4) {
                EXPECT_GE(rate, limit * 0.5) << "from " << samples[a].first << " ms for " << span << " ms";
            }
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Downloads, SharedLimitDownload,
                         ::testing::Values(SharingCase{"One", 1}, SharingCase{"Four", 4},
                                           SharingCase{"Sixteen", 16}),
                         [](const ::testing::TestParamInfo<SharingCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
