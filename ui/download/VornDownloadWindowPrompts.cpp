// The download window's dialogs: credentials when a server or the proxy refuses them, and a fresh URL
// when the server no longer serves the download under its own.
#include "ui/download/VornDownloadWindow.h"

#include "base/VornText.h"
#include "storage/VornDatabase.h"
#include "ui/dialogs/VornAuthWindow.h"
#include "ui/dialogs/VornWaitWindow.h"
#include "ui/main/VornMainWindow.h"
#include "ui/toolkit/VornLabelEx.h"

#include <QPushButton>

namespace {

// The engine's text carries the realm behind an '@'.
std::string readableAuthText(const std::string& text) {
    size_t at = text.find('@');
    if (at == std::string::npos) {
        return text;
    }
    std::string realm = vornTrim(text.substr(at + 1));
    std::string shown = text.substr(0, at);
    if (!realm.empty() && realm != "-") {
        shown += " Realm: " + realm;
    }
    return shown;
}

} // namespace

void VornDownloadWindow::HandleEngineError(int code, const std::string& text) {
    if (code == ENGINE_ERROR_SERVER_AUTH || code == ENGINE_ERROR_PROXY_AUTH) {
        ShowAuthWindow(code == ENGINE_ERROR_PROXY_AUTH, readableAuthText(text));
        return;
    }
    if (code == ENGINE_ERROR_RENEW) {
        RaiseEvent(4, "0");
        ShowWaitWindow();
        return;
    }
    DisableControls();
    RaiseEvent(3, text);
}

void VornDownloadWindow::ShowAuthWindow(bool proxy, const std::string& message) {
    RaiseEvent(5);
    Show();
    m_pauseButton->setEnabled(false);
    std::string kind =
        proxy ? VornAuthWindow::kProxyKind : vornToUpper(VornDatabase::ProtocolName(m_record.url.Kind()));
    std::string target = proxy ? m_proxy.address : m_record.url.Host();
    delete m_authWindow;
    m_authWindow = new VornAuthWindow(this, kind, target, message);
    m_authWindow->Show();
}

void VornDownloadWindow::ShowWaitWindow() {
    Show();
    m_pauseButton->setEnabled(false);
    delete m_waitWindow;
    m_waitWindow = new VornWaitWindow(this, vornUtf8ToWide(m_record.linkTitle));
    m_waitWindow->Show();
}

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
        DisableControls();
        RaiseEvent(3, dialog->Kind() + " authentication failed for " + dialog->Target());
        return;
    }
    std::string user = dialog->UserName();
    std::string password = dialog->Password();
    if (!user.empty() && dialog->IsProxy()) {
        m_proxy.userName = user;
        m_proxy.password = password;
        if (dialog->Remember()) {
            // Only the user name and password change; the rest of the stored record stays as it is.
            VornProxyRecord stored = VornProxyRecord::Read(m_record.url.Kind());
            stored.userName = user;
            stored.password = password;
            VornProxyRecord::Write(m_record.url.Kind(), stored);
        }
    } else if (!user.empty()) {
        m_serverUser = user;
        m_serverPassword = password;
        if (dialog->Remember()) {
            m_main->Database().SaveCredentials(m_record, user, password);
        }
    }
    m_pauseButton->setEnabled(true);
    Start();
}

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
    DisableControls();
    RaiseEvent(0);
}

void VornDownloadWindow::TakeFreshRecord(const VornDownloadRecord& record) {
    if (m_closing || IsRunning()) {
        return;
    }
    Show();
    m_record = record;
    m_urlLabel->SetText(QString::fromStdString(m_record.url.GivenText()));
    m_resume = true;
    if (m_waitWindow != nullptr) {
        m_waitWindow->hide();
        m_waitWindow->deleteLater();
        m_waitWindow = nullptr;
    }
    m_pauseButton->setEnabled(true);
    Start();
}
