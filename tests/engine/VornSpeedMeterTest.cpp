#include "engine/VornSpeedMeter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A clock the test moves by hand.
struct FakeTime {
    double now = 1000000.0;

    VornSpeedMeter Meter(double limit) {
        return VornSpeedMeter(limit, nullptr, [this] { return now; });
    }
};

TEST(VornSpeedMeterTest, MeasureAveragesOverTheSamplesTakenAndNeverSleeps) {
    FakeTime time;
    VornSpeedMeter meter = time.Meter(100);
    time.now += 1000;
    // 250 000 bytes in 1 000 ms under a limit of 100: the limit is the bucket's business, the tick
    // only measures.
    int64_t average = meter.Measure(100, 250000);
    EXPECT_EQ(average, 250 * 1000);
    EXPECT_EQ(time.now, 1001000.0);
    time.now += 1000;
    average = meter.Measure(100, 250000 + 50000);
    EXPECT_EQ(average, (250 + 50) * 1000 / 2);
}

// At 32 MB/s the first ticks must show 32 MB/s and the true time left, not a 24th of the speed.
TEST(VornSpeedMeterTest, SpeedAndTimeLeftAreRightFromTheFirstTicks) {
    FakeTime time;
    VornSpeedMeter meter = time.Meter(0);
    const int64_t rate = 32 * 1024 * 1024; // bytes a second
    const int64_t size = 8 * int64_t{1024} * 1024 * 1024;
    int64_t total = 0;
    std::string left;
    for (int tick = 1; tick <= 14; ++tick) { // 88 ms ticks: about 1.2 s
        time.now += 88;
        total += rate * 88 / 1000;
        const int64_t average = meter.Measure(0, total);
        EXPECT_NEAR(static_cast<double>(average), static_cast<double>(rate), rate * 0.001) << "tick " << tick;
        left = meter.RemainingTimeText(size - total, static_cast<double>(average));
    }
    EXPECT_EQ(left, VornSpeedMeter::FormatSeconds((size - total) / rate));
}

// The limit as the engine's reads meet it: every read draws from one bucket that fills at the limit.
TEST(VornSpeedMeterTest, ReadsDrawFromTheSharedBucket) {
    FakeTime time;
    VornSpeedMeter meter = time.Meter(100);
    // Full at the start: 100 ms at 100 bytes/ms, shared out in halves among the readers.
    EXPECT_EQ(meter.ReadAllowance(100, 1), 5000);
    EXPECT_EQ(meter.ReadAllowance(100, 4), 1250);
    meter.ReadDone(10000);
    EXPECT_EQ(meter.ReadAllowance(100, 1), 0);
    EXPECT_DOUBLE_EQ(meter.LimitWaitMillis(100), 50.0);
    time.now += 25;
    EXPECT_EQ(meter.ReadAllowance(100, 1), 0); // still waiting for half a bucket
    EXPECT_DOUBLE_EQ(meter.LimitWaitMillis(100), 25.0);
    time.now += 25;
    EXPECT_DOUBLE_EQ(meter.LimitWaitMillis(100), 0.0);
    EXPECT_EQ(meter.ReadAllowance(100, 1), 5000);
    // Without a limit nothing waits and reads are unbounded.
    EXPECT_DOUBLE_EQ(meter.LimitWaitMillis(0), 0.0);
    EXPECT_GT(meter.ReadAllowance(0, 8), int64_t{1} << 40);
}

TEST(VornSpeedMeterTest, TheRingForgetsTheOldestSample) {
    FakeTime time;
    VornSpeedMeter meter = time.Meter(0);
    int64_t total = 0;
    int64_t average = 0;
    for (int i = 0; i < 24; ++i) {
        time.now += 100;
        total += 1000; // 10 bytes/ms
        average = meter.Measure(0, total);
    }
    EXPECT_EQ(average, 10000);
    time.now += 100;
    average = meter.Measure(0, total); // nothing arrived: one sample drops from 10 to 0
    EXPECT_EQ(average, 10 * 23 * 1000 / 24);
    // A quiet start counts: the average of 0 and 10 bytes/ms is 5.
    VornSpeedMeter fresh = time.Meter(0);
    time.now += 100;
    EXPECT_EQ(fresh.Measure(0, 0), 0);
    time.now += 100;
    EXPECT_EQ(fresh.Measure(0, 1000), 5000);
}

