#pragma once

#include "base/VornMessageTarget.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

// One queue for the messages of every engine brellin-get runs, so that its loop waits on one place.
// Each download posts through a slot of its own, which tags the message with the download's number.
class VornGetMailbox {
public:
    struct Letter {
        int tag = 0;
        VornMessage message;
    };

    // A download's message target; lives as long as the engines that post to it.
    class Slot : public VornMessageTarget {
    public:
        Slot(VornGetMailbox& box, int tag) : m_box(box), m_tag(tag) {}
        void Post(uint32_t messageId, std::string text) override;

    private:
        VornGetMailbox& m_box;
        int m_tag;
    };

    // Every letter that arrived, waiting up to the timeout for the first.
    std::vector<Letter> Take(std::chrono::milliseconds timeout);

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<Letter> m_letters;
};
