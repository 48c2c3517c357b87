#pragma once

#include "ui/toolkit/VornOverlayWindow.h"

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class VornDownloadWindow;

// "Authentication": asks for the user name and password that a server (kind: the URL's protocol name)
// or the proxy (kind "Proxy") refused or asked for. Its answer goes to the download window, which reads
// the fields and removes the dialog.
class VornAuthWindow final : public VornOverlayWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VornAuthWindow)

public:
    static constexpr const char* PROXY_KIND = "Proxy";

    VornAuthWindow(VornDownloadWindow* owner, const std::string& kind, const std::string& target,
                   const std::string& message);

    const std::string& Kind() const { return m_kind; }
    const std::string& Target() const { return m_target; }
    bool IsProxy() const { return m_kind == PROXY_KIND; }
    std::string UserName() const;
    std::string Password() const;
    bool Remember() const;
    // The user name and password given before were refused: the dialog says so (set before it shows).
    void SetRefusedBefore(bool refused) { m_refusedBefore = refused; }
    // The refusal line; null when the dialog asks for the first time.
    QLabel* RefusedLabel() const { return m_refusedLabel; }

    QLineEdit* UserBox() const { return m_userBox; }
    QLineEdit* PasswordBox() const { return m_passwordBox; }
    QCheckBox* RememberBox() const { return m_rememberBox; }
    QPushButton* OkButton() const { return m_okButton; }
    QPushButton* CancelButton() const { return m_cancelButton; }

protected:
    void OnCreate() override;
    void OnClose() override;
    void OnActivate() override;

private:
    void Answer(bool accepted);

    VornDownloadWindow* m_owner;
    std::string m_kind;
    std::string m_target;
    std::string m_message;
    QLineEdit* m_userBox = nullptr;
    QLineEdit* m_passwordBox = nullptr;
    QCheckBox* m_rememberBox = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    bool m_answered = false;
    bool m_refusedBefore = false;
    QLabel* m_refusedLabel = nullptr;
};
