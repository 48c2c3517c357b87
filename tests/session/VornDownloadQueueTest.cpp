// The queue of downloads that wait their turn, driven through its front end's actions: which downloads
// run as others end, the maximum, "Start now", moves and removals, the schedule with a clock of the
// test's own, the order kept in the database across a restart, and the queue settings' checks.
#include "session/VornDownloadQueue.h"
#include "session/VornQueueSettings.h"
#include "storage/VornDatabase.h"
#include "storage/VornSettings.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using Ticket = VornDownloadQueue::Ticket;

// A front end that records what the queue asked of it; starts of the tickets in refuse fail.
struct Front {
    std::vector<Ticket> started;
    std::vector<Ticket> stopped;
    std::set<Ticket> refuse;
    std::set<Ticket> running;
    size_t mostAtOnce = 0;
    VornLocalTime now{0, 12 * 60};

    VornDownloadQueue::Actions Actions() {
        return {[this](Ticket ticket) {
                    started.push_back(ticket);
                    if (refuse.count(ticket) > 0) {
                        return false;
                    }
                    running.insert(ticket);
                    mostAtOnce = std::max(mostAtOnce, running.size());
                    return true;
                },
                [this](Ticket ticket) { stopped.push_back(ticket); }};
    }
    VornDownloadQueue::Clock Clock() {
        return [this] { return now; };
    }
    // The front end tells the queue that a run ended.
    void End(VornDownloadQueue& queue, Ticket ticket, bool resumes = false) {
        running.erase(ticket);
        queue.Ended(ticket, resumes);
    }
};

struct Step {
    // "submit", "end", "stop" (ended, resumes), "now", "up", "down", "remove", "max", "first"
    std::string action;
    Ticket ticket;
};

struct QueueCase {
    const char* name;
    int maxRunning;
    std::vector<Ticket> refuse;
    std::vector<Step> steps;
    std::vector<Ticket> started;
    std::vector<Ticket> waiting;
    size_t mostAtOnce;
};

class QueueCases : public ::testing::TestWithParam<QueueCase> {};

TEST_P(QueueCases, StartsInOrderWithinTheMaximum) {
    const QueueCase& c = GetParam();
    Front front;
    front.refuse.insert(c.refuse.begin(), c.refuse.end());
    VornDownloadQueue queue(front.Actions(), nullptr, front.Clock());
    queue.SetMaxRunning(c.maxRunning);
    for (const Step& step : c.steps) {
        if (step.action == "submit") {
            queue.Submit(step.ticket);
        } else if (step.action == "end") {
            front.End(queue, step.ticket);
        } else if (step.action == "stop") {
            front.End(queue, step.ticket, true);
        } else if (step.action == "now") {
            EXPECT_TRUE(queue.StartNow(step.ticket));
        } else if (step.action == "up") {
            queue.MoveUp(step.ticket);
        } else if (step.action == "down") {
            queue.MoveDown(step.ticket);
        } else if (step.action == "remove") {
            EXPECT_TRUE(queue.Remove(step.ticket));
        } else if (step.action == "max") {
            queue.SetMaxRunning(step.ticket);
        } else if (step.action == "first") {
            queue.AddFirst(step.ticket);
        }
    }
    EXPECT_EQ(front.started, c.started);
    EXPECT_EQ(queue.Waiting(), c.waiting);
    EXPECT_EQ(front.mostAtOnce, c.mostAtOnce);
    EXPECT_EQ(queue.RunningCount(), front.running.size());
}

