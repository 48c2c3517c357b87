/*
 * Shows the waiting prompt over its download window and moves it through two states. At first the
 * prompt offers OK and Cancel and asks the user to start the download again in the browser. OK
 * switches to waiting: it hides itself, the text changes, the prompt is refitted and placed again,
 * and the owner's WaitAccepted is called. Cancel or closing calls the owner's WaitCancelled. The
 * m_waiting and m_cancelled flags make sure each owner call happens at most once.
 */
#include "ui/dialogs/VornWaitWindow.h"

#include "ui/download/VornDownloadWindow.h"
#include "ui/toolkit/VornIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

VornWaitWindow::VornWaitWindow(VornDownloadWindow* owner, const std::wstring& mediaTitle)
    : VornOverlayWindow(owner, 420, 130, QStringLiteral("Waiting")), m_owner(owner),
      m_mediaTitle(mediaTitle) {}

// The separator and title line are added only when there is a title, so a message without one has
// no trailing blank lines; the title "Clip" with "\n\n" gives "\n\nTitle = Clip".
QString VornWaitWindow::TitleLines(const QString& before) const {
    if (m_mediaTitle.empty()) {
        return QString();
    }
    return before + QStringLiteral("Title = ") + QString::fromStdWString(m_mediaTitle);
}

void VornWaitWindow::OnCreate() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 14, 8);
    auto* top = new QHBoxLayout();
    top->setSpacing(6);
    auto* image = new QLabel(this);
    image->setPixmap(VornIcons::Clock(42));
    image->setFixedSize(42, 42);
    top->addWidget(image, 0, Qt::AlignTop);
    m_text = new QLabel(this);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setMinimumWidth(348);
    m_text->setText(QStringLiteral("The URL has changed or the download session has expired.\n"
                                   "Please send the URL again from your browser: start the download there "
                                   "once more.") +
                    TitleLines(QStringLiteral("\n\n")));
    top->addWidget(m_text, 1);
    layout->addLayout(top);
    layout->addStretch(1);
    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    // Two buttons side by side; once OK is gone, Cancel alone in the middle.
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(24);
    buttons->addStretch(1);
    for (QPushButton* button : {m_okButton, m_cancelButton}) {
        button->setMinimumSize(70, 25);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    SetTabCycle({m_okButton, m_cancelButton});
    connect(m_okButton, &QPushButton::clicked, this, &VornWaitWindow::Accept);
    connect(m_cancelButton, &QPushButton::clicked, this, &VornWaitWindow::OnClose);
    FitToLayout(QSize(420, 130));
}

QString VornWaitWindow::Text() const {
    return m_text == nullptr ? QString() : m_text->text();
}

void VornWaitWindow::OnActivate() {
    // After Accept has hidden OK, Cancel takes focus and the default role.
    QPushButton* first = m_okButton->isVisible() ? m_okButton : m_cancelButton;
    first->setFocus(Qt::OtherFocusReason);
    first->setDefault(true);
}

void VornWaitWindow::Accept() {
    // Accepting after waiting has begun, or after a cancel, does nothing, so WaitAccepted is never
    // called twice and never after WaitCancelled.
    if (m_waiting || m_cancelled) {
        return;
    }
    m_waiting = true;
    m_okButton->hide();
    m_text->setText(QStringLiteral("Brellin is waiting for a new URL from the browser extension.") +
                    TitleLines(QStringLiteral("\n\n")));
    // The new text has a different length, so the prompt is fitted again and Place runs again for
    // the new size.
    FitToLayout(QSize(420, 130));
    Place();
    // Focus moves to Cancel because OK, which held it, is now hidden.
    m_cancelButton->setFocus(Qt::OtherFocusReason);
    m_cancelButton->setDefault(true);
    m_owner->WaitAccepted();
}

void VornWaitWindow::OnClose() {
    // Only a cancel already made blocks this, so Cancel still works while the prompt is waiting.
    if (m_cancelled) {
        return;
    }
    m_cancelled = true;
    m_okButton->setEnabled(false);
    m_cancelButton->setEnabled(false);
    // The dialog is finished as rejected before the owner hears of it.
    Finish(QDialog::Rejected);
    m_owner->WaitCancelled();
}
