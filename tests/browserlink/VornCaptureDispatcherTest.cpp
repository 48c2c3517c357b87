/*
 * Drives VornCaptureDispatcher through fake host and window objects that log each request as a
 * string, so each test can check both the capture kind Receive returns and the exact order of host
 * and window calls. Messages are built as a user-agent line followed by numbered field lines,
 * headers and an optional post-data marker, and are passed to Receive with a time in milliseconds.
 * The fixture builds the host before the dispatcher that takes it. Waiting() registers open
 * windows that StartWaiting then marks as waiting for a fresh link. A parameterized suite at the
 * end feeds timed message sequences through the repeat guard and checks which of them reach
 * StartCaptured.
 */
#include "browserlink/VornCaptureDispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Every message opens with this user-agent line, which message() prepends; a message made of this
// line alone carries no download URL.
const std::string AGENT = "User-Agent:Mozilla/5.0 (X11; Linux x86_64) Firefox/128.0\r\n";
// Base time in milliseconds; the repeat and guard tests add offsets to it to space their messages.
constexpr uint64_t START = 1'765'000'000'000;

std::string message(const std::string& lines) {
    return AGENT + lines;
}

// Window stub: CaptureRecord returns the last record handed in, so after TakeFreshRecord it
// reports the fresh one, while handed, handOvers and calls keep every request for the test to
// inspect.
class FakeWindow final : public VornCaptureWindow {
public:
    explicit FakeWindow(VornDownloadRecord record) : m_record(std::move(record)) {}

    const VornDownloadRecord& CaptureRecord() const override { return m_record; }
    void TakeFreshRecord(const VornDownloadRecord& record) override {
        m_record = record;
        handed.push_back(record);
        calls.push_back("fresh");
    }
    void ShowFromCapture() override { ++shown; }
    // The hand-over is moved into the vector, so the window owns it; clearing that vector destroys
    // it, which is how a window that goes without reporting is modelled below.
    void WatchHandOver(VornHandOver handOver) override {
        calls.push_back("watch " + std::to_string(handOver.Ticket()));
        handOvers.push_back(std::move(handOver));
    }

    std::vector<VornDownloadRecord> handed;
    int shown = 0;
    std::vector<VornHandOver> handOvers;
    std::vector<std::string> calls;

private:
    VornDownloadRecord m_record;
};

// Records what the dispatcher asked of the program, in order.
class FakeHost final : public VornCaptureHost {
public:
    std::vector<VornCaptureWindow*> OpenWindows() override { return open; }
    // Pre-increment from lastId 40 makes the first id 41 and the next 42; an id drawn for a queued
    // capture is spent, so a later start gets 42.
    int32_t NextDownloadId() override { return ++lastId; }
    VornCaptureWindow* StartCaptured(const VornDownloadRecord& record) override {
        started.push_back(record);
        calls.push_back("start " + std::to_string(record.id));
        // A null window models a start the program refuses; the dispatcher then reports that
        // capture's hand-over as failed at once.
        if (refuseStart)
            return nullptr;
        startedWindows.push_back(std::make_unique<FakeWindow>(record));
        return startedWindows.back().get();
    }
    // Returns false while the queue has room, which leads the dispatcher to start the download
    // instead; with mustWait set it logs the id and remembers the URL for IsQueued.
    bool QueueCaptured(const VornDownloadRecord& record) override {
        if (!mustWait) {
            return false;
        }
        calls.push_back("queue " + std::to_string(record.id));
        queuedUrls.push_back(record.url.FullUrl());
        return true;
    }
    // Matching is by full URL only, so the same link sent with other cookies still counts as
    // queued.
    bool IsQueued(const VornDownloadRecord& record) override {
        return std::find(queuedUrls.begin(), queuedUrls.end(), record.url.FullUrl()) != queuedUrls.end();
    }
    void ReportHandOver(uint64_t ticket, bool good) override {
        calls.push_back("report " + std::to_string(ticket) + (good ? " good" : " failed"));
    }
    void StoreFreshRequest(const VornDownloadRecord& record) override {
        stored.push_back(record);
        calls.push_back("store " + std::to_string(record.id));
    }
    void SetWaiting(bool waiting) override { calls.push_back(waiting ? "waiting" : "nowaiting"); }
    void OpenPage(const VornDownloadRecord& record) override { calls.push_back("page " + record.pageUrl); }

