// The main window's side of download capture: downloads that wait for a fresh URL, the question about
// an extension that wants the link, and the browsers window.
#include "ui/main/VornMainWindow.h"

#include "browserlink/VornWebSocketServer.h"
#include "storage/VornSettings.h"
#include "ui/dialogs/VornBrowsersWindow.h"
#include "ui/dialogs/VornOriginWindow.h"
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

void VornMainWindow::OnBrowserOrigin(const std::string& text) {
    const size_t lineEnd = text.find("\r\n");
    const std::string origin = text.substr(0, lineEnd);
    const std::string userAgent = lineEnd == std::string::npos ? std::string() : text.substr(lineEnd + 2);
    // The link asks about one origin at a time; a question already open is answered first.
    if (origin.empty() || m_originWindow != nullptr) {
        return;
    }
    m_originWindow =
        new VornOriginWindow(this, origin, userAgent, [this](const std::string& asked, bool allowed) {
            OriginAnswered(asked, allowed);
        });
    m_originWindow->setWindowFlag(Qt::Window);
    m_originWindow->show();
    m_originWindow->raise();
    m_originWindow->activateWindow();
}

void VornMainWindow::OriginAnswered(const std::string& origin, bool allowed) {
    if (allowed) {
        VornSettings::AllowExtension(origin);
    }
    if (m_browserLink != nullptr) {
        m_browserLink->AnswerOrigin(origin, allowed);
    }
    if (m_originWindow != nullptr && m_originWindow->Origin() == origin) {
        m_originWindow->deleteLater();
        m_originWindow = nullptr;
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