INSTANTIATE_TEST_SUITE_P(
    Queue, QueueCases,
    ::testing::Values(
        QueueCase{"FewerThanTheMaximumStartAtOnce", 3, {}, {{"submit", 1}, {"submit", 2}}, {1, 2}, {}, 2},
        QueueCase{"TheRestWaitInOrder",
                  2,
                  {},
                  {{"submit", 1}, {"submit", 2}, {"submit", 3}, {"submit", 4}},
                  {1, 2},
                  {3, 4},
                  2},
        // Complete, failed and stopped runs all make room.
        QueueCase{"EveryEndStartsTheNext",
                  2,
                  {},
                  {{"submit", 1},
                   {"submit", 2},
                   {"submit", 3},
                   {"submit", 4},
                   {"submit", 5},
                   {"end", 2},
                   {"stop", 1},
                   {"end", 3}},
                  {1, 2, 3, 4, 5},
                  {},
                  2},
        QueueCase{"AnEndOfADownloadNotRunningChangesNothing",
                  1,
                  {},
                  {{"submit", 1}, {"submit", 2}, {"end", 7}, {"end", 2}},
                  {1},
                  {2},
                  1},
        QueueCase{"AStartThatFailsGivesItsRoomToTheNext",
                  1,
                  {2, 3},
                  {{"submit", 1}, {"submit", 2}, {"submit", 3}, {"submit", 4}, {"end", 1}},
                  {1, 2, 3, 4},
                  {},
                  1},
        QueueCase{"StartNowRunsBesideTheMaximumAndLeavesTheLine",
                  2,
                  {},
                  {{"submit", 1}, {"submit", 2}, {"submit", 3}, {"submit", 4}, {"now", 4}, {"end", 1}},
                  {1, 2, 4},
                  {3},
                  3},
        QueueCase{"MovesChangeWhichStartsNext",
                  1,
                  {},
                  {{"submit", 1},
                   {"submit", 2},
                   {"submit", 3},
                   {"submit", 4},
                   {"up", 4},
                   {"up", 4},
                   {"up", 4},
                   {"down", 2},
                   {"down", 2},
                   {"end", 1}},
                  {1, 4},
                  {3, 2},
                  1},
        QueueCase{"ARemovedDownloadNeverStarts",
                  1,
                  {},
                  {{"submit", 1}, {"submit", 2}, {"submit", 3}, {"remove", 2}, {"end", 1}},
                  {1, 3},
                  {},
                  1},
        QueueCase{"ALargerMaximumStartsWaitingOnesAtOnce",
                  1,
                  {},
                  {{"submit", 1}, {"submit", 2}, {"submit", 3}, {"max", 3}},
                  {1, 2, 3},
                  {},
                  3},
        QueueCase{
            "ASmallerMaximumStopsNothingButHoldsTheNext",
            3,
            {},
            {{"submit", 1}, {"submit", 2}, {"submit", 3}, {"submit", 4}, {"max", 1}, {"end", 1}, {"end", 2}},
            {1, 2, 3},
            {4},
            3},
        // Paused in its own window (its room goes to the next) and resumed there while the maximum runs:
        // it waits first in line, ahead of those that waited before.
        QueueCase{"AResumeBeyondTheMaximumWaitsFirstInLine",
                  1,
                  {},
                  {{"submit", 1}, {"submit", 2}, {"submit", 3}, {"stop", 1}, {"first", 1}, {"end", 2}},
                  {1, 2, 1},
                  {3},
                  1},
        QueueCase{"FirstInLineMovesAWaitingOneAndLeavesARunningOne",
                  1,
                  {},
                  {{"submit", 1}, {"submit", 2}, {"submit", 3}, {"submit", 4}, {"first", 4}, {"first", 1}},
                  {1},
                  {4, 2, 3},
                  1},
        QueueCase{"ADownloadSubmittedTwiceRunsOnce",
                  1,
                  {},
                  {{"submit", 1}, {"submit", 1}, {"submit", 2}, {"submit", 2}, {"end", 1}},
                  {1, 2},
                  {},
                  1}),
    [](const ::testing::TestParamInfo<QueueCase>& info) { return std::string(info.param.name); });