    std::vector<VornCaptureWindow*> open;
    bool refuseStart = false;
    // The program's queue is full: new downloads are stored to wait.
    bool mustWait = false;
    std::vector<std::string> queuedUrls;
    std::vector<std::unique_ptr<FakeWindow>> startedWindows;
    // Seed for NextDownloadId; a test checks it stays 40 when no id is drawn.
    int32_t lastId = 40;
    std::vector<VornDownloadRecord> started;
    std::vector<VornDownloadRecord> stored;
    std::vector<std::string> calls;
};

class CaptureDispatcherTest : public ::testing::Test {
protected:
    // m_host is declared before m_dispatcher, so it is built first and destroyed last; the
    // defaults callback gives 16 connections and a 2048 limit to new downloads, while fresh links
    // keep the waiting record's own values.
    CaptureDispatcherTest() : m_dispatcher(m_host, [] { return VornCaptureDefaults{16, 2048}; }) {}

    // A download that stopped on an expired link and waits for a fresh one.
    std::unique_ptr<FakeWindow> Waiting(int32_t id, const std::string& url) {
        // Record with 4 connections and a 512 limit, which the fresh-URL test expects to survive,
        // unlike the page, mime type, body and headers set below.
        VornDownloadRecord record(id, url, "", 4, 512, "media");
        record.fileName = L"Kept name " + std::to_wstring(id) + L".webm";
        record.pageUrl = "https://www.example/watch?v=1";
        record.pageTitle = "Old title";
        record.referrer = "https://www.example/watch?v=1";
        record.linkTitle = "The clip";
        record.mimeType = "video/webm";
        record.postData = "old=1";
        record.fileSize = 7340032;
        record.requestHeaders.push_back("Cookie: old=1");
        auto window = std::make_unique<FakeWindow>(record);
        // The host lists the window as open, so the returned owner must stay alive for as long as
        // the dispatcher can reach it through OpenWindows.
        m_host.open.push_back(window.get());
        return window;
    }

    FakeHost m_host;
    VornCaptureDispatcher m_dispatcher;
};

// Fresh request for the waiting tests: its 2: line becomes the download URL, its 5:, 4: and 8:
// lines the page URL, page title and mime type, and the text after the post-data marker the body;
// its Referer equals the waiting record's page.
const std::string FRESH =
    "2:https://cdn.example/v/clip.webm?token=new\r\n5:https://www.example/watch?v=2\r\n"
    "4:New title\r\n6:media\r\n8:video/x-new\r\n9:The clip\r\n"
    "Referer: https://www.example/watch?v=1\r\nCookie: new=2\r\n__0VornPostData9__:new=2";

// NextDownloadId is drawn once, giving 41, and the defaults callback supplies the connections and
// the limit.
TEST_F(CaptureDispatcherTest, ANewDownloadTakesTheNextIdAndTheDefaults) {
    EXPECT_EQ(m_dispatcher.Receive(message("2:http://127.0.0.1/a.zip\r\n"), START),
              VornCaptureDispatcher::CAPTURE_NEW);
    ASSERT_EQ(m_host.started.size(), 1u);
    EXPECT_EQ(m_host.started[0].id, 41);
    EXPECT_EQ(m_host.started[0].url.FullUrl(), "http://127.0.0.1/a.zip");
    EXPECT_EQ(m_host.started[0].connections, 16);
    EXPECT_EQ(m_host.started[0].bandwidthLimit, 2048);
    EXPECT_EQ(m_dispatcher.WaitingCount(), 0u);
}

// Even a message with no 2: line is passed to StartCaptured, with an empty given URL, and still
// counts as new.
TEST_F(CaptureDispatcherTest, AMessageWithoutUrlStillGoesToTheStartWhichRefusesIt) {
    EXPECT_EQ(m_dispatcher.Receive(AGENT, START), VornCaptureDispatcher::CAPTURE_NEW);
    ASSERT_EQ(m_host.started.size(), 1u);
    EXPECT_TRUE(m_host.started[0].url.GivenText().empty());
}

// An open window whose URL matches is only shown: no record is handed to it, nothing starts and no
// id is drawn, even though the cookie differs.
TEST_F(CaptureDispatcherTest, TheSameUrlOpenOnlyShowsItsWindow) {
    FakeWindow open(VornDownloadRecord(3, "http://127.0.0.1/a.zip", "", 8, 0, "normal"));
    m_host.open.push_back(&open);
    EXPECT_EQ(m_dispatcher.Receive(message("2:http://127.0.0.1/a.zip\r\nCookie: x=1\r\n"), START),
              VornCaptureDispatcher::CAPTURE_ALREADY_OPEN);
    EXPECT_EQ(open.shown, 1);
    EXPECT_TRUE(open.handed.empty());
    EXPECT_TRUE(m_host.started.empty());
    EXPECT_EQ(m_host.lastId, 40);
}

