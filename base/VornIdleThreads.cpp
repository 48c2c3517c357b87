#include "base/VornIdleThreads.h"

#include <system_error>
#include <thread>
#include <utility>

VornIdleThreads::VornIdleThreads(size_t mostIdle, std::chrono::milliseconds idleTime)
    : m_mostIdle(mostIdle), m_idleTime(idleTime) {}

VornIdleThreads::~VornIdleThreads() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_closing = true;
    m_work.notify_all();
    m_ended.wait(lock, [this] { return m_alive == 0; });
}

bool VornIdleThreads::Run(std::function<void()> body) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Each body handed over already has a waiting thread of its own.
        if (m_waiting > m_bodies.size()) {
            m_bodies.push_back(std::move(body));
            m_work.notify_one();
            return true;
        }
        ++m_alive;
    }
    try {
        std::thread([this, first = std::move(body)]() mutable { Serve(std::move(first)); }).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(m_lock);
        --m_alive;
        m_ended.notify_all();
        return false;
    }
    return true;
}

size_t VornIdleThreads::Waiting() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_waiting;
}

size_t VornIdleThreads::Threads() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_alive;
}

void VornIdleThreads::Serve(std::function<void()> body) {
    std::unique_lock<std::mutex> lock(m_lock, std::defer_lock);
    for (;;) {
        body();
        // What the body holds goes before the thread waits.
        body = nullptr;
        lock.lock();
        if (m_closing || m_waiting >= m_mostIdle) {
            break;
        }
        ++m_waiting;
        m_work.wait_for(lock, m_idleTime, [this] { return m_closing || !m_bodies.empty(); });
        --m_waiting;
        if (m_bodies.empty()) {
            break;
        }
        body = std::move(m_bodies.front());
        m_bodies.pop_front();
        lock.unlock();
    }
    --m_alive;
    m_ended.notify_all();
}
