/*
 * Tests VornEvent as a manual-reset event. It starts clear, a timed Wait returns false when
 * nothing signals, and a signal stays set across any number of waits until Reset. One Signal
 * releases every waiter, and the owner may delete the event as soon as its Wait returns.
 */
#include "base/VornEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(VornEvent, StartsClearAndTimesOut) {
    VornEvent event;
    EXPECT_FALSE(event.IsSignalled());
    EXPECT_FALSE(event.Wait(10ms));
}

TEST(VornEvent, StaysSignalledUntilReset) {
    VornEvent event;
    event.Signal();
    EXPECT_TRUE(event.Wait(0ms));
    EXPECT_TRUE(event.Wait(0ms));
    // With the event signalled, the untimed Wait returns at once.
    event.Wait();
    event.Reset();
    EXPECT_FALSE(event.IsSignalled());
    EXPECT_FALSE(event.Wait(0ms));
}

TEST(VornEvent, OneSignalWakesEveryWaiter) {
    VornEvent event;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            event.Wait();
            ++woken;
        });
    event.Signal();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken, 4);
}

// The owner of an event may destroy it as soon as its wait returns, while the signaller is still leaving.
TEST(VornEvent, AWaiterMayDestroyTheEventRightAfterItsWait) {
    // Two hundred rounds make the race between the signaller leaving Signal and the delete likely
    // to surface.
    for (int round = 0; round < 200; ++round) {
        auto* event = new VornEvent;
        std::thread signaller([event] { event->Signal(); });
        event->Wait();
        delete event;
        signaller.join();
    }
}

} // namespace
