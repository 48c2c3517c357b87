/*
 * Builds the manual-reset event from a mutex, a condition variable and a flag, and reads or writes
 * the flag only under the mutex. Both waits use a predicate, so a signal that arrives before the
 * wait, or a spurious wakeup, is handled. A std::system_error raised while locking or waiting
 * becomes a VornException with code 107.
 */
#include "base/VornEvent.h"

#include "base/VornException.h"

#include <system_error>

void VornEvent::Signal() {
    // Waking under the lock lets a waiter destroy the event as soon as its wait returns.
    std::lock_guard<std::mutex> hold(m_lock);
    m_signalled = true;
    m_changed.notify_all();
}

void VornEvent::Reset() {
    std::lock_guard<std::mutex> hold(m_lock);
    // Reset wakes nobody, because no waiter waits for the flag to become false.
    m_signalled = false;
}

bool VornEvent::IsSignalled() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_signalled;
}

void VornEvent::Wait() const {
    try {
        std::unique_lock<std::mutex> hold(m_lock);
        // The predicate is checked before blocking, so an event that is already signalled returns
        // at once.
        m_changed.wait(hold, [this] { return m_signalled; });
    } catch (const std::system_error& e) {
        VORN_THROW(107, e.code().value(), "WAIT_FAILED");
    }
}

bool VornEvent::Wait(std::chrono::milliseconds timeout) const {
    try {
        std::unique_lock<std::mutex> hold(m_lock);
        // This returns the predicate's final value, so a signal that lands just as the time runs
        // out still reports true.
        return m_changed.wait_for(hold, timeout, [this] { return m_signalled; });
    } catch (const std::system_error& e) {
        VORN_THROW(107, e.code().value(), "WAIT_FAILED");
    }
}
