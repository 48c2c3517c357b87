#include "browserlink/VornCaptureDispatcher.h"

#include "browserlink/VornCaptureMatcher.h"

VornCaptureDispatcher::VornCaptureDispatcher(VornCaptureHost& host,
                                             std::function<VornCaptureDefaults()> defaults)
    : m_host(host), m_defaults(std::move(defaults)) {}

VornCaptureDispatcher::Outcome VornCaptureDispatcher::Receive(const std::string& text, uint64_t now) {
    // Only a message that parses counts for the guard: a broken one must not hold back the next good one.
    std::optional<VornDownloadRecord> record = VornCaptureParser::Parse(text, m_defaults());
    if (!record || !m_guard.Admit(*record, now)) {
        return CAPTURE_DROPPED;
    }
    return Dispatch(std::move(*record));
}

VornCaptureDispatcher::Outcome VornCaptureDispatcher::Dispatch(VornDownloadRecord record) {
    for (auto& [id, window] : m_waiting) {
        const VornDownloadRecord& waiting = window->CaptureRecord();
        if (!VornCaptureMatcher::Matches(record, waiting)) {
            continue;
        }
        record.id = waiting.id;
        record.fileName = waiting.fileName;
        record.bandwidthLimit = waiting.bandwidthLimit;
        record.connections = waiting.connections;
        VornCaptureWindow* matched = window;
        m_host.StoreFreshRequest(record);
        StopWaiting(record.id);
        matched->TakeFreshRecord(record);
        return CAPTURE_FRESH_URL;
    }
    for (VornCaptureWindow* window : m_host.OpenWindows()) {
        if (!record.url.FullUrl().empty() && window->CaptureRecord().url.FullUrl() == record.url.FullUrl()) {
            window->ShowFromCapture();
            return CAPTURE_ALREADY_OPEN;
        }
    }
    record.id = m_host.NextDownloadId();
    m_host.StartCaptured(record);
    return CAPTURE_NEW;
}

void VornCaptureDispatcher::StartWaiting(VornCaptureWindow* window) {
    const VornDownloadRecord& record = window->CaptureRecord();
    m_waiting[record.id] = window;
    m_host.SetWaiting(true);
    m_host.OpenPage(record);
}

void VornCaptureDispatcher::StopWaiting(int32_t id) {
    if (m_waiting.erase(id) != 0 && m_waiting.empty()) {
        m_host.SetWaiting(false);
    }
}
