/*
 * Queues posted messages under one mutex and lets a reader take them oldest first, waiting on a
 * condition variable while the queue is empty.
 */
#include "base/VornMessageTarget.h"

void VornMessageQueue::Post(uint32_t messageId, std::string text) {
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        wasEmpty = m_messages.empty();
        m_messages.push_back(VornMessage{messageId, std::move(text)});
    }
    // A reader waits only on an empty queue: posts behind others wake nobody.
    if (wasEmpty)
        m_arrived.notify_all();
}

std::optional<VornMessage> VornMessageQueue::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_arrived.wait_for(guard, timeout, [this] { return !m_messages.empty(); }))
        return std::nullopt;
    VornMessage message = std::move(m_messages.front());
    m_messages.pop_front();
    return message;
}

// A zero timeout still checks the queue once under the lock, so this returns at once.
std::optional<VornMessage> VornMessageQueue::TryTake() {
    return Wait(std::chrono::milliseconds(0));
}

size_t VornMessageQueue::Size() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_messages.size();
}