// A front end whose start ends the download at once (a complete download, refused by its claim) and
// tells the queue from inside the start, as a synchronous front end does.
TEST(DownloadQueue, AnEndToldFromInsideItsStartGoesOnWithTheNext) {
    std::vector<Ticket> started;
    VornDownloadQueue* self = nullptr;
    VornDownloadQueue queue({[&](Ticket ticket) {
                                 started.push_back(ticket);
                                 if (ticket % 2 == 1) {
                                     self->Ended(ticket, false);
                                 }
                                 return true;
                             },
                             {}});
    self = &queue;
    queue.SetMaxRunning(1);
    for (Ticket ticket : {2, 3, 5, 4, 6}) {
        queue.Add(ticket);
    }
    queue.Tick();
    EXPECT_EQ(started, (std::vector<Ticket>{2}));
    queue.Ended(2, false);
    EXPECT_EQ(started, (std::vector<Ticket>{2, 3, 5, 4}));
    EXPECT_EQ(queue.RunningCount(), 1u);
    EXPECT_EQ(queue.Waiting(), (std::vector<Ticket>{6}));
}

struct ScheduleCase {
    const char* start;
    const char* stop;
    const char* days;
    int weekday;
    const char* time;
    bool open;
};

class ScheduleCases : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(ScheduleCases, OpensWithinItsWindow) {
    const ScheduleCase& c = GetParam();
    VornQueueSchedule schedule;
    schedule.startMinute = *VornQueueSchedule::ParseTime(c.start);
    schedule.stopMinute = *VornQueueSchedule::ParseTime(c.stop);
    schedule.days = *VornQueueSchedule::ParseDays(c.days);
    EXPECT_EQ(schedule.IsOpen({c.weekday, *VornQueueSchedule::ParseTime(c.time)}), c.open)
        << c.start << "-" << c.stop << " " << c.days << " day " << c.weekday << " " << c.time;
}

INSTANTIATE_TEST_SUITE_P(Queue, ScheduleCases,
                         ::testing::Values(ScheduleCase{"01:00", "07:00", "all", 2, "00:59", false},
                                           ScheduleCase{"01:00", "07:00", "all", 2, "01:00", true},
                                           ScheduleCase{"01:00", "07:00", "all", 2, "06:59", true},
                                           ScheduleCase{"01:00", "07:00", "all", 2, "07:00", false},
                                           ScheduleCase{"01:00", "07:00", "Sat,Sun", 4, "03:00", false},
                                           ScheduleCase{"01:00", "07:00", "Sat,Sun", 6, "03:00", true},
                                           // Past midnight: the night belongs to the day it began.
                                           ScheduleCase{"23:00", "06:00", "Fri", 4, "23:30", true},
                                           ScheduleCase{"23:00", "06:00", "Fri", 5, "05:59", true},
                                           ScheduleCase{"23:00", "06:00", "Fri", 5, "23:30", false},
                                           ScheduleCase{"23:00", "06:00", "Fri", 4, "05:00", false},
                                           ScheduleCase{"23:00", "06:00", "Sun", 0, "01:00", true},
                                           ScheduleCase{"09:00", "09:00", "Mon", 0, "03:00", true},
                                           ScheduleCase{"09:00", "09:00", "Mon", 1, "03:00", false}));

TEST(QueueSchedule, TimesAndDaysParseOrAreRefused) {
    struct Case {
        const char* text;
        int minute;
    };
    for (const Case& c : std::initializer_list<Case>{{"0:00", 0},
                                                     {"07:05", 425},
                                                     {"23:59", 1439},
                                                     {"24:00", -1},
                                                     {"12:60", -1},
                                                     {"1200", -1},
                                                     {"12:5", -1},
                                                     {"", -1},
                                                     {"-1:00", -1},
                                                     {" 1:00", -1},
                                                     {"123:00", -1},
                                                     {"ab:cd", -1}}) {
        const std::optional<int> minute = VornQueueSchedule::ParseTime(c.text);
        EXPECT_EQ(minute.value_or(-1), c.minute) << c.text;
        if (minute) {
            EXPECT_EQ(VornQueueSchedule::ParseTime(VornQueueSchedule::TimeText(*minute)), minute);
        }
    }
    EXPECT_EQ(VornQueueSchedule::ParseDays("Mon,tue wednesday"), 0x07);
    EXPECT_EQ(VornQueueSchedule::ParseDays("Sun"), 0x40);
    EXPECT_EQ(VornQueueSchedule::ParseDays("ALL"), VornQueueSchedule::EVERY_DAY);
    EXPECT_FALSE(VornQueueSchedule::ParseDays("Mon,Funday"));
    EXPECT_FALSE(VornQueueSchedule::ParseDays(" , "));
    EXPECT_FALSE(VornQueueSchedule::ParseDays("mo"));
    EXPECT_EQ(VornQueueSchedule::DaysText(0x41), "Mon,Sun");
    EXPECT_EQ(VornQueueSchedule::ParseDays(VornQueueSchedule::DaysText(0x41)), 0x41);
}

