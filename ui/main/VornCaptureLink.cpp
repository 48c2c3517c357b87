/*
 * Adapts the main window to the VornCaptureHost interface that the capture dispatcher calls back
 * into. Browser message text goes into Receive, the dispatcher decides what to do, and each
 * callback forwards to the main window, its database, its queue or its browser link. The
 * dispatcher is given a function that reads the capture defaults from settings, not a copy of
 * them.
 */
#include "ui/main/VornCaptureLink.h"

#include "base/VornClock.h"
#include "browserlink/VornWebSocketServer.h"
#include "session/VornDownloadQueue.h"
#include "ui/download/VornDownloadWindow.h"
#include "ui/main/VornMainWindow.h"
#include "ui/toolkit/VornBrowserLauncher.h"

VornCaptureLink::VornCaptureLink(VornMainWindow* mainWindow)
    : m_main(mainWindow), m_dispatcher(*this, [] { return VornCaptureDefaults::FromSettings(); }) {}

VornCaptureDispatcher::Outcome VornCaptureLink::Receive(const std::string& text) {
    // Each message is stamped with the current time in milliseconds at the moment it is received.
    return m_dispatcher.Receive(text, vornNowMs());
}

std::vector<VornCaptureWindow*> VornCaptureLink::OpenWindows() {
    std::vector<VornCaptureWindow*> windows;
    // Each download window is passed on as a VornCaptureWindow pointer, in a vector built fresh on
    // every call.
    for (VornDownloadWindow* window : m_main->DownloadWindows()) {
        windows.push_back(window);
    }
    return windows;
}

int32_t VornCaptureLink::NextDownloadId() {
    return m_main->Database().NextDownloadId();
}

VornCaptureWindow* VornCaptureLink::StartCaptured(const VornDownloadRecord& record) {
    // Its turn now, or it could not wait: it takes a place of the queue's maximum like any other.
    VornDownloadWindow* window = m_main->StartDownload(record, false);
    if (window != nullptr) {
        // Adopt is called only when a window was created; a nullptr goes back to the dispatcher
        // unchanged.
        m_main->Queue().Adopt(window->Id(), true);
    }
    return window;
}

bool VornCaptureLink::QueueCaptured(const VornDownloadRecord& record) {
    return m_main->QueueCaptured(record);
}

bool VornCaptureLink::IsQueued(const VornDownloadRecord& record) {
    return m_main->IsQueued(record);
}

void VornCaptureLink::StoreFreshRequest(const VornDownloadRecord& record) {
    m_main->Database().UpdateRequest(record);
}

void VornCaptureLink::SetWaiting(bool waiting) {
    // Without a browser link this call and ReportHandOver do nothing.
    if (VornWebSocketServer* server = m_main->BrowserLink()) {
        server->SetWaiting(waiting);
    }
}

void VornCaptureLink::ReportHandOver(uint64_t ticket, bool good) {
    if (VornWebSocketServer* server = m_main->BrowserLink()) {
        server->ReportHandOver(ticket, good);
    }
}

void VornCaptureLink::OpenPage(const VornDownloadRecord& record) {
    // When no browser starts the download simply keeps waiting: the user may send it from any browser.
    m_lastBrowser = VornBrowserLauncher::OpenPage(record.userAgent, VornBrowserLauncher::PageOf(record));
}