TEST_F(CaptureDispatcherTest, AFreshUrlKeepsOnlyTheStatedFieldsOfTheWaitingDownload) {
    auto window = Waiting(7, "https://cdn.example/v/clip.webm?token=old");
    m_dispatcher.StartWaiting(window.get());
    EXPECT_EQ(m_dispatcher.Receive(message(FRESH), START), VornCaptureDispatcher::CAPTURE_FRESH_URL);

    ASSERT_EQ(window->handed.size(), 1u);
    const VornDownloadRecord& handed = window->handed[0];
    // Kept from the waiting download.
    EXPECT_EQ(handed.id, 7);
    EXPECT_EQ(handed.fileName, L"Kept name 7.webm");
    EXPECT_EQ(handed.connections, 4);
    EXPECT_EQ(handed.bandwidthLimit, 512);
    // Replaced by the fresh request.
    EXPECT_EQ(handed.url.FullUrl(), "https://cdn.example/v/clip.webm?token=new");
    EXPECT_EQ(handed.pageUrl, "https://www.example/watch?v=2");
    EXPECT_EQ(handed.pageTitle, "New title");
    EXPECT_EQ(handed.mimeType, "video/x-new");
    EXPECT_EQ(handed.postData, "new=2");
    std::vector<std::string> headers = VornDownloadRecord::DefaultHeaders();
    headers.push_back("Referer: https://www.example/watch?v=1");
    headers.push_back("Cookie: new=2");
    EXPECT_EQ(handed.requestHeaders, headers);
    // The database gets the same record before the window does, and the waiting ends with it.
    ASSERT_EQ(m_host.stored.size(), 1u);
    EXPECT_EQ(m_host.stored[0].url.FullUrl(), handed.url.FullUrl());
    // StartWaiting logs waiting and opens the waiting record's old page; the fresh link then
    // stores record 7 and, since 7 was the only one waiting, clears the flag.
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"waiting", "page https://www.example/watch?v=1",
                                                      "store 7", "nowaiting"}));
    EXPECT_FALSE(m_dispatcher.IsWaiting(7));
    EXPECT_TRUE(m_host.started.empty());
}

TEST_F(CaptureDispatcherTest, TheLowerIdGetsTheFirstFreshUrlAndTheFlagClearsWithTheLast) {
    auto later = Waiting(9, "https://cdn.example/v/one.webm?token=old");
    auto earlier = Waiting(3, "https://cdn.example/v/two.webm?token=old");
    m_dispatcher.StartWaiting(later.get());
    m_dispatcher.StartWaiting(earlier.get());
    // Drops the waiting and page calls of both StartWaiting runs, so only the dispatch calls
    // remain.
    m_host.calls.clear();

    // Neither waiting URL equals the fresh one, yet the request matches; id 3 wins over 9 although
    // 9 began waiting first, and no nowaiting follows because 9 still waits.
    EXPECT_EQ(m_dispatcher.Receive(message(FRESH), START), VornCaptureDispatcher::CAPTURE_FRESH_URL);
    EXPECT_EQ(earlier->handed.size(), 1u);
    EXPECT_TRUE(later->handed.empty());
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"store 3"}));

    // Another link of the same item (a new token) goes to the one still waiting.
    std::string second = FRESH;
    second.replace(second.find("token=new"), 9, "token=xyz");
    // Coming 100 ms later with a new token, this is no repeat; it goes to 9, the last one waiting,
    // so the flag clears.
    EXPECT_EQ(m_dispatcher.Receive(message(second), START + 100), VornCaptureDispatcher::CAPTURE_FRESH_URL);
    EXPECT_EQ(later->handed.size(), 1u);
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"store 3", "store 9", "nowaiting"}));
}