// The clock runs through a day: the queue starts nothing before its window, starts downloads when it
// opens, stops those it started when it closes (a download started with "Start now" goes on), and the
// stopped ones wait first in line, in their order, for the next opening.
TEST(DownloadQueue, TheScheduleStartsAndStopsTheQueue) {
    Front front;
    front.now = {0, 0};
    VornDownloadQueue queue(front.Actions(), nullptr, front.Clock());
    VornQueueSchedule schedule;
    schedule.startMinute = 60;
    schedule.stopMinute = 120;
    queue.SetSchedule(schedule);
    queue.SetMaxRunning(2);
    queue.Tick();
    EXPECT_FALSE(queue.IsOpen());
    for (Ticket ticket : {1, 2, 3, 4}) {
        EXPECT_FALSE(queue.Submit(ticket));
    }
    EXPECT_TRUE(front.started.empty());
    EXPECT_TRUE(queue.StartNow(9));

    // It opens with one place left beside the download started by hand.
    front.now.minute = 60;
    queue.Tick();
    EXPECT_EQ(front.started, (std::vector<Ticket>{9, 1}));
    front.End(queue, 9);
    EXPECT_EQ(front.started, (std::vector<Ticket>{9, 1, 2}));
    EXPECT_TRUE(queue.StartNow(4));

    front.now.minute = 120;
    queue.Tick();
    EXPECT_FALSE(queue.IsOpen());
    EXPECT_EQ(front.stopped, (std::vector<Ticket>{1, 2}));
    // The stops arrive as ends; one completed before its stop took hold and waits no more.
    front.End(queue, 2, true);
    front.End(queue, 1, false);
    EXPECT_EQ(queue.Waiting(), (std::vector<Ticket>{2, 3}));
    EXPECT_TRUE(queue.IsRunning(4));
    front.End(queue, 4);
    EXPECT_EQ(front.started, (std::vector<Ticket>{9, 1, 2, 4}));

    // A day later the window opens again.
    front.now = {1, 61};
    queue.Tick();
    EXPECT_EQ(front.started, (std::vector<Ticket>{9, 1, 2, 4, 2, 3}));
    EXPECT_TRUE(queue.Waiting().empty());
}

class StoredQueue : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_db.Open(m_folder.Path()));
        for (Ticket id = 1; id <= 6; ++id) {
            ASSERT_TRUE(m_db.AddDownload(
                VornDownloadRecord(id, "http://h/" + std::to_string(id), "", 8, 0, "normal")));
        }
    }
    std::string Status(Ticket id) {
        const std::wstring status = m_db.ColumnText(id, "status");
        return std::string(status.begin(), status.end());
    }

    TempHome m_home;
    TempDir m_folder;
    VornDatabase m_db;
};

