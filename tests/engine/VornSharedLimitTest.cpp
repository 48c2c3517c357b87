// The speed limit all downloads of a process share: engines drawing from it with a clock of the test's
// own hold it together over every 5-second window, whether 1, 4 or 16 draw and whether an engine's own
// limit is lower (real downloads: VornSharedLimitDownloadTest).
#include "engine/VornSharedLimit.h"
#include "engine/VornTokenBucket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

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

} // namespace