TEST_F(CaptureDispatcherTest, AWaitingWindowIsMatchedBeforeTheSameUrlOpen) {
    auto window = Waiting(7, "https://cdn.example/v/clip.webm?token=new");
    m_dispatcher.StartWaiting(window.get());
    // The waiting window's URL equals the fresh one, yet the window is handed the record instead
    // of being shown, so waiting matches are tried first.
    EXPECT_EQ(m_dispatcher.Receive(message(FRESH), START), VornCaptureDispatcher::CAPTURE_FRESH_URL);
    EXPECT_EQ(window->shown, 0);
    EXPECT_EQ(window->handed.size(), 1u);
}

TEST_F(CaptureDispatcherTest, ARequestThatMatchesNoWaitingDownloadIsNew) {
    auto window = Waiting(7, "https://cdn.example/v/clip.webm?token=old");
    m_dispatcher.StartWaiting(window.get());
    // This bare link matches no waiting download, so it starts as a new one and 7 keeps waiting.
    EXPECT_EQ(m_dispatcher.Receive(message("2:http://127.0.0.1/other.zip\r\n"), START),
              VornCaptureDispatcher::CAPTURE_NEW);
    EXPECT_TRUE(window->handed.empty());
    EXPECT_TRUE(m_dispatcher.IsWaiting(7));
}

TEST_F(CaptureDispatcherTest, StoppingTellsNoWaitingOnlyWhenTheLastOneGoes) {
    auto first = Waiting(1, "https://cdn.example/1.webm");
    auto second = Waiting(2, "https://cdn.example/2.webm");
    m_dispatcher.StartWaiting(first.get());
    m_dispatcher.StartWaiting(second.get());
    m_host.calls.clear();
    // Unknown id 5 is ignored, and stopping 1 while 2 still waits tells the host nothing.
    m_dispatcher.StopWaiting(5);
    m_dispatcher.StopWaiting(1);
    EXPECT_TRUE(m_host.calls.empty());
    m_dispatcher.StopWaiting(2);
    // The second stop of 2 finds nothing, so nowaiting is logged only once.
    m_dispatcher.StopWaiting(2);
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"nowaiting"}));
}

const std::string kAnotherLink = "2:http://127.0.0.1/queued.zip\r\n";

// The line the link puts behind the user agent for a capture whose browser download waits for a report.
std::string reported(uint64_t ticket, const std::string& lines) {
    // The ticket line sits between the user agent and the field lines.
    return AGENT + "Brellin-Report: " + std::to_string(ticket) + "\r\n" + lines;
}

TEST_F(CaptureDispatcherTest, ANewDownloadsWindowWatchesTheHandOverAndReportsThroughTheHost) {
    EXPECT_EQ(m_dispatcher.Receive(reported(5, "2:http://127.0.0.1/a.zip\r\n"), START),
              VornCaptureDispatcher::CAPTURE_NEW);
    ASSERT_EQ(m_host.startedWindows.size(), 1u);
    FakeWindow& window = *m_host.startedWindows[0];
    ASSERT_EQ(window.handOvers.size(), 1u);
    EXPECT_EQ(window.handOvers[0].Ticket(), 5u);
    // The ticket is the link's, never a request header.
    for (const std::string& header : m_host.started[0].requestHeaders)
        EXPECT_EQ(header.find("Brellin"), std::string::npos) << header;
    // Only the first report reaches the host; the later failed one is dropped.
    window.handOvers[0].Report(true);
    window.handOvers[0].Report(false);
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"start 41", "report 5 good"}));
}

TEST_F(CaptureDispatcherTest, ACaptureThatStartsNoDownloadIsReportedFailedAtOnce) {
    m_host.refuseStart = true;
    EXPECT_EQ(m_dispatcher.Receive(reported(6, "2:http://127.0.0.1/a.zip\r\n"), START),
              VornCaptureDispatcher::CAPTURE_NEW);
    // The start is still logged and the result is still CAPTURE_NEW; the failure report follows
    // right after it.
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"start 41", "report 6 failed"}));
}

TEST_F(CaptureDispatcherTest, TheWindowThatShowsTheUrlWatchesTheHandOver) {
    FakeWindow open(VornDownloadRecord(3, "http://127.0.0.1/a.zip", "", 8, 0, "normal"));
    m_host.open.push_back(&open);
    EXPECT_EQ(m_dispatcher.Receive(reported(7, "2:http://127.0.0.1/a.zip\r\n"), START),
              VornCaptureDispatcher::CAPTURE_ALREADY_OPEN);
    // The open window takes the ticket, so no report goes out while it holds it.
    EXPECT_EQ(open.calls, std::vector<std::string>{"watch 7"});
    // A window that goes without telling counts as a failure.
    open.handOvers.clear();
    EXPECT_EQ(m_host.calls, std::vector<std::string>{"report 7 failed"});
}

