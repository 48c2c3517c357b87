#pragma once

#include "browserlink/VornHandOver.h"
#include "storage/VornDownloadRecord.h"

#include <cstdint>
#include <vector>

// What dispatching a captured download needs of a download window. The desktop program's download
// windows implement it; tests give windows of their own.
class VornCaptureWindow {
public:
    virtual ~VornCaptureWindow() = default;
    // The record the window downloads.
    virtual const VornDownloadRecord& CaptureRecord() const = 0;
    // The fresh URL of a download that waited for one: the window takes the record over and resumes.
    virtual void TakeFreshRecord(const VornDownloadRecord& record) = 0;
    // Shows the window, brought back from wherever it was put away.
    virtual void ShowFromCapture() = 0;
    // A browser download waits, paused, for the window's download to reply well (or fail).
    virtual void WatchHandOver(VornHandOver handOver) = 0;
};

// What dispatching needs of the program around it: the open download windows, the id counter, the
// database, the browser link and a browser for the page of a download that waits.
class VornCaptureHost {
public:
    virtual ~VornCaptureHost() = default;
    virtual std::vector<VornCaptureWindow*> OpenWindows() = 0;
    // An id no stored download has, nor any that another process took.
    virtual int32_t NextDownloadId() = 0;
    // Stores a new download and opens its window; nullptr when it could not be started (a record without
    // a usable URL, a download another process drives).
    virtual VornCaptureWindow* StartCaptured(const VornDownloadRecord& record) = 0;
    // A new download that has to wait its turn (the program's queue is full or others wait): stored, on
    // the disk, and put at the end of the line; true. False when it may start now (StartCaptured follows)
    // or could not be stored (it then starts as any other would).
    virtual bool QueueCaptured(const VornDownloadRecord& record) {
        (void)record;
        return false;
    }
    // A stored download of the record's URL waits in the queue.
    virtual bool IsQueued(const VornDownloadRecord& record) {
        (void)record;
        return false;
    }
    // Stores the fresh URL, page, body, page title, MIME type and request headers of a stored download.
    virtual void StoreFreshRequest(const VornDownloadRecord& record) = 0;
    // Tells the extensions "waiting" or "nowaiting".
    virtual void SetWaiting(bool waiting) = 0;
    // Opens the download's page in a browser, so that the user can start the download there again.
    virtual void OpenPage(const VornDownloadRecord& record) = 0;
    // Tells the extension whose browser download waits on this ticket how the download went.
    virtual void ReportHandOver(uint64_t ticket, bool good) = 0;
};
