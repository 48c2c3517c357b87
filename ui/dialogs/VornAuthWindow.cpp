#include "ui/dialogs/VornAuthWindow.h"

#include "ui/download/VornDownloadWindow.h"
#include "ui/toolkit/VornIcons.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

VornAuthWindow::VornAuthWindow(VornDownloadWindow* owner, const std::string& kind, const std::string& target,
                               const std::string& message)
    : VornOverlayWindow(owner, 300, 282, QStringLiteral("Authentication")), m_owner(owner), m_kind(kind),
      m_target(target), m_message(message) {}

void VornAuthWindow::OnCreate() {
    auto* image = new QLabel(this);
    image->setGeometry(7, 7, 48, 48);
    image->setPixmap(VornIcons::Lock(48));
    auto* heading =
        new QLabel(QString::fromStdString(m_kind) + QStringLiteral(" authentication required"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setGeometry(65, 15, 215, 20);
    auto* target = new QLabel(QString::fromStdString(m_target), this);
    target->setGeometry(65, 40, 215, 20);
    target->setStyleSheet(QStringLiteral("color: rgb(0, 0, 143);"));
    auto* message = new QLabel(QString::fromStdString(m_message), this);
    message->setGeometry(65, 62, 225, 44);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* userLabel = new QLabel(QStringLiteral("User:"), this);
    userLabel->setGeometry(60, 112, 60, 20);
    auto* passwordLabel = new QLabel(QStringLiteral("Password:"), this);
    passwordLabel->setGeometry(60, 143, 60, 20);
    m_userBox = new QLineEdit(this);
    m_userBox->setGeometry(122, 110, 150, 24);
    m_passwordBox = new QLineEdit(this);
    m_passwordBox->setGeometry(122, 141, 150, 24);
    m_passwordBox->setEchoMode(QLineEdit::Password);
    m_rememberBox = new QCheckBox(QStringLiteral("Remember"), this);
    m_rememberBox->setGeometry(60, 178, 160, 22);
    m_rememberBox->setChecked(true);
    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setGeometry(70, 235, 70, 25);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setGeometry(170, 235, 70, 25);
    SetTabCycle({m_userBox, m_passwordBox, m_rememberBox, m_okButton, m_cancelButton});
    connect(m_okButton, &QPushButton::clicked, this, [this] { Answer(true); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { Answer(false); });
    // Enter in either box presses OK, the default button.
    m_okButton->setDefault(true);
}

std::string VornAuthWindow::UserName() const {
    return m_userBox->text().toStdString();
}

std::string VornAuthWindow::Password() const {
    return m_passwordBox->text().toStdString();
}

bool VornAuthWindow::Remember() const {
    return m_rememberBox->isChecked();
}

void VornAuthWindow::OnActivate() {
    m_userBox->setFocus(Qt::OtherFocusReason);
    if (!m_userBox->text().isEmpty()) {
        m_userBox->selectAll();
    }
    m_okButton->setDefault(true);
}

void VornAuthWindow::OnClose() {
    Answer(false);
}

void VornAuthWindow::Answer(bool accepted) {
    // The download window removes the dialog in its answer; a second click or Escape meanwhile does nothing.
    if (m_answered) {
        return;
    }
    m_answered = true;
    m_okButton->setEnabled(false);
    m_cancelButton->setEnabled(false);
    m_owner->AuthResult(accepted);
}
