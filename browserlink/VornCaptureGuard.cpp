#include "browserlink/VornCaptureGuard.h"

#include <algorithm>

std::string VornCaptureGuard::KeyOf(const VornDownloadRecord& record) {
    // Lengths first, so that no choice of texts can make two different requests share a key.
    std::string key;
    for (const std::string* part :
         {&record.method, &record.url.FullUrl(), &record.secondUrl.FullUrl(), &record.postData}) {
        key += std::to_string(part->size()) + ":" + *part + ";";
    }
    return key;
}

bool VornCaptureGuard::Admit(const VornDownloadRecord& record, uint64_t now) {
    std::erase_if(m_accepted,
                  [now](const Accepted& entry) { return now >= entry.time && now - entry.time >= GUARD_MS; });
    std::string key = KeyOf(record);
    auto same = std::find_if(m_accepted.begin(), m_accepted.end(),
                             [&key](const Accepted& entry) { return entry.key == key; });
    if (same != m_accepted.end()) {
        // A clock that went back counts from here, so the link is not held back until it catches up.
        same->time = std::min(same->time, now);
        return false;
    }
    m_accepted.push_back(Accepted{std::move(key), now});
    if (m_accepted.size() > MAX_REMEMBERED) {
        m_accepted.pop_front();
    }
    return true;
}
