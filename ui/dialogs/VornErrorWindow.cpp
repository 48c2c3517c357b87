/*
 * Shows a failed download in a window that stays on top: the caption and error text in red, an
 * optional reason under them, the URL as given, and Close and Log file buttons. The constructor
 * only stores the record, the joined message and the dialog id, and SetReason must come before
 * OnCreate, because OnCreate builds every widget and reads m_reason only then. Fit ties the URL
 * label, its scroll area and the window's height to the label's line count, and LineBreaksChanged
 * calls it again whenever the URL re-wraps. Both buttons end in OnClose, which runs its steps once
 * and hands the window back to the main window by m_dialogId.
 */
#include "ui/dialogs/VornErrorWindow.h"

#include "base/VornKnownFolders.h"
#include "ui/main/VornMainWindow.h"
#include "ui/toolkit/VornIcons.h"
#include "ui/toolkit/VornLabelEx.h"
#include "ui/toolkit/VornShell.h"
#include "ui/toolkit/VornWindowFit.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

// m_message is the caption followed by the text, so with the default caption a text of "timeout"
// reads "Download failed: timeout".
VornErrorWindow::VornErrorWindow(VornMainWindow* mainWindow, const VornDownloadRecord& record,
                                 const std::string& text, int32_t dialogId, const std::string& caption)
    : VornBaseDialog(nullptr, 500, 235, QStringLiteral("Download error")), m_main(mainWindow),
      m_record(record), m_message(caption + text), m_dialogId(dialogId) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    move(vornCentredPosition(500, 485));
    setWindowIcon(VornIcons::Program());
}

QString VornErrorWindow::Message() const {
    // Empty until OnCreate has built the label.
    return m_messageLabel == nullptr ? QString() : m_messageLabel->Text();
}

QString VornErrorWindow::Reason() const {
    // The label exists only when a reason was set before OnCreate, so this is empty otherwise.
    return m_reasonLabel == nullptr ? QString() : m_reasonLabel->text();
}

