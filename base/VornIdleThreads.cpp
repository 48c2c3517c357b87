/*
 * Keeps threads that have finished a body waiting for the next one instead of ending them. Run
 * queues a body when more threads wait than bodies are queued; otherwise it starts a detached
 * thread that runs Serve. The counters and the queue live in the shared State under its one mutex.
 */
#include "base/VornIdleThreads.h"

#include <system_error>
#include <thread>
#include <utility>

VornIdleThreads::VornIdleThreads(size_t mostIdle, std::chrono::milliseconds idleTime)
    : m_state(std::make_shared<State>(mostIdle, idleTime)) {}

VornIdleThreads::~VornIdleThreads() {
    std::unique_lock<std::mutex> lock(m_state->lock);
    m_state->closing = true;
    m_state->work.notify_all();
    m_state->ended.wait(lock, [this] { return m_state->alive == 0; });
}

bool VornIdleThreads::Run(std::function<void()> body) {
    State& state = *m_state;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        // Each body handed over already has a waiting thread of its own.
        if (state.waiting > state.bodies.size()) {
            state.bodies.push_back(std::move(body));
            state.work.notify_one();
            return true;
        }
        // Counted before the thread exists so the destructor waits for it too; this is undone
        // below when thread creation throws.
        ++state.alive;
    }
    try {
        std::thread([shared = m_state, first = std::move(body)]() mutable {
            Serve(shared, std::move(first));
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(state.lock);
        --state.alive;
        state.ended.notify_all();
        return false;
    }
    return true;
}

size_t VornIdleThreads::Waiting() {
    std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->waiting;
}

size_t VornIdleThreads::Threads() {
    std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->alive;
}

void VornIdleThreads::Serve(const std::shared_ptr<State>& shared, std::function<void()> body) {
    State& state = *shared;
    std::unique_lock<std::mutex> lock(state.lock, std::defer_lock);
    for (;;) {
        body();
        // What the body holds goes before the thread waits.
        body = nullptr;
        lock.lock();
        // Once mostIdle threads already wait, this thread ends rather than wait.
        if (state.closing || state.waiting >= state.mostIdle) {
            break;
        }
        ++state.waiting;
        state.work.wait_for(lock, state.idleTime,
                            [&state] { return state.closing || !state.bodies.empty(); });
        --state.waiting;
        // An empty queue after the wait means the idle time ran out, or closing was set with
        // nothing left to run.
        if (state.bodies.empty()) {
            break;
        }
        body = std::move(state.bodies.front());
        state.bodies.pop_front();
        lock.unlock();
    }
    --state.alive;
    state.ended.notify_all();
}