TEST_F(CaptureDispatcherTest, AFreshUrlIsWatchedByTheRunItStarts) {
    auto window = Waiting(7, "https://cdn.example/v/clip.webm?token=old");
    m_dispatcher.StartWaiting(window.get());
    EXPECT_EQ(m_dispatcher.Receive(reported(8, FRESH), START), VornCaptureDispatcher::CAPTURE_FRESH_URL);
    // The record is handed to the window before the window is given the hand-over to watch.
    EXPECT_EQ(window->calls, (std::vector<std::string>{"fresh", "watch 8"}));
}

// The browser sent one link two ways: the repeat's download goes with the first one's window, or fails
// at once when there is none.
TEST_F(CaptureDispatcherTest, ARepeatsHandOverGoesWithTheWindowOfTheSameUrl) {
    EXPECT_EQ(m_dispatcher.Receive(reported(1, "2:http://127.0.0.1/a.zip\r\n"), START),
              VornCaptureDispatcher::CAPTURE_NEW);
    ASSERT_EQ(m_host.startedWindows.size(), 1u);
    // Listing the started window as open lets the repeat find it by URL.
    m_host.open.push_back(m_host.startedWindows[0].get());
    // Arriving 100 ms later with another cookie, this is a repeat: it is dropped, but its ticket 2
    // goes to the window of the same URL.
    EXPECT_EQ(m_dispatcher.Receive(reported(2, "2:http://127.0.0.1/a.zip\r\nCookie: b=2\r\n"), START + 100),
              VornCaptureDispatcher::CAPTURE_DROPPED);
    EXPECT_EQ(m_host.startedWindows[0]->calls, (std::vector<std::string>{"watch 1", "watch 2"}));
    m_host.open.clear();
    // At +200 ms, still within half a second of the first, the repeat is dropped; with no open
    // window its ticket fails at once, while tickets 1 and 2 stay with the window and the host
    // hears nothing of them.
    EXPECT_EQ(m_dispatcher.Receive(reported(3, "2:http://127.0.0.1/a.zip\r\n"), START + 200),
              VornCaptureDispatcher::CAPTURE_DROPPED);
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"start 41", "report 3 failed"}));
}

// A capture that has to wait its turn is stored in the queue and its browser hears "good" at once (it
// would hold its own download for as long as the queue takes); the same link again, sent twice by the
// browser or clicked once more, finds it waiting and makes no second download. With room in the queue a
// capture starts as before and is reported at its first reply.
TEST_F(CaptureDispatcherTest, ACaptureThatWaitsItsTurnIsReportedGoodOnceStoredInTheQueue) {
    m_host.mustWait = true;
    // The capture draws id 41, is queued and reported good at once, and no download starts.
    EXPECT_EQ(m_dispatcher.Receive(reported(1, kAnotherLink), START), VornCaptureDispatcher::CAPTURE_QUEUED);
    // A repeat at +100 ms is dropped but still reported good, because its link is in the queue.
    EXPECT_EQ(m_dispatcher.Receive(reported(2, kAnotherLink + "Cookie: b=2\r\n"), START + 100),
              VornCaptureDispatcher::CAPTURE_DROPPED);
    // At +2000 ms the guard lets the link through, yet IsQueued finds it, so no second queue call
    // is logged.
    EXPECT_EQ(m_dispatcher.Receive(reported(3, kAnotherLink), START + 2000),
              VornCaptureDispatcher::CAPTURE_QUEUED);
    EXPECT_EQ(m_host.calls,
              (std::vector<std::string>{"queue 41", "report 1 good", "report 2 good", "report 3 good"}));
    EXPECT_TRUE(m_host.started.empty());

    m_host.mustWait = false;
    m_host.calls.clear();
    // Id 41 was spent on the queued capture, so this start gets 42, and no report is made for it
    // yet.
    EXPECT_EQ(m_dispatcher.Receive(reported(4, "2:http://127.0.0.1/b.zip\r\n"), START + 3000),
              VornCaptureDispatcher::CAPTURE_NEW);
    EXPECT_EQ(m_host.calls, std::vector<std::string>{"start 42"});
}

