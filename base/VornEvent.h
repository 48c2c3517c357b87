#pragma once

#include <chrono>
#ifndef _WIN32
#include <condition_variable>
#include <mutex>
#endif

// A manual-reset event, created non-signalled: it stays signalled until reset, and every waiter wakes.
class VornEvent {
public:
#ifdef _WIN32
    // A failed creation throws code 106.
    VornEvent();
    ~VornEvent();
#else
    // Creation cannot fail here: the standard mutex and condition variable need no system object.
    VornEvent() = default;
#endif
    VornEvent(const VornEvent&) = delete;
    VornEvent& operator=(const VornEvent&) = delete;

    void Signal();
    void Reset();
    bool IsSignalled() const;
    // Waits without a time limit; a failed wait throws code 107 with context "WAIT_FAILED".
    void Wait() const;
    // False when the time ran out first.
    bool Wait(std::chrono::milliseconds timeout) const;

private:
#ifdef _WIN32
    // The system's manual-reset event. Its signal is one call that touches nothing of this object once the
    // waiters may run, so a waiter may destroy the event the moment its wait returns: the thread library's
    // mutex still touches itself after it has let a waiter in.
    void* m_handle;
#else
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    bool m_signalled = false;
#endif
};