void VornErrorWindow::OnCreate() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 12);
    auto* top = new QHBoxLayout();
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    icon->setFixedSize(32, 32);
    top->addWidget(icon, 0, Qt::AlignTop);
    m_messageLabel = new VornLabelEx(this, VornLabelEx::MULTI_LINE);
    m_messageLabel->setMinimumSize(420, 36);
    m_messageLabel->SetColour(QColor(220, 1, 1));
    m_messageLabel->SetText(QString::fromStdString(m_message));
    // The reason, when there is one, under the message, in the text colour; a server's words may hold
    // anything, so they are shown as plain text with no control characters.
    auto* texts = new QVBoxLayout();
    texts->setSpacing(0);
    texts->addWidget(m_messageLabel);
    if (!m_reason.empty()) {
        // Only the first 1000 bytes of the reason are decoded, which caps how far a long server
        // reply can stretch the window.
        QString reason = QString::fromUtf8(m_reason.substr(0, 1000));
        for (QChar& character : reason) {
            // Every control character, newlines and tabs included, becomes a space, so the reason
            // stays one wrapped paragraph.
            if (character.category() == QChar::Other_Control) {
                character = QLatin1Char(' ');
            }
        }
        m_reasonLabel = new QLabel(reason, this);
        m_reasonLabel->setTextFormat(Qt::PlainText);
        m_reasonLabel->setWordWrap(true);
        m_reasonLabel->setMaximumWidth(420);
        m_reasonLabel->setContentsMargins(2, 0, 2, 0);
        texts->addWidget(m_reasonLabel);
    }
    top->addLayout(texts, 1);
    layout->addLayout(top);
    auto* urlRow = new QHBoxLayout();
    urlRow->setSpacing(2);
    auto* urlCaption = new VornLabelEx(this, VornLabelEx::CENTRED);
    urlCaption->SetText(QStringLiteral("URL :"));
    urlCaption->setMinimumWidth(38);
    urlRow->addWidget(urlCaption, 0, Qt::AlignTop);
    // The URL scrolls inside an area as wide as the label and its scroll bar.
    m_urlArea = new QScrollArea(this);
    m_urlArea->setFrameShape(QFrame::NoFrame);
    m_urlArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_urlArea->viewport()->setBackgroundRole(QPalette::Window);
    // The area is the label's 420 pixels plus a vertical scroll bar, so the label keeps its width
    // and line breaks whether or not the bar is showing.
    m_urlArea->setFixedWidth(420 + m_urlArea->verticalScrollBar()->sizeHint().width());
    // Created without a parent; setWidget then makes the scroll area its owner.
    m_urlLabel = new VornLabelEx(nullptr, VornLabelEx::MULTI_LINE | VornLabelEx::BREAK_ANYWHERE);
    m_urlLabel->resize(420, 90);
    m_urlArea->setWidget(m_urlLabel);
    m_urlLabel->SetColour(QColor(0, 0, 143));
    m_urlLabel->SetText(QString::fromStdString(m_record.url.GivenText()));
    urlRow->addWidget(m_urlArea, 1, Qt::AlignTop);
    layout->addLayout(urlRow);
    layout->addStretch(1);
    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    m_logButton = new QPushButton(QStringLiteral("Log file"), this);
    // A URL that could not be downloaded never had an engine, so there is no log to open.
    m_logButton->setEnabled(m_record.id >= 1 && m_dialogId >= 1);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(40);
    buttons->addStretch(1);
    for (QPushButton* button : {m_closeButton, m_logButton}) {
        button->setMinimumSize(100, 28);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    setTabOrder(m_closeButton, m_logButton);
    // Connected before the first call, so the window is sized once now and again on every later
    // re-wrap of the URL.
    connect(m_urlLabel, &VornLabelEx::LineBreaksChanged, this, &VornErrorWindow::Fit);
    Fit(m_urlLabel->LineBreaks());
    connect(m_closeButton, &QPushButton::clicked, this, &VornErrorWindow::OnClose);
    connect(m_logButton, &QPushButton::clicked, this, [this] {
        m_closeButton->setEnabled(false);
        m_logButton->setEnabled(false);
        hide();
        std::filesystem::path work = VornKnownFolders::WorkFolder(m_record.id);
        std::filesystem::path log = work / "LogFile.txt";
        std::error_code failure;
        // The error_code form keeps a missing work folder from throwing. Only a record with a
        // second URL falls back to V/LogFile.txt, and only when the top-level log is not a regular
        // file.
        if (m_record.HasSecondUrl() && !std::filesystem::is_regular_file(log, failure)) {
            log = work / "V" / "LogFile.txt";
        }
        VornShell::OpenFile(QString::fromStdString(log.string()));
        // With m_closing false, OnClose goes through all its steps even though the buttons are
        // already disabled.
        m_closing = false;
        OnClose();
    });
}

// Each break adds 16 pixels. With 3 breaks the label and area are 65 high and the window 228; with
// 14 the label is 241, but the area stays at 177 and the window at 340, so the rest scrolls.
void VornErrorWindow::Fit(int breaks) {
    // The window grows with the URL's lines up to MAX_SHOWN_BREAKS; beyond, the URL scrolls.
    const int shown = std::min(breaks, MAX_SHOWN_BREAKS);
    m_urlLabel->resize(420, 16 * breaks + 17);
    m_urlArea->setFixedHeight(16 * shown + 17);
    FitToLayout(QSize(500, 16 * shown + 180));
}

void VornErrorWindow::OnActivate() {
    m_closeButton->setFocus(Qt::ActiveWindowFocusReason);
    m_closeButton->setDefault(true);
}

void VornErrorWindow::OnClose() {
    // Close may be reached twice, from the button and from the window closing, so Finish and
    // RemoveDialog run only once.
    if (m_closing) {
        return;
    }
    m_closing = true;
    m_closeButton->setEnabled(false);
    m_logButton->setEnabled(false);
    Finish(QDialog::Rejected);
    // The window is removed under m_dialogId rather than the record's id, since URLs that cannot
    // be downloaded use -1 or -2.
    m_main->RemoveDialog(m_dialogId, this);
}
