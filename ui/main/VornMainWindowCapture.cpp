// The main window's side of download capture: downloads that wait for a fresh URL, and the browsers
// window.
#include "ui/main/VornMainWindow.h"

#include "ui/dialogs/VornBrowsersWindow.h"
#include "ui/download/VornDownloadWindow.h"
#include "ui/main/VornCaptureLink.h"

void VornMainWindow::StartWaiting(VornDownloadWindow* window) {
    if (m_captureLink != nullptr) {
        m_captureLink->Dispatcher().StartWaiting(window);
    }
}

void VornMainWindow::StopWaiting(int32_t id) {
    if (m_captureLink != nullptr) {
        m_captureLink->Dispatcher().StopWaiting(id);
    }
}

void VornMainWindow::ShowBrowsers() {
    if (m_browsersWindow == nullptr) {
        m_browsersWindow = new VornBrowsersWindow(this);
        m_browsersWindow->Create(false);
    }
    m_browsersWindow->Show();
}

void VornMainWindow::BrowsersClosed() {
    if (m_browsersWindow != nullptr) {
        m_browsersWindow->hide();
        m_browsersWindow->deleteLater();
        m_browsersWindow = nullptr;
    }
}
