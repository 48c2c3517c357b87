#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// Threads that have run a body and wait a while for the next one. A small download's engine lives for
// about a millisecond, and creating its thread, mapping a fresh stack and reaping the thread afterwards
// cost about as much as the download itself; a thread that waits here takes the next body at once.
// A thread that waits longer than the idle time, or finds enough others waiting, ends.
class VornIdleThreads {
public:
    VornIdleThreads(size_t mostIdle, std::chrono::milliseconds idleTime);
    // Ends the waiting threads and waits until every thread has left. The owner keeps the object until the
    // last body it handed over has ended (an engine's thread, until the engine is gone).
    ~VornIdleThreads();
    VornIdleThreads(const VornIdleThreads&) = delete;
    VornIdleThreads& operator=(const VornIdleThreads&) = delete;

    // What a front end keeps for its engines: at most 64 wait, each for 30 s.
    static constexpr size_t MOST_IDLE = 64;
    static constexpr std::chrono::milliseconds IDLE_TIME{30000};

    // Runs body on a waiting thread, or on a new one when none waits. False when no thread could be
    // created; body has not run then. Nothing waits for the body's end: it signals that itself.
    bool Run(std::function<void()> body);

    // How many threads wait for a body now, and how many there are (waiting or running a body).
    size_t Waiting();
    size_t Threads();

private:
    // What the threads share. Each thread holds it as well as the owner: the last thread to leave is still
    // unlocking when the owner's wait for it returns, and some thread libraries touch a mutex after they
    // have let the next holder in.
    struct State {
        State(size_t most, std::chrono::milliseconds idle) : mostIdle(most), idleTime(idle) {}
        std::mutex lock;
        std::condition_variable work;
        std::condition_variable ended;
        std::deque<std::function<void()>> bodies;
        size_t waiting = 0;
        size_t alive = 0;
        bool closing = false;
        const size_t mostIdle;
        const std::chrono::milliseconds idleTime;
    };

    static void Serve(const std::shared_ptr<State>& state, std::function<void()> body);

    std::shared_ptr<State> m_state;
};
