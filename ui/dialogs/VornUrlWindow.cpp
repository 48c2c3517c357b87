/*
 * Runs the new-download window: one URL field, a hidden problem line, and Download and Cancel. The
 * field is prefilled from the clipboard only when the clipboard holds a usable URL. Download
 * checks the text through VornUrlCheck. When there is a problem it is shown under the field and
 * the window stays open; otherwise both buttons are disabled and the text goes to the main
 * window's NewDownloadChosen. Cancel and closing both disable the buttons and call
 * NewDownloadClosed. focusNextPrevChild sets the Tab order and moves the default role with the
 * focus.
 */
#include "ui/dialogs/VornUrlWindow.h"

#include "base/VornUrl.h"
#include "ui-model/VornUrlCheck.h"
#include "ui/main/VornMainWindow.h"
#include "ui/toolkit/VornIcons.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

VornUrlWindow::VornUrlWindow(VornMainWindow* mainWindow)
    : VornBaseWindow(nullptr, 0, 0, 550, 140, QStringLiteral("New download")), m_main(mainWindow) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(550, 140);
    move(CentredPosition(550, 500));
    setWindowIcon(VornIcons::Program());
}

QString VornUrlWindow::UsableClipboardUrl(const QString& clipboard) {
    // Clipboard text spanning several lines is refused as a whole instead of taking its first
    // line, so a copied paragraph never prefills the field.
    if (clipboard.contains(QLatin1Char('\r')) || clipboard.contains(QLatin1Char('\n'))) {
        return QString();
    }
    QString text = clipboard.trimmed();
    // The 3000 limit applies after trimming: 3001 characters of URL surrounded by spaces still
    // give an empty result.
    if (text.isEmpty() || text.size() > 3000) {
        return QString();
    }
    // The prefill uses the same check as Download, so the field never opens holding a URL that
    // Download would reject.
    return UrlProblem(text).isEmpty() ? text : QString();
}

QString VornUrlWindow::UrlProblem(const QString& text) {
    // The text is trimmed before the check, so spaces around a typed URL are never reported as a
    // problem.
    return QString::fromStdString(VornUrlCheck::Problem(text.trimmed().toStdString()));
}

void VornUrlWindow::OnCreate() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 18, 16, 14);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("URL : "), this));
    m_urlBox = new QLineEdit(this);
    // The field accepts much more than the 3000 characters allowed for a clipboard prefill; typed
    // or pasted text is judged only by UrlProblem.
    m_urlBox->setMaxLength(32768);
    row->addWidget(m_urlBox, 1);
    layout->addLayout(row);
    // Why the typed text cannot be downloaded, under the field; the window stays open to mend it.
    m_problemLabel = new QLabel(this);
    m_problemLabel->setWordWrap(true);
    m_problemLabel->setForegroundRole(QPalette::Highlight);
    m_problemLabel->hide();
    layout->addWidget(m_problemLabel);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_downloadButton = new QPushButton(QStringLiteral("Download"), this);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    for (QPushButton* button : {m_downloadButton, m_cancelButton}) {
        button->setFixedSize(90, 28);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    setTabOrder(m_urlBox, m_downloadButton);
    setTabOrder(m_downloadButton, m_cancelButton);
    m_downloadButton->setDefault(true);

    // An unusable clipboard gives an empty string, so the field opens empty.
    m_urlBox->setText(UsableClipboardUrl(QApplication::clipboard()->text()));
    connect(m_downloadButton, &QPushButton::clicked, this, &VornUrlWindow::DownloadPressed);
    // Any edit by the user hides the problem line. setText does not emit textEdited, so SetUrl
    // leaves a shown problem in place.
    connect(m_urlBox, &QLineEdit::textEdited, m_problemLabel, &QLabel::hide);
    // Cancel goes through OnClose, so it ends the window the same way closing does.
    connect(m_cancelButton, &QPushButton::clicked, this, &VornUrlWindow::OnClose);
}

void VornUrlWindow::DownloadPressed() {
    // When there is a problem, the whole text is selected so that typing replaces it.
    const QString problem = UrlProblem(m_urlBox->text());
    if (!problem.isEmpty()) {
        m_problemLabel->setText(problem);
        m_problemLabel->show();
        m_urlBox->setFocus(Qt::OtherFocusReason);
        m_urlBox->selectAll();
        return;
    }
    // Disabling both buttons keeps a second press from handing the same URL to NewDownloadChosen
    // twice.
    m_downloadButton->setEnabled(false);
    m_cancelButton->setEnabled(false);
    m_main->NewDownloadChosen(m_urlBox->text());
}

void VornUrlWindow::SetUrl(const QString& url) {
    m_urlBox->setText(url);
}

QString VornUrlWindow::Url() const {
    return m_urlBox->text();
}

void VornUrlWindow::OnClose() {
    m_downloadButton->setEnabled(false);
    m_cancelButton->setEnabled(false);
    m_main->NewDownloadClosed();
}

// Selecting everything lets a pasted or typed URL replace the prefilled one.
void VornUrlWindow::OnActivate() {
    m_urlBox->setFocus(Qt::ActiveWindowFocusReason);
    m_urlBox->selectAll();
}

bool VornUrlWindow::focusNextPrevChild(bool next) {
    // URL → Download → Cancel → URL; the focused button is the one Enter presses.
    QWidget* order[] = {m_urlBox, m_downloadButton, m_cancelButton};
    // When none of the three widgets has focus, the move is counted from the URL field.
    int at = 0;
    for (int i = 0; i < 3; ++i) {
        if (order[i]->hasFocus()) {
            at = i;
        }
    }
    // Adding 2 modulo 3 steps backwards: Back-Tab from Download gives (1+2)%3 = 0, the URL field,
    // and Tab from Cancel also gives (2+1)%3 = 0.
    QWidget* target = order[(at + (next ? 1 : 2)) % 3];
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // Download is the default whenever focus is not on Cancel, including when focus is on the URL
    // field, so Enter in the field starts the download.
    m_cancelButton->setDefault(target == m_cancelButton);
    m_downloadButton->setDefault(target != m_cancelButton);
    if (target == m_urlBox) {
        m_urlBox->selectAll();
    }
    // Returning true tells Qt the move has been handled, so its own focus chain is not used.
    return true;
}
