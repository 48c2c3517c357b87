// The download window's dialogs: credentials when a server or the proxy refuses them, and a fresh URL
// when the server no longer serves the download under its own.
#include "ui/download/VornDownloadWindow.h"

#include "base/VornText.h"
#include "session/VornDownloadSession.h"
#include "storage/VornDatabase.h"
#include "storage/VornProxyRecord.h"
#include "ui/dialogs/VornAuthWindow.h"
#include "ui/dialogs/VornWaitWindow.h"
#include "ui/main/VornMainWindow.h"
#include "ui/toolkit/VornLabelEx.h"

#include <QPushButton>

// Raises event 5, shows the window and turns pause off while the question is open. The kind is
// either the proxy kind or the protocol's name in upper case, and the target is either the proxy
// address for the URL's kind or the server's host. Any earlier dialog is deleted first.
void VornDownloadWindow::ShowAuthWindow(bool proxy, const std::string& message) {
    RaiseEvent(5);
    Show();
    m_pauseButton->setEnabled(false);
    std::string kind =
        proxy ? VornAuthWindow::PROXY_KIND : vornToUpper(VornDatabase::ProtocolName(Record().url.Kind()));
    std::string target = proxy ? VornProxyRecord::Read(Record().url.Kind()).address : Record().url.Host();
    delete m_authWindow;
    m_authWindow = new VornAuthWindow(this, kind, target, message);
    // The dialog is told whether the user already gave credentials of this kind in this window, so
    // it can say that they were refused.
    m_authWindow->SetRefusedBefore(proxy ? m_gaveProxyCredentials : m_gaveServerCredentials);
    m_authWindow->Show();
}

void VornDownloadWindow::ShowWaitWindow() {
    Show();
    m_pauseButton->setEnabled(false);
    delete m_waitWindow;
    m_waitWindow = new VornWaitWindow(this, vornUtf8ToWide(Record().linkTitle));
    m_waitWindow->Show();
}

// The pointer is cleared first so ShowsPrompt turns false. A refusal stores the failure, turns the
// controls off and reports event 3. An acceptance with an empty user name stores nothing and
// simply starts again.
void VornDownloadWindow::AuthResult(bool accepted) {
    VornAuthWindow* dialog = m_authWindow;
    if (dialog == nullptr) {
        return;
    }
    m_authWindow = nullptr;
    dialog->hide();
    // The dialog's own button handler is still running.
    dialog->deleteLater();
    if (!accepted) {
        const std::string text = dialog->Kind() + " authentication failed for " + dialog->Target();
        m_session->StoreFailure(vornUtf8ToWide(text));
        DisableControls();
        RaiseEvent(3, text);
        return;
    }
    std::string user = dialog->UserName();
    std::string password = dialog->Password();
    if (!user.empty() && dialog->IsProxy()) {
        m_gaveProxyCredentials = true;
        m_session->SetProxyCredentials(user, password);
        if (dialog->Remember()) {
            // Only the user name and password change; the rest of the stored record stays as it is.
            VornProxyRecord stored = VornProxyRecord::Read(Record().url.Kind());
            stored.userName = user;
            stored.password = password;
            VornProxyRecord::Write(Record().url.Kind(), stored);
        }
    } else if (!user.empty()) {
        m_gaveServerCredentials = true;
        m_session->SetServerCredentials(user, password, dialog->Remember());
    }
    m_pauseButton->setEnabled(true);
    Start();
}

// Only reports event 4 with "1"; the dialog stays open until a fresh record arrives or the user
// cancels.
void VornDownloadWindow::WaitAccepted() {
    RaiseEvent(4, "1");
}

void VornDownloadWindow::WaitCancelled() {
    VornWaitWindow* dialog = m_waitWindow;
    if (dialog == nullptr) {
        return;
    }
    m_waitWindow = nullptr;
    dialog->hide();
    dialog->deleteLater();
    // A cancelled wait is stored as stopped and reported as event 0, with the controls off.
    m_session->StoreStopped();
    DisableControls();
    RaiseEvent(0);
}

// Ignored while the window is closing or running. The session takes the fresh record, the URL
// label shows its text, an open wait dialog is removed and a new run starts.
void VornDownloadWindow::TakeFreshRecord(const VornDownloadRecord& record) {
    if (m_closing || IsRunning()) {
        return;
    }
    Show();
    m_session->Renew(record);
    m_urlLabel->SetText(QString::fromStdString(Record().url.GivenText()));
    if (m_waitWindow != nullptr) {
        m_waitWindow->hide();
        m_waitWindow->deleteLater();
        m_waitWindow = nullptr;
    }
    m_pauseButton->setEnabled(true);
    Start();
}

void VornDownloadWindow::WatchHandOver(VornHandOver handOver) {
    m_session->WatchHandOver(std::move(handOver));
}

size_t VornDownloadWindow::HandOversWaiting() const {
    return m_session->HandOversWaiting();
}
