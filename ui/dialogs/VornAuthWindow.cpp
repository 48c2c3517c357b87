/*
 * Builds the authentication panel shown over a download window. It has a lock picture, a heading
 * made from the kind, the target and the owner's message, an optional red refusal line, user and
 * password boxes, a Remember box checked by default, and OK and Cancel. OnCreate reads the refusal
 * flag only once, so SetRefusedBefore has to run before it. OK, Cancel and OnClose all go through
 * Answer, which acts only the first time: it disables both buttons, records the result and reports
 * it to the download window's AuthResult.
 */
#include "ui/dialogs/VornAuthWindow.h"

#include "ui/download/VornDownloadWindow.h"
#include "ui/toolkit/VornIcons.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

VornAuthWindow::VornAuthWindow(VornDownloadWindow* owner, const std::string& kind, const std::string& target,
                               const std::string& message)
    : VornOverlayWindow(owner, 300, 282, QStringLiteral("Authentication")), m_owner(owner), m_kind(kind),
      m_target(target), m_message(message) {}

void VornAuthWindow::OnCreate() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 10, 12);
    auto* top = new QHBoxLayout();
    top->setSpacing(10);
    auto* image = new QLabel(this);
    image->setPixmap(VornIcons::Lock(48));
    image->setFixedSize(48, 48);
    top->addWidget(image, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    auto* heading =
        new QLabel(QString::fromStdString(m_kind) + QStringLiteral(" authentication required"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    texts->addWidget(heading);
    // A host or proxy address is one word: it may break anywhere rather than widen the panel.
    auto* target = new QLabel(QString::fromStdString(m_target), this);
    target->setWordWrap(true);
    target->setStyleSheet(QStringLiteral("color: rgb(0, 0, 143);"));
    texts->addWidget(target);
    auto* message = new QLabel(QString::fromStdString(m_message), this);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The message is at least 215 pixels wide, so a long text wraps into more lines rather than
    // into a thin column.
    message->setMinimumWidth(215);
    texts->addWidget(message);
    // Without the flag, no refusal label is made and RefusedLabel stays null.
    if (m_refusedBefore) {
        m_refusedLabel =
            new QLabel(QStringLiteral("The user name or password was not accepted. Try again."), this);
        m_refusedLabel->setWordWrap(true);
        QFont strong = m_refusedLabel->font();
        strong.setBold(true);
        m_refusedLabel->setFont(strong);
        m_refusedLabel->setStyleSheet(QStringLiteral("color: rgb(220, 1, 1);"));
        texts->addWidget(m_refusedLabel);
    }
    top->addLayout(texts, 1);
    layout->addLayout(top);
    auto* fields = new QGridLayout();
    // The left margin of 52 moves the fields past the 48-pixel picture column, under the texts.
    fields->setContentsMargins(52, 6, 12, 0);
    fields->setHorizontalSpacing(4);
    fields->addWidget(new QLabel(QStringLiteral("User:"), this), 0, 0);
    fields->addWidget(new QLabel(QStringLiteral("Password:"), this), 1, 0);
    m_userBox = new QLineEdit(this);
    m_userBox->setMinimumWidth(150);
    fields->addWidget(m_userBox, 0, 1);
    m_passwordBox = new QLineEdit(this);
    m_passwordBox->setMinimumWidth(150);
    // The password is shown only as mask characters.
    m_passwordBox->setEchoMode(QLineEdit::Password);
    fields->addWidget(m_passwordBox, 1, 1);
    m_rememberBox = new QCheckBox(QStringLiteral("Remember"), this);
    // Remember starts checked, so the owner keeps the credentials unless the user unticks the box.
    m_rememberBox->setChecked(true);
    fields->addWidget(m_rememberBox, 2, 0, 1, 2);
    layout->addLayout(fields);
    layout->addStretch(1);
    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    auto* buttons = new QHBoxLayout();
    // The stretches on both sides centre the pair of buttons, with 30 pixels between them.
    buttons->setSpacing(30);
    buttons->addStretch(1);
    for (QPushButton* button : {m_okButton, m_cancelButton}) {
        button->setMinimumSize(70, 25);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // Tab moves through the fields and buttons in this order and wraps from Cancel back to the
    // user box.
    SetTabCycle({m_userBox, m_passwordBox, m_rememberBox, m_okButton, m_cancelButton});
    connect(m_okButton, &QPushButton::clicked, this, [this] { Answer(true); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { Answer(false); });
    // Enter in either box presses OK, the default button.
    m_okButton->setDefault(true);
    FitToLayout(QSize(300, 282));
}

std::string VornAuthWindow::UserName() const {
    // QString::toStdString gives UTF-8, so a non-ASCII user name reaches the engine as UTF-8
    // bytes.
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
    // When the box already holds a name, for example one set through UserBox, selecting it lets
    // typing replace it.
    if (!m_userBox->text().isEmpty()) {
        m_userBox->selectAll();
    }
    // Set again on each activation, so Enter presses OK even after another button had focus.
    m_okButton->setDefault(true);
}

void VornAuthWindow::OnClose() {
    // Closing the panel counts as Cancel and goes through the same answer-once path.
    Answer(false);
}

void VornAuthWindow::Answer(bool accepted) {
    // The download window removes the dialog in its answer; a second click or Escape meanwhile does nothing.
    if (m_answered) {
        return;
    }
    // The flag is set before anything else, so a re-entry from the owner's AuthResult returns at
    // once.
    m_answered = true;
    m_okButton->setEnabled(false);
    m_cancelButton->setEnabled(false);
    Finish(accepted ? QDialog::Accepted : QDialog::Rejected);
    // The call comes last, and no member is used after it.
    m_owner->AuthResult(accepted);
}
