#pragma once

#include "storage/VornDownloadRecord.h"

#include <cstdint>
#include <deque>
#include <string>

// Drops a request the browser sends twice: a captured download whose method, URLs and post data equal
// those of one accepted less than 500 ms before. Headers and cookies may differ between the browser's two
// ways of sending one link, so they are not compared; a different link is never held back.
class VornCaptureGuard {
public:
    static constexpr uint64_t GUARD_MS = 500;
    // Accepted requests remembered at most; older ones have long left the window anyway.
    static constexpr size_t MAX_REMEMBERED = 64;

    // now is wall-clock milliseconds since 1970. True when the record is to be dispatched (and is then
    // remembered); false for a repeat.
    bool Admit(const VornDownloadRecord& record, uint64_t now);

private:
    struct Accepted {
        std::string key;
        uint64_t time;
    };

    static std::string KeyOf(const VornDownloadRecord& record);

    std::deque<Accepted> m_accepted;
};