// Waiting downloads are stored "Queued" with their places: a second program (a restart) finds them in the
// same order, moves included, and starts them in it.
TEST_F(StoredQueue, TheOrderHoldsAcrossARestart) {
    Front front;
    {
        VornDownloadQueue queue(front.Actions(), &m_db, front.Clock());
        queue.SetMaxRunning(1);
        for (Ticket id : {1, 2, 3, 4, 5, 6}) {
            queue.Submit(id);
        }
        queue.MoveUp(5);
        queue.MoveDown(2);
        queue.Remove(4);
        EXPECT_EQ(queue.Waiting(), (std::vector<Ticket>{3, 2, 5, 6}));
    }
    EXPECT_EQ(Status(3), "Queued");
    EXPECT_EQ(Status(4), "Paused");
    EXPECT_EQ(m_db.ListDownloads("all", "queued", "id").size(), 4u);
    m_db.DeleteDownloads("6");

    VornDatabase again;
    ASSERT_TRUE(again.Open(m_folder.Path()));
    Front next;
    VornDownloadQueue restarted(next.Actions(), &again, next.Clock());
    restarted.SetMaxRunning(2);
    restarted.Load();
    EXPECT_EQ(restarted.Waiting(), (std::vector<Ticket>{3, 2, 5}));
    restarted.Tick();
    EXPECT_EQ(next.started, (std::vector<Ticket>{3, 2}));
    // Started downloads leave the stored line; one added now goes after those that waited.
    restarted.Add(1);
    EXPECT_EQ(again.QueuedDownloads().size(), 2u);
    EXPECT_EQ(again.QueuedDownloads().front().first, 5);
    EXPECT_EQ(again.QueuedDownloads().back().first, 1);
}

// A download resumed in its own window while the maximum runs is stored first in line: a restart starts
// it first.
TEST_F(StoredQueue, AResumeThatWaitsIsStoredFirstInLine) {
    Front front;
    {
        VornDownloadQueue queue(front.Actions(), &m_db, front.Clock());
        queue.SetMaxRunning(1);
        for (Ticket id : {1, 2, 3}) {
            queue.Submit(id);
        }
        front.End(queue, 1, true);
        queue.AddFirst(1);
        EXPECT_EQ(queue.Waiting(), (std::vector<Ticket>{1, 3}));
    }
    EXPECT_EQ(Status(1), "Queued");
    Front next;
    VornDownloadQueue restarted(next.Actions(), &m_db, next.Clock());
    restarted.SetMaxRunning(1);
    restarted.Load();
    EXPECT_EQ(restarted.Waiting(), (std::vector<Ticket>{1, 3}));
}

