#pragma once

#include "browserlink/VornCaptureGuard.h"
#include "browserlink/VornCaptureParser.h"
#include "browserlink/VornCaptureTargets.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

// Where a captured download goes, on the UI thread: to the lowest-numbered download that waits for a
// fresh URL and matches it, to an open window that shows the same URL, or to a new download. It also
// keeps the downloads that wait, and the extensions hear "waiting" exactly while one does. A capture whose
// browser download waits for a report is watched by the window it went to (a repeat by the window of the
// same URL); one stored to wait its turn in the program's queue is reported good at once, since the
// browser would otherwise hold its own download for as long as the queue takes; one that went nowhere is
// reported failed at once.
class VornCaptureDispatcher {
public:
    enum Outcome {
        // Unusable message (its "2:" or "3:" URL) or a repeat within half a second.
        CAPTURE_DROPPED,
        CAPTURE_FRESH_URL,
        CAPTURE_ALREADY_OPEN,
        CAPTURE_NEW,
        // A new download stored to wait its turn, or one that waits already under the same URL.
        CAPTURE_QUEUED
    };

    // defaults gives the connection count and speed limit a new record starts with, read at each message.
    VornCaptureDispatcher(VornCaptureHost& host, std::function<VornCaptureDefaults()> defaults);

    // The text of one browser message (the user agent line first); now in wall-clock milliseconds.
    Outcome Receive(const std::string& text, uint64_t now);

    // A download window asks for a fresh URL: the extensions hear "waiting" and the page opens.
    void StartWaiting(VornCaptureWindow* window);
    // Matched, closed or given up; the last one to go makes the extensions hear "nowaiting". Nothing
    // happens for an id that does not wait.
    void StopWaiting(int32_t id);
    bool IsWaiting(int32_t id) const { return m_waiting.count(id) != 0; }
    size_t WaitingCount() const { return m_waiting.size(); }

private:
    Outcome Dispatch(VornDownloadRecord record, VornHandOver handOver);
    VornCaptureWindow* OpenWindowOf(const VornDownloadRecord& record);

    VornCaptureHost& m_host;
    // Hand-overs report through it only while this dispatcher lives.
    std::shared_ptr<const VornHandOverReporter> m_reporter;
    std::function<VornCaptureDefaults()> m_defaults;
    VornCaptureGuard m_guard;
    // Ordered by id: the lowest id gets a fresh URL first.
    std::map<int32_t, VornCaptureWindow*> m_waiting;
};
