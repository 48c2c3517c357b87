#include "base/VornTlsSession.h"

#include <algorithm>
#include <cstring>

// The session's raw input buffer, the same whichever TLS library reads it.

char* VornTlsSession::InputSpace(size_t wanted, size_t& room) {
    if (m_rawStart == m_rawEnd) {
        m_rawStart = m_rawEnd = 0;
    }
    if (m_raw.size() - m_rawEnd < wanted) {
        // What is left is less than a record: moving it to the front is cheap, and happens every few reads.
        if (m_rawStart > 0) {
            std::memmove(m_raw.data(), m_raw.data() + m_rawStart, PendingInput());
            m_rawEnd -= m_rawStart;
            m_rawStart = 0;
        }
        if (m_raw.size() - m_rawEnd < wanted) {
            m_raw.resize(std::max(m_rawEnd + wanted, 2 * wanted));
        }
    }
    room = m_raw.size() - m_rawEnd;
    return m_raw.data() + m_rawEnd;
}

void VornTlsSession::InputAdded(size_t count) {
    m_rawEnd = std::min(m_rawEnd + count, m_raw.size());
}

void VornTlsSession::AppendInput(const char* input, size_t length) {
    if (length == 0) {
        return;
    }
    size_t room = 0;
    std::memcpy(InputSpace(length, room), input, length);
    InputAdded(length);
}
