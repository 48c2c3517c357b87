// Threads that wait for the next body: a body runs on a waiting thread, bodies handed over at once each
// get a thread, a thread waits no longer than the idle time, no more than the most idle wait, and the
// waiting threads end with their owner.
#include "base/VornIdleThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Polls until the condition holds; false when it did not within 10 s.
template <typename Condition> bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Bodies that stay until the test lets them go.
class Gate {
public:
    void Enter() {
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_inside;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    // Whether count bodies are inside at once, waiting up to 10 s.
    bool Holds(int count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, 10s, [&] { return m_inside >= count; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_inside = 0;
    bool m_open = false;
};

TEST(VornIdleThreads, TheNextBodyRunsOnTheThreadThatWaits) {
    VornIdleThreads threads(4, 10s);
    std::thread::id first;
    std::thread::id second;
    std::atomic<bool> secondRan{false};
    ASSERT_TRUE(threads.Run([&] { first = std::this_thread::get_id(); }));
    ASSERT_TRUE(Eventually([&] { return threads.Waiting() == 1; }));
    ASSERT_TRUE(threads.Run([&] {
        second = std::this_thread::get_id();
        secondRan = true;
    }));
    ASSERT_TRUE(Eventually([&] { return secondRan.load() && threads.Waiting() == 1; }));
    EXPECT_EQ(first, second);
    EXPECT_NE(first, std::this_thread::get_id());
}

// A body handed over never waits behind another: four that only end together all run at once.
TEST(VornIdleThreads, BodiesHandedOverAtOnceEachGetAThread) {
    VornIdleThreads threads(4, 10s);
    Gate warmUp;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(threads.Run([&] { warmUp.Enter(); }));
    }
    ASSERT_TRUE(warmUp.Holds(2));
    warmUp.Open();
    ASSERT_TRUE(Eventually([&] { return threads.Waiting() == 2; }));
    // Two go to the waiting threads, two to new ones.
    Gate gate;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(threads.Run([&] { gate.Enter(); }));
    }
    EXPECT_TRUE(gate.Holds(4));
    gate.Open();
}

TEST(VornIdleThreads, AThreadWaitsNoLongerThanTheIdleTimeAndNoMoreThanTheMostWait) {
    struct Case {
        const char* name;
        size_t mostIdle;
        std::chrono::milliseconds idleTime;
        size_t left;
    } cases[] = {
        {"the idle time ends the wait", 4, 20ms, 0},
        {"threads beyond the most idle end at once", 2, 10s, 2},
    };
    for (const Case& c : cases) {
        VornIdleThreads threads(c.mostIdle, c.idleTime);
        Gate gate;
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(threads.Run([&] { gate.Enter(); })) << c.name;
        }
        ASSERT_TRUE(gate.Holds(4)) << c.name;
        EXPECT_EQ(threads.Threads(), 4u) << c.name;
        gate.Open();
        EXPECT_TRUE(Eventually([&] { return threads.Threads() == c.left && threads.Waiting() == c.left; }))
            << c.name;
    }
}

// The owner goes after its last body ended: its waiting threads end with it instead of sitting out their idle
// time (an hour here), and a body handed over after the others ended still runs first.
TEST(VornIdleThreads, DestroyingEndsTheWaitingThreads) {
    auto threads = std::make_unique<VornIdleThreads>(4, std::chrono::hours(1));
    std::atomic<int> ran{0};
    ASSERT_TRUE(threads->Run([&] { ++ran; }));
    ASSERT_TRUE(Eventually([&] { return threads->Waiting() == 1; }));
    ASSERT_TRUE(threads->Run([&] { ++ran; }));
    ASSERT_TRUE(Eventually([&] { return ran.load() == 2 && threads->Waiting() == 1; }));
    EXPECT_EQ(threads->Threads(), 1u);
    threads.reset();
    EXPECT_EQ(ran.load(), 2);
}

} // namespace