// A resumed download holds bytes from before: they are not new, the speed is what arrives now.
TEST(VornSpeedMeterTest, AfterAResumeOnlyTheNewBytesCount) {
    FakeTime time;
    VornSpeedMeter meter = time.Meter(0);
    const int64_t before = int64_t{180} * 1024 * 1024;
    time.now += 500; // reading the segment table, connecting
    meter.Restart(before);
    int64_t total = before;
    for (int tick = 1; tick <= 30; ++tick) {
        time.now += 88;
        total += 2000 * 88; // 2 MB/s
        const int64_t average = meter.Measure(0, total);
        EXPECT_NEAR(static_cast<double>(average), 2000000.0, 2000.0) << "tick " << tick;
        EXPECT_NE(meter.RemainingTimeText(int64_t{400} * 1024 * 1024, static_cast<double>(average)), "0 s");
    }
}

// Under a limit the reads come in bursts and a pass that waited for the budget makes its tick late:
// the speed is the bytes over the time they took, however the ticks fall.
TEST(VornSpeedMeterTest, BurstsBetweenUnevenTicksShowTheRealRate) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, int64_t>> pattern; // (tick length in ms, bytes in it), repeated
    };
    const std::vector<Case> cases = {
        {"burst in a short tick", {{2, 100000}, {98, 0}}},
        {"burst after a limit wait", {{138, 0}, {12, 150000}, {50, 50000}}},
        {"steady", {{88, 88000}}},
    };
    for (const Case& each : cases) {
        FakeTime time;
        VornSpeedMeter meter = time.Meter(3000);
        int64_t total = 0;
        double millis = 0;
        int64_t average = 0;
        for (int round = 0; round < 40; ++round) {
            for (const auto& [length, bytes] : each.pattern) {
                time.now += length;
                millis += length;
                total += bytes;
                average = meter.Measure(3000, total);
            }
        }
        const double real = static_cast<double>(total) * 1000.0 / millis;
        EXPECT_NEAR(static_cast<double>(average), real, real * 0.3) << each.name;
    }
    // Clearing the limit leaves nothing behind: steady ticks show the steady rate.
    FakeTime time;
    VornSpeedMeter meter = time.Meter(3000);
    int64_t total = 0;
    for (int tick = 0; tick < 24; ++tick) {
        time.now += tick % 2 == 0 ? 2 : 98;
        total += tick % 2 == 0 ? 100000 : 0;
        meter.Measure(3000, total);
    }
    int64_t average = 0;
    for (int tick = 0; tick < 24; ++tick) {
        time.now += 88;
        total += 88000;
        average = meter.Measure(0, total);
    }
    EXPECT_NEAR(static_cast<double>(average), 1000000.0, 1000.0);
}

TEST(VornSpeedMeterTest, AZeroElapsedTimeCountsAsOneMillisecond) {
    FakeTime time;
    VornSpeedMeter meter = time.Meter(0);
    EXPECT_EQ(meter.Measure(0, 2400), 2400 * 1000);
}

TEST(VornSpeedMeterTest, RemainingTimeIsRecomputedEverySecondCall) {
    FakeTime time;
    VornSpeedMeter meter = time.Meter(0);
    EXPECT_EQ(meter.RemainingTimeText(-1, 100), " ");
    EXPECT_EQ(meter.RemainingTimeText(1000, 100), "10 s");
    EXPECT_EQ(meter.RemainingTimeText(500, 100), "10 s"); // the repeat tick keeps the old figure
    EXPECT_EQ(meter.RemainingTimeText(500, 100), "5 s");
    EXPECT_EQ(meter.RemainingTimeText(100, 0), "5 s");
}

TEST(VornSpeedMeterTest, SecondsAreShownInTheLargestUnits) {
    EXPECT_EQ(VornSpeedMeter::FormatSeconds(0), "0 s");
    EXPECT_EQ(VornSpeedMeter::FormatSeconds(59), "59 s");
    EXPECT_EQ(VornSpeedMeter::FormatSeconds(125), "2 min  5 s");
    EXPECT_EQ(VornSpeedMeter::FormatSeconds(3600), "1 h  0 min  0 s");
    EXPECT_EQ(VornSpeedMeter::FormatSeconds(3725), "1 h  2 min  5 s");
}

} // namespace