TEST_F(CaptureDispatcherTest, AHandOverOutlivingItsDispatcherReportsNothing) {
    // Default-constructed here and move-assigned inside the block, so it outlives both the host
    // and the dispatcher there.
    VornHandOver kept;
    {
        FakeHost host;
        VornCaptureDispatcher dispatcher(host, [] { return VornCaptureDefaults{}; });
        dispatcher.Receive(reported(9, "2:http://127.0.0.1/a.zip\r\n"), START);
        ASSERT_EQ(host.startedWindows.size(), 1u);
        kept = std::move(host.startedWindows[0]->handOvers[0]);
        EXPECT_TRUE(kept.Waiting());
    }
    // Reporting after the dispatcher is gone must not reach the destroyed host, yet it still ends
    // the waiting.
    kept.Report(true);
    EXPECT_FALSE(kept.Waiting());
}

// One timed message: after is the millisecond offset from START, and dispatched says whether it
// must reach StartCaptured.
struct GuardStep {
    uint64_t after;
    std::string lines;
    bool dispatched;
};

struct GuardCase {
    const char* name;
    std::vector<GuardStep> steps;
};

// gtest calls this to print a case by its name instead of its raw bytes.
void PrintTo(const GuardCase& c, std::ostream* os) {
    *os << c.name;
}

class CaptureGuardTest : public CaptureDispatcherTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(CaptureGuardTest, DropsOnlyRepeats) {
    for (const GuardStep& step : GetParam().steps) {
        // A step counts as dispatched when it adds a started record; the host has no open windows
        // here, so a message cannot be taken by a shown window instead.
        size_t before = m_host.started.size();
        m_dispatcher.Receive(message(step.lines), START + step.after);
        EXPECT_EQ(m_host.started.size() > before, step.dispatched)
            << "at +" << step.after << " ms: " << step.lines;
    }
}

const std::string LINK = "2:http://127.0.0.1/a.zip\r\n";

// The guard holds back the same link within 500 ms of the last one it let through, counted from
// that pass, so 999 lies within 500 of 500. Headers and cookies do not tell messages apart, but
// the method, the body and the 3: line do. A repeat behind another link is still caught, and a ws:
// link is not dispatched and does not block the next one. In the clock case the step at 0 comes
// before the first yet is held back, and the link passes again at 600 instead of an hour later.
const GuardCase GUARD_CASES[] = {
    {"ARepeatWithinHalfASecond", {{0, LINK, true}, {200, LINK, false}, {499, LINK, false}}},
    {"ARepeatAfterHalfASecond", {{0, LINK, true}, {500, LINK, true}, {999, LINK, false}}},
    {"AnotherLinkAtOnce", {{0, LINK, true}, {100, "2:http://127.0.0.1/b.zip\r\n", true}}},
    {"ARepeatWithOtherHeadersAndCookies",
     {{0, LINK + "Cookie: a=1\r\n", true}, {200, LINK + "Cookie: b=2\r\nReferer: x\r\n", false}}},
    {"ARepeatBehindAnotherLink",
     {{0, LINK, true}, {100, "2:http://127.0.0.1/b.zip\r\n", true}, {200, LINK, false}}},
    {"TheSameLinkWithAnotherMethod", {{0, LINK, true}, {100, "1:HEAD\r\n" + LINK, true}}},
    {"TheSameLinkWithAnotherBody",
     {{0, "1:POST\r\n" + LINK + "__0VornPostData9__:a=1", true},
      {100, "1:POST\r\n" + LINK + "__0VornPostData9__:a=2", true},
      {200, "1:POST\r\n" + LINK + "__0VornPostData9__:a=1", false}}},
    {"TheSameVideoWithAnotherAudio",
     {{0, LINK + "3:http://127.0.0.1/a1.webm\r\n", true},
      {100, LINK + "3:http://127.0.0.1/a2.webm\r\n", true}}},
    {"AnUnusableMessageHoldsNothingBack", {{0, "2:ws://h/\r\n", false}, {100, LINK, true}}},
    {"AClockThatGoesBackHoldsBackOnlyTheRepeat",
     {{3'600'000, LINK, true},
      {0, LINK, false},
      {100, "2:http://127.0.0.1/b.zip\r\n", true},
      {600, LINK, true}}},
};

// Names each instance after its case so a failure points to its sequence; gtest requires these
// names to be made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Guard, CaptureGuardTest, ::testing::ValuesIn(GUARD_CASES),
                         [](const ::testing::TestParamInfo<GuardCase>& info) { return info.param.name; });

} // namespace
