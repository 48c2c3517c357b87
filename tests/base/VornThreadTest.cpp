/*
 * Pins the life cycle of VornThread: a single Start, Run() on a new kernel thread, Stop as a
 * request, escaped exceptions routed to OnException, and destruction that waits for the body.
 * ScriptedThread takes its body as a function and records what Run() and OnException() saw. Tests
 * read those fields only after WaitUntilDone. One test forks a child with no thread allowance to
 * show that a failed Start leaves nothing to wait for.
 */
#include "base/VornThread.h"
#include "base/VornBaseLib.h"
#include "base/VornException.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A thread whose body, stop and error handler are given by the test.
class ScriptedThread : public VornThread {
public:
    explicit ScriptedThread(std::function<void(ScriptedThread&)> body) : m_body(std::move(body)) {}
    // Waits before the members below are destroyed, since the body may still read m_body or write
    // these flags.
    ~ScriptedThread() override { WaitUntilDone(); }

    // Records the id the base reports, the kernel id and the owner of the thread-local cell.
    // m_returned is set only when the body returns normally.
    void Run() override {
        m_seenId = ThreadId();
        m_seenTid = static_cast<uint32_t>(gettid());
        m_cellThread = CurrentThread(false)->thread;
        m_body(*this);
        m_returned = true;
    }
    void OnStop() override { m_stopAsked = true; }
    void OnException(const std::string& text) override {
        m_exceptionText = text;
        // Compared with ThreadId, so the test can check that the handler ran on the worker and not
        // on the waiting thread.
        m_exceptionOnOwnThread = static_cast<uint32_t>(gettid()) == ThreadId();
    }

    std::function<void(ScriptedThread&)> m_body;
    std::atomic<bool> m_stopAsked{false};
    std::atomic<bool> m_returned{false};
    uint32_t m_seenId = 0;
    uint32_t m_seenTid = 0;
    VornThread* m_cellThread = nullptr;
    std::string m_exceptionText;
    bool m_exceptionOnOwnThread = false;
};

// A thread that never started already has its done event set, so waiting returns at once; its id
// is 0 and Quit() is false.
TEST(VornThread, ANeverStartedThreadIsDoneAtOnce) {
    ScriptedThread thread([](ScriptedThread&) {});
    EXPECT_TRUE(thread.DoneEvent().IsSignalled());
    EXPECT_EQ(thread.RunState(), VORN_THREAD_NEVER_STARTED);
    EXPECT_EQ(thread.ThreadId(), 0u);
    EXPECT_FALSE(thread.Quit());
}

// The reported id must equal the worker's gettid and differ from the test thread's. CurrentThread
// on the worker must point back at this object.
TEST(VornThread, RunsTheBodyOnItsOwnThreadAndFinishes) {
    ScriptedThread thread([](ScriptedThread&) {});
    ASSERT_TRUE(thread.Start());
    thread.WaitUntilDone();
    EXPECT_TRUE(thread.m_returned);
    EXPECT_EQ(thread.RunState(), VORN_THREAD_FINISHED);
    EXPECT_NE(thread.m_seenId, 0u);
    EXPECT_EQ(thread.m_seenId, thread.m_seenTid);
    EXPECT_NE(thread.m_seenTid, static_cast<uint32_t>(gettid()));
    EXPECT_EQ(thread.m_cellThread, &thread);
    EXPECT_TRUE(thread.m_exceptionText.empty());
}

// Start succeeds only the first time, and still refuses after the thread has finished.
TEST(VornThread, IsStartedOnlyOnce) {
    ScriptedThread thread([](ScriptedThread&) {});
    ASSERT_TRUE(thread.Start());
    EXPECT_FALSE(thread.Start());
    thread.WaitUntilDone();
    EXPECT_FALSE(thread.Start());
}

// Its body uses nothing of the object, so only the base destructor waits for it.
std::atomic<bool> g_release{false};
std::atomic<bool> g_returned{false};
std::atomic<bool> g_entered{false};

class BareThread : public VornThread {
public:
    void Run() override {
        g_entered = true;
        while (!g_release)
            std::this_thread::sleep_for(1ms);
        g_returned = true;
    }
    void OnStop() override {}
    void OnException(const std::string&) override {}
};

