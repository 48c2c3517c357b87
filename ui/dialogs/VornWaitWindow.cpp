#include "ui/dialogs/VornWaitWindow.h"

#include "ui/download/VornDownloadWindow.h"
#include "ui/toolkit/VornIcons.h"

#include <QLabel>
#include <QPushButton>

VornWaitWindow::VornWaitWindow(VornDownloadWindow* owner, const std::wstring& mediaTitle)
    : VornOverlayWindow(owner, 420, 130, QStringLiteral("Waiting")), m_owner(owner),
      m_mediaTitle(mediaTitle) {}

QString VornWaitWindow::TitleLines(const QString& before) const {
    if (m_mediaTitle.empty()) {
        return QString();
    }
    return before + QStringLiteral("Title = ") + QString::fromStdWString(m_mediaTitle);
}

void VornWaitWindow::OnCreate() {
    auto* image = new QLabel(this);
    image->setGeometry(10, 14, 42, 42);
    image->setPixmap(VornIcons::Clock(42));
    m_text = new QLabel(this);
    m_text->setGeometry(58, 8, 348, 80);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setText(QStringLiteral("The URL has changed or the download session has expired.\n"
                                   "Please send the URL again from your browser: start the download there "
                                   "once more.\n") +
                    TitleLines(QStringLiteral("\n")));
    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setGeometry(128, 96, 70, 25);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setGeometry(222, 96, 70, 25);
    SetTabCycle({m_okButton, m_cancelButton});
    connect(m_okButton, &QPushButton::clicked, this, &VornWaitWindow::Accept);
    connect(m_cancelButton, &QPushButton::clicked, this, &VornWaitWindow::OnClose);
}

QString VornWaitWindow::Text() const {
    return m_text == nullptr ? QString() : m_text->text();
}

void VornWaitWindow::OnActivate() {
    QPushButton* first = m_okButton->isVisible() ? m_okButton : m_cancelButton;
    first->setFocus(Qt::OtherFocusReason);
    first->setDefault(true);
}

void VornWaitWindow::Accept() {
    if (m_waiting || m_cancelled) {
        return;
    }
    m_waiting = true;
    m_okButton->hide();
    m_text->setText(QStringLiteral("Brellin is waiting for a new URL from the browser extension.") +
                    TitleLines(QStringLiteral("\n\n")));
    m_cancelButton->move((width() - 70) / 2, 96);
    m_cancelButton->setFocus(Qt::OtherFocusReason);
    m_cancelButton->setDefault(true);
    m_owner->WaitAccepted();
}

void VornWaitWindow::OnClose() {
    if (m_cancelled) {
        return;
    }
    m_cancelled = true;
    m_okButton->setEnabled(false);
    m_cancelButton->setEnabled(false);
    m_owner->WaitCancelled();
}
