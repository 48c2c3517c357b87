/*
 * Routes each browser message: Receive parses it with the current defaults and passes it through
 * the repeat guard, then Dispatch sends the record to the first target that fits, trying a
 * matching waiting download, then an open window of the same URL, then a queued download, then the
 * queue, then a new window. StartWaiting and StopWaiting keep m_waiting, which Dispatch reads, and
 * tell the host when the first download starts waiting or the last one stops.
 */
#include "browserlink/VornCaptureDispatcher.h"

#include "browserlink/VornCaptureMatcher.h"

// The reporter forwards each hand-over's ticket and verdict to host.ReportHandOver; every
// hand-over built in Receive shares this one pointer.
VornCaptureDispatcher::VornCaptureDispatcher(VornCaptureHost& host,
                                             std::function<VornCaptureDefaults()> defaults)
    : m_host(host), m_reporter(std::make_shared<const VornHandOverReporter>(
                        [&host](uint64_t ticket, bool good) { host.ReportHandOver(ticket, good); })),
      m_defaults(std::move(defaults)) {}

VornCaptureDispatcher::Outcome VornCaptureDispatcher::Receive(const std::string& text, uint64_t now) {
    // Only a message that parses counts for the guard: a broken one must not hold back the next good one.
    std::optional<VornCapture> capture = VornCaptureParser::ParseCapture(text, m_defaults());
    if (!capture) {
        return CAPTURE_DROPPED;
    }
    // Built before the guard runs, so a repeat can still be tied to the window of its first copy
    // or reported as queued.
    VornHandOver handOver(capture->handOverTicket, m_reporter);
    if (!m_guard.Admit(capture->record, now)) {
        // The same request sent twice: its browser download shares the fate of the first one's.
        if (VornCaptureWindow* window = OpenWindowOf(capture->record)) {
            window->WatchHandOver(std::move(handOver));
        } else if (m_host.IsQueued(capture->record)) {
            handOver.Report(true);
        }
        return CAPTURE_DROPPED;
    }
    return Dispatch(std::move(capture->record), std::move(handOver));
}

VornCaptureWindow* VornCaptureDispatcher::OpenWindowOf(const VornDownloadRecord& record) {
    // Without this check, two records with empty URLs would count as the same window's download.
    if (record.url.FullUrl().empty()) {
        return nullptr;
    }
    for (VornCaptureWindow* window : m_host.OpenWindows()) {
        if (window->CaptureRecord().url.FullUrl() == record.url.FullUrl()) {
            return window;
        }
    }
    return nullptr;
}

VornCaptureDispatcher::Outcome VornCaptureDispatcher::Dispatch(VornDownloadRecord record,
                                                               VornHandOver handOver) {
    // The map is ordered by id, so the first match is the lowest waiting id.
    for (auto& [id, window] : m_waiting) {
        const VornDownloadRecord& waiting = window->CaptureRecord();
        if (!VornCaptureMatcher::Matches(record, waiting)) {
            continue;
        }
        // Only the request parts come from the capture; the waiting download keeps its own id,
        // file name, speed limit and connection count.
        record.id = waiting.id;
        record.fileName = waiting.fileName;
        record.bandwidthLimit = waiting.bandwidthLimit;
        record.connections = waiting.connections;
        // StopWaiting erases this very map entry, so the window is copied out first and the loop
        // returns without advancing.
        VornCaptureWindow* matched = window;
        m_host.StoreFreshRequest(record);
        StopWaiting(record.id);
        matched->TakeFreshRecord(record);
        // After the hand-over: the run it starts is the one that has to reply.
        matched->WatchHandOver(std::move(handOver));
        return CAPTURE_FRESH_URL;
    }
    if (VornCaptureWindow* window = OpenWindowOf(record)) {
        window->ShowFromCapture();
        window->WatchHandOver(std::move(handOver));
        return CAPTURE_ALREADY_OPEN;
    }
    // This check comes before an id is taken, so a repeat of a queued URL does not use up an id.
    if (m_host.IsQueued(record)) {
        handOver.Report(true);
        return CAPTURE_QUEUED;
    }
    // If QueueCaptured returns false, the same id goes on to StartCaptured.
    record.id = m_host.NextDownloadId();
    if (m_host.QueueCaptured(record)) {
        // Stored and in line: the browser may let go of its own download.
        handOver.Report(true);
        return CAPTURE_QUEUED;
    }
    // When nothing could be started, the hand-over is not watched, but the outcome is still
    // CAPTURE_NEW.
    if (VornCaptureWindow* window = m_host.StartCaptured(record)) {
        window->WatchHandOver(std::move(handOver));
    }
    return CAPTURE_NEW;
}

void VornCaptureDispatcher::StartWaiting(VornCaptureWindow* window) {
    const VornDownloadRecord& record = window->CaptureRecord();
    // A second call for the same id replaces its window, and "waiting" is sent again.
    m_waiting[record.id] = window;
    m_host.SetWaiting(true);
    m_host.OpenPage(record);
}

void VornCaptureDispatcher::StopWaiting(int32_t id) {
    // Example: with ids 3 and 5 waiting, StopWaiting(3) sends nothing, StopWaiting(5) sends
    // "nowaiting", and a further StopWaiting(5) erases nothing and sends nothing.
    if (m_waiting.erase(id) != 0 && m_waiting.empty()) {
        m_host.SetWaiting(false);
    }
}