TEST(VornThread, DestructionBlocksUntilTheBodyReturned) {
    g_release = false;
    g_returned = false;
    g_entered = false;
    auto* thread = new BareThread;
    ASSERT_TRUE(thread->Start());
    // The body must be under way: from the derived destructor on, a body yet to start has no Run().
    while (!g_entered)
        std::this_thread::sleep_for(1ms);
    // The body is released only after 50 ms, so delete must block until then; otherwise g_returned
    // would still be false.
    std::thread releaser([] {
        std::this_thread::sleep_for(50ms);
        g_release = true;
    });
    delete thread;
    EXPECT_TRUE(g_returned);
    releaser.join();
}

// Destroying the object right after Start() must still wait for a thread that has not begun yet.
TEST(VornThread, DestructionRightAfterStartWaitsForTheBody) {
    // Repeating fifty times makes it likely that, in some round, the destructor runs before the
    // body has begun.
    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> returned{false};
        {
            ScriptedThread thread([&](ScriptedThread&) {
                std::this_thread::sleep_for(1ms);
                returned = true;
            });
            ASSERT_TRUE(thread.Start());
        }
        EXPECT_TRUE(returned) << "round " << round;
    }
}

// Stop only calls OnStop. The body keeps running until it sees the flag, so the done event must
// stay unset for 20 ms before Stop.
TEST(VornThread, StopOnlyAsksTheBodyToEnd) {
    ScriptedThread thread([](ScriptedThread& self) {
        while (!self.m_stopAsked)
            std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(thread.Start());
    EXPECT_FALSE(thread.DoneEvent().Wait(20ms));
    thread.Stop();
    thread.WaitUntilDone();
    EXPECT_TRUE(thread.m_returned);
}

TEST(VornThread, AnEscapingExceptionReachesOnExceptionWithItsText) {
    VornBaseLib lib;
    lib.Initialise();
    // Built here with the same code and context as the throw below, to get the text OnException
    // should receive.
    std::string vornWhat = VornException(VornError(107, 0), "WAIT_FAILED", 1, "x").what();
    struct Case {
        const char* name;
        std::function<void(ScriptedThread&)> body;
        std::string text;
    } cases[] = {
        {"VornException", [](ScriptedThread&) { VORN_THROW(107, 0, "WAIT_FAILED"); }, vornWhat},
        {"std::exception", [](ScriptedThread&) { throw std::runtime_error("boom"); }, "boom"},
        {"anything else", [](ScriptedThread&) { throw 42; }, "Unknown exception."},
    };
    // Each kind of exception must still end in FINISHED, with m_returned false because the body
    // did not return.
    for (const Case& c : cases) {
        ScriptedThread thread(c.body);
        ASSERT_TRUE(thread.Start());
        thread.WaitUntilDone();
        EXPECT_EQ(thread.m_exceptionText, c.text) << c.name;
        EXPECT_TRUE(thread.m_exceptionOnOwnThread) << c.name;
        EXPECT_FALSE(thread.m_returned) << c.name;
        EXPECT_EQ(thread.RunState(), VORN_THREAD_FINISHED) << c.name;
    }
}

// On a thread not made by VornThread, CurrentThread(false) throws code 109. CurrentThread(true)
// makes a cell with no owner, and later lookups return that same cell.
TEST(VornThread, CurrentThreadWithoutCreateThrowsOnAPlainThread) {
    std::thread plain([] {
        try {
            VornThread::CurrentThread(false);
            ADD_FAILURE() << "no exception";
        } catch (VornException& e) {
            EXPECT_EQ(e.Code(), 109);
            EXPECT_NE(std::string(e.SourceFile()).find("VornThread"), std::string::npos);
        }
        VornThreadCell* cell = VornThread::CurrentThread(true);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->thread, nullptr);
        EXPECT_EQ(VornThread::CurrentThread(false), cell);
    });
    plain.join();
}

// With no room for another thread, Start() fails and leaves nothing to wait for.
TEST(VornThread, AThreadThatCannotBeCreatedDoesNotBlockDestruction) {
    // The limit is lowered in a child process so the test runner keeps its own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root is not held to the process limit, so the child gives up root first.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(10);
        // An RLIMIT_NPROC of zero leaves no room for a new thread.
        struct rlimit none {};
        if (setrlimit(RLIMIT_NPROC, &none) != 0)
            _exit(11);
        // Exit 10 or 11 means the setup failed, 12 means Start succeeded anyway, and 13 means the
        // done event was not set; the parent expects 0.
        int result = 0;
        {
            ScriptedThread thread([](ScriptedThread&) {});
            if (thread.Start())
                result = 12;
            else if (!thread.DoneEvent().IsSignalled())
                result = 13;
        }
        _exit(result);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
