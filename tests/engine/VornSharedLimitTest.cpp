// The speed limit all downloads of a process share: engines drawing from it with a clock of the test's
// own hold it together over every 5-second window, whether 1, 4 or 16 draw and whether an engine's own
// limit is lower; and four real downloads from nginx on loopback hold it, measured from the bytes they
// report received.
#include "engine/VornSharedLimit.h"
#include "engine/VornTokenBucket.h"

#include "tests/support/EngineRun.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>

namespace {

struct SimulatedEngine {
    VornTokenBucket own;
    double ownRate = 0;
    double received = 0;
};

TEST(SharedLimit, EnginesTogetherGetTheLimitInEveryWindow) {
    struct Case {
        int engines;
        // The first engine's own limit (bytes/ms, 0: none).
        double firstOwnRate;
    };
    const double rate = 1000.0;
    for (const Case& c : {Case{1, 0}, Case{4, 0}, Case{16, 0}, Case{4, 100.0}}) {
        SCOPED_TRACE(std::to_string(c.engines) + " engines, the first limited to " +
                     std::to_string(c.firstOwnRate));
        double now = 0;
        VornSharedLimit shared(static_cast<int64_t>(rate), [&now] { return now; });
        std::vector<SimulatedEngine> engines(static_cast<size_t>(c.engines));
        engines[0].ownRate = c.firstOwnRate;
        for (size_t i = 0; i < engines.size(); ++i) {
            shared.Join();
        }
        std::mt19937 random(3);
        std::vector<double> perMilli(20000, 0.0);
        while (now < 20000) {
            for (SimulatedEngine& engine : engines) {
                const double wait = std::max(engine.own.WaitMillis(engine.ownRate, now), shared.WaitMillis());
                if (wait > 0) {
                    continue;
                }
                const int64_t allowed =
                    std::min(engine.own.Allowance(engine.ownRate, 2, now), shared.Allowance(2));
                const int64_t got = std::min<int64_t>(allowed, 1 + random() % 262144);
                engine.own.Consume(got);
                shared.Consume(got);
                engine.received += static_cast<double>(got);
                perMilli[static_cast<size_t>(now)] += static_cast<double>(got);
            }
            now += 0.05 + (random() % 100) / 100.0;
        }
        for (size_t start = 1000; start + 5000 <= perMilli.size(); start += 500) {
            double bytes = 0;
            for (size_t t = start; t < start + 5000; ++t) {
                bytes += perMilli[t];
            }
            EXPECT_NEAR(bytes / 5000.0, rate, rate * 0.05) << "window from " << start << " ms";
        }
        if (c.firstOwnRate > 0) {
            EXPECT_LE(engines[0].received / 20000.0, c.firstOwnRate * 1.05);
        }
        // No engine is starved while others read.
        for (const SimulatedEngine& engine : engines) {
            EXPECT_GT(engine.received / 20000.0, rate / c.engines / 4);
        }
    }
}

TEST(SharedLimit, NoLimitAllowsEverythingAndAChangedLimitTakesHold) {
    double now = 0;
    VornSharedLimit shared(0, [&now] { return now; });
    EXPECT_EQ(shared.Allowance(1), INT64_MAX);
    EXPECT_EQ(shared.WaitMillis(), 0.0);
    shared.SetLimit(16);
    shared.Consume(shared.Allowance(1));
    shared.Consume(shared.Allowance(1));
    EXPECT_GT(shared.WaitMillis(), 0.0);
    EXPECT_EQ(shared.Allowance(1), 0);
    // Once the bucket has filled again the wait ends and reads go on.
    now += 1000;
    EXPECT_EQ(shared.WaitMillis(), 0.0);
    EXPECT_GT(shared.Allowance(1), 0);
    shared.SetLimit(0);
    EXPECT_EQ(shared.Allowance(1), INT64_MAX);
}

// Four downloads from nginx on loopback, each with its own engine and two connections, share 1 MB/s: what
// they report received grows at the limit. The machine may be loaded, so the bytes may come slower than
// the limit allows but never faster.
TEST(SharedLimit, FourRealDownloadsHoldTheLimitTogether) {
    if (!NginxServer::Available()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    TempHome home;
    TempDir dir;
    NginxServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const int64_t limit = 1024; // KB/s
    const size_t size = 3 * 1024 * 1024;
    auto shared = std::make_shared<VornSharedLimit>(limit);
    std::mutex lock;
    std::vector<int64_t> received(4, 0);
    // (milliseconds since the start, bytes received by all four)
    std::vector<std::pair<double, int64_t>> samples;
    const auto start = std::chrono::steady_clock::now();
    std::vector<EngineRunResult> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 4; ++i) {
        server.WriteRandomFile("shared" + std::to_string(i) + ".bin", size, static_cast<uint32_t>(i + 1));
    }
    for (size_t i = 0; i < 4; ++i) {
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
    const double total = static_cast<double>(4 * size);
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(results[i].completed) << i;
        EXPECT_EQ(std::filesystem::file_size(dir / ("o" + std::to_string(i)) /
                                             ("shared" + std::to_string(i) + ".bin")),
                  size);
    }
    std::cout << "4 downloads sharing " << limit << " KB/s: " << total / elapsed << " KB/s over "
              << elapsed / 1000 << " s\n";
    // The whole: 12 MiB at 1 MB/s cannot take less than 12 s, less the buckets' first fill.
    EXPECT_GT(elapsed, (total - 4 * 100.0 * limit) / static_cast<double>(limit) * 0.95);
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

} // namespace
