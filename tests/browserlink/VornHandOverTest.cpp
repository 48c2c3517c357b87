#include "browserlink/VornHandOver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Hands out hand-overs that write their reports into one list.
class HandOverTest : public ::testing::Test {
protected:
    VornHandOver Make(uint64_t ticket) { return VornHandOver(ticket, m_reporter); }

    std::vector<std::string> m_reports;
    std::shared_ptr<const VornHandOverReporter> m_reporter =
        std::make_shared<const VornHandOverReporter>([this](uint64_t ticket, bool good) {
            m_reports.push_back(std::to_string(ticket) + (good ? " good" : " failed"));
        });
};

TEST_F(HandOverTest, ReportsOnceAndADroppedOneCountsAsFailed) {
    {
        VornHandOver first = Make(1);
        first.Report(true);
        first.Report(false);
        VornHandOver second = Make(2);
        VornHandOver moved = std::move(second);
        EXPECT_FALSE(second.Waiting());
        EXPECT_TRUE(moved.Waiting());
        // Assigning over a waiting one drops it.
        moved = Make(3);
    }
    EXPECT_EQ(m_reports, (std::vector<std::string>{"1 good", "2 failed", "3 failed"}));
    // An empty one has nothing to tell.
    VornHandOver none;
    none.Report(true);
    EXPECT_EQ(m_reports.size(), 3u);
}

TEST_F(HandOverTest, TheWatchTellsEveryWaitingOneOfTheRunsFirstGoodReply) {
    VornHandOverWatch watch;
    watch.RunStarted();
    watch.Add(Make(1));
    watch.Add(Make(2));
    watch.Add(VornHandOver());
    EXPECT_EQ(watch.WaitingCount(), 2u);
    EXPECT_TRUE(m_reports.empty());
    watch.Replied();
    EXPECT_EQ(m_reports, (std::vector<std::string>{"1 good", "2 good"}));
    // The download already replied well: a later one hears it at once, and the run's end tells nobody.
    watch.Add(Make(3));
    watch.RunEnded();
    EXPECT_EQ(m_reports, (std::vector<std::string>{"1 good", "2 good", "3 good"}));
    EXPECT_EQ(watch.WaitingCount(), 0u);
}

TEST_F(HandOverTest, ARunThatEndsUnrepliedFailsTheWaitingOnesAndANewRunStartsAfresh) {
    VornHandOverWatch watch;
    watch.Replied();
    // A paused download resumed: its earlier reply proves nothing about this run.
    watch.RunStarted();
    watch.Add(Make(4));
    watch.RunEnded();
    EXPECT_EQ(m_reports, (std::vector<std::string>{"4 failed"}));
    watch.RunStarted();
    watch.Add(Make(5));
    EXPECT_FALSE(watch.HasReplied());
    EXPECT_EQ(watch.WaitingCount(), 1u);
}

TEST_F(HandOverTest, AWatchThatGoesFailsWhatStillWaits) {
    {
        VornHandOverWatch watch;
        watch.Add(Make(6));
    }
    EXPECT_EQ(m_reports, (std::vector<std::string>{"6 failed"}));
}

TEST_F(HandOverTest, AReporterThatIsGoneIsNotCalled) {
    VornHandOver orphan = Make(7);
    m_reporter.reset();
    orphan.Report(true);
    EXPECT_TRUE(m_reports.empty());
}

} // namespace
