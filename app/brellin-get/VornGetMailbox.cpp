/*
 * Collects messages from many posting threads into one queue that a single consumer drains in
 * arrival order.
 */
#include "app/brellin-get/VornGetMailbox.h"

void VornGetMailbox::Slot::Post(uint32_t messageId, std::string text) {
    {
        std::lock_guard<std::mutex> guard(m_box.m_lock);
        m_box.m_letters.push_back({m_tag, {messageId, std::move(text)}});
    }
    // Notifying after the lock is released lets the woken Take take the mutex at once.
    m_box.m_arrived.notify_one();
}

std::vector<VornGetMailbox::Letter> VornGetMailbox::Take(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate guards against spurious wakeups; on timeout with nothing queued, Take returns
    // an empty vector.
    m_arrived.wait_for(lock, timeout, [this] { return !m_letters.empty(); });
    std::vector<Letter> letters(std::make_move_iterator(m_letters.begin()),
                                std::make_move_iterator(m_letters.end()));
    m_letters.clear();
    return letters;
}