// The settings store holds the maximum, the shared limit and the schedule; values out of their range fall
// back to their defaults and are told to the log.
TEST(QueueSettings, StoredValuesAreCheckedAndBadOnesFallBack) {
    struct Case {
        int32_t maxRunning;
        int32_t limit;
        const char* start;
        const char* stop;
        const char* days;
        int32_t expectedMax;
        int32_t expectedLimit;
        bool scheduled;
        size_t logLines;
    };
    for (const Case& c :
         std::initializer_list<Case>{{5, 100, "01:00", "07:30", "Mon", 5, 100, true, 0},
                                     {1, 0, "", "", "", 1, 0, false, 0},
                                     {32, 16, "", "", "", 32, 16, false, 0},
                                     {0, 15, "", "", "", 3, 0, false, 2},
                                     {33, -1, "25:00", "07:00", "", 3, 0, false, 3},
                                     {2, 20, "01:00", "07:00", "Caturday", 2, 20, false, 1}}) {
        TempHome home;
        VornSettings::WriteInteger(VornQueueSettings::MAX_RUNNING_DOWNLOADS, c.maxRunning);
        VornSettings::WriteInteger(VornQueueSettings::GLOBAL_SPEED_LIMIT, c.limit);
        VornSettings::WriteText(VornQueueSettings::QUEUE_START_AT, c.start);
        VornSettings::WriteText(VornQueueSettings::QUEUE_STOP_AT, c.stop);
        VornSettings::WriteText(VornQueueSettings::QUEUE_DAYS, c.days);
        std::vector<std::string> log;
        const VornQueueSettings read =
            VornQueueSettings::Read([&log](const std::string& line) { log.push_back(line); });
        EXPECT_EQ(read.maxRunning, c.expectedMax) << c.maxRunning;
        EXPECT_EQ(read.globalSpeedLimit, c.expectedLimit) << c.limit;
        EXPECT_EQ(read.schedule.Active(), c.scheduled) << c.start;
        EXPECT_EQ(log.size(), c.logLines) << c.maxRunning << " " << c.limit;
        for (const std::string& line : log) {
            EXPECT_NE(line.find("is refused"), std::string::npos) << line;
        }
    }
    TempHome empty;
    std::vector<std::string> log;
    const VornQueueSettings defaults =
        VornQueueSettings::Read([&log](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(defaults.maxRunning, 3);
    EXPECT_EQ(defaults.globalSpeedLimit, 0);
    EXPECT_FALSE(defaults.schedule.Active());
    EXPECT_TRUE(log.empty());
}

TEST(QueueSettings, WrittenSettingsReadBack) {
    TempHome home;
    VornQueueSettings settings;
    settings.maxRunning = 7;
    settings.globalSpeedLimit = 512;
    settings.schedule.startMinute = 22 * 60;
    settings.schedule.stopMinute = 6 * 60 + 30;
    settings.schedule.days = 0x1f;
    settings.resumeAtStart = false;
    ASSERT_TRUE(VornQueueSettings::Write(settings));
    const VornQueueSettings read =
        VornQueueSettings::Read([](const std::string& line) { ADD_FAILURE() << line; });
    EXPECT_EQ(read.maxRunning, 7);
    EXPECT_EQ(read.globalSpeedLimit, 512);
    EXPECT_EQ(read.schedule.startMinute, 22 * 60);
    EXPECT_EQ(read.schedule.stopMinute, 6 * 60 + 30);
    EXPECT_EQ(read.schedule.days, 0x1f);
    EXPECT_FALSE(read.resumeAtStart);
}

} // namespace

namespace {

// "Pause all" stops every running download, those started by hand and those the front end adopted too,
// and keeps them first in line in the order they started; nothing starts while held; "Resume all" starts
// them again first.
TEST(DownloadQueue, HoldStopsEverythingAndReleaseStartsTheStoppedFirst) {
    Front front;
    VornDownloadQueue queue(front.Actions(), nullptr, front.Clock());
    queue.SetMaxRunning(2);
    for (Ticket ticket : {1, 2, 3}) {
        queue.Submit(ticket);
    }
    EXPECT_TRUE(queue.StartNow(4));
    queue.Adopt(5, false);
    queue.Hold(true);
    EXPECT_EQ(front.stopped, (std::vector<Ticket>{1, 2, 4, 5}));
    for (Ticket ticket : {5, 2, 1, 4}) {
        front.End(queue, ticket, true);
    }
    EXPECT_FALSE(queue.Submit(6));
    queue.Tick();
    EXPECT_EQ(queue.Waiting(), (std::vector<Ticket>{1, 2, 4, 5, 3, 6}));
    EXPECT_EQ(queue.RunningCount(), 0u);
    queue.Hold(false);
    EXPECT_EQ(front.started, (std::vector<Ticket>{1, 2, 4, 1, 2}));
    EXPECT_EQ(queue.Waiting(), (std::vector<Ticket>{4, 5, 3, 6}));
}

// At exit the running downloads go back to the head of the line, in the order they started, and are
// stored there; their late ends change nothing.
TEST_F(StoredQueue, RunningDownloadsAreRequeuedFirstAtExit) {
    Front front;
    VornDownloadQueue queue(front.Actions(), &m_db, front.Clock());
    queue.SetMaxRunning(2);
    for (Ticket id : {1, 2, 3, 4}) {
        queue.Submit(id);
    }
    queue.StartNow(4);
    queue.RequeueRunning();
    EXPECT_EQ(queue.RunningCount(), 0u);
    EXPECT_EQ(queue.Waiting(), (std::vector<Ticket>{1, 2, 4, 3}));
    front.End(queue, 2, true);
    EXPECT_EQ(queue.Waiting(), (std::vector<Ticket>{1, 2, 4, 3}));
    std::vector<Ticket> stored;
    for (const auto& [id, place] : m_db.QueuedDownloads()) {
        stored.push_back(id);
    }
    EXPECT_EQ(stored, (std::vector<Ticket>{1, 2, 4, 3}));
    EXPECT_EQ(Status(4), "Queued");
}

} // namespace
